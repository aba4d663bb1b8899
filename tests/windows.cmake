# The Windows build's own tests, and what every test needs to run a cross
# build's programs under the emulator (wine). Included at the end of
# tests/CMakeLists.txt.
ccdmorph_add_test(windows NEEDS python3 COMMAND ${SYSTEM_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_test.py $<TARGET_FILE:ccdmorph>)

# The console's interrupts, through a helper that pauses a replacement.
add_executable(interrupt_helper interrupt_helper.cc)
target_link_libraries(interrupt_helper PRIVATE converter)
ccdmorph_add_test(console_events NEEDS python3 COMMAND ${SYSTEM_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/console_events_test.py
  $<TARGET_FILE:interrupt_helper>)

# With the Linux program of another build given, the two outputs must agree
# byte for byte but for the conversion time.
set(CCDMORPH_LINUX_PROGRAM "" CACHE FILEPATH
  "ccdmorph of a Linux build, to compare the Windows program's output with")
if(CCDMORPH_LINUX_PROGRAM)
  ccdmorph_add_test(same_output_as_linux NEEDS python3 COMMAND ${SYSTEM_PYTHON}
    ${CMAKE_CURRENT_SOURCE_DIR}/same_output_test.py ${CCDMORPH_LINUX_PROGRAM}
    $<TARGET_FILE:ccdmorph>)
endif()

# The install test builds a program of the build machine against the
# installed tree; the Windows zip is unpacked and run by .ci/windows instead.
# The fault injection and the interrupts trace Linux system calls, which
# wine's are not.
set_tests_properties(install faults interrupts PROPERTIES DISABLED TRUE)

# The end-to-end tests start the programs through program.py, which runs
# them under CCDMORPH_EMULATOR. wine's own diagnostics would mix with the
# program's standard error; arguments reach it as UTF-8.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 EMULATOR)
  get_property(TESTS_HERE DIRECTORY PROPERTY TESTS)
  set_property(TEST ${TESTS_HERE} APPEND PROPERTY ENVIRONMENT
    CCDMORPH_EMULATOR=${EMULATOR} WINEDEBUG=-all LC_ALL=C.UTF-8)
endif()
