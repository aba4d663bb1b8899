# A cross build for a POSIX system: Linux on another architecture
# (cmake/linux-cross.cmake), tested on the build machine with the programs
# under CMAKE_CROSSCOMPILING_EMULATOR and the peers (astropy, fitsverify)
# natively, or macOS (cmake/zig-macos.cmake), only built. Included at the end
# of tests/CMakeLists.txt.

# The install test builds a program of the build machine against the
# installed tree. The fault injections trace the programs' system calls;
# under qemu-user strace sees the emulator's calls instead (cli_test.py
# skips its traced tests there too, program.traced_as_itself). The i386
# program is run by the kernel itself, so there it is traced as on amd64.
set_tests_properties(install PROPERTIES DISABLED TRUE)
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "qemu")
  set_tests_properties(faults reader_faults interrupts PROPERTIES DISABLED TRUE)
endif()
