# A Linux build for another architecture (cmake/linux-cross.cmake), tested on
# the build machine: the programs run under CMAKE_CROSSCOMPILING_EMULATOR,
# the peers (astropy, fitsverify) natively. Included at the end of
# tests/CMakeLists.txt.

# With the program of a build for the build machine given, this build's
# program must write the same bytes but for the conversion time.
set(CCDMORPH_NATIVE_PROGRAM "" CACHE FILEPATH
  "ccdmorph of a build for the build machine, to compare this build's output with")
if(CCDMORPH_NATIVE_PROGRAM)
  ccdmorph_add_test(same_output_as_native NEEDS python3 COMMAND ${SYSTEM_PYTHON}
    ${CMAKE_CURRENT_SOURCE_DIR}/same_output_test.py ${CCDMORPH_NATIVE_PROGRAM}
    $<TARGET_FILE:ccdmorph>)
endif()

# The install test builds a program of the build machine against the
# installed tree. The fault injection traces the program's system calls;
# under qemu-user strace sees the emulator's calls instead. The i386 program
# is run by the kernel itself, so there it is traced as on amd64.
set_tests_properties(install PROPERTIES DISABLED TRUE)
if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "qemu")
  set_tests_properties(faults PROPERTIES DISABLED TRUE)
endif()
