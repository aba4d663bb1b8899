# The Windows build's own tests, and what the tests need to run its programs
# under wine. Included at the end of tests/CMakeLists.txt.
# The answer from a Windows pipe, through a helper that makes one.
add_executable(pipe_input pipe_input.cc)
ccdmorph_add_test(windows NEEDS python3 COMMAND ${SYSTEM_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_test.py $<TARGET_FILE:ccdmorph>
  $<TARGET_FILE:pipe_input>)

# The console's interrupts, through a helper that pauses a replacement.
add_executable(interrupt_helper interrupt_helper.cc)
target_link_libraries(interrupt_helper PRIVATE converter)
ccdmorph_add_test(console_events NEEDS python3 COMMAND ${SYSTEM_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/console_events_test.py
  $<TARGET_FILE:interrupt_helper>)

# Another program holding the old output (a virus scanner, an indexer), for
# a moment and for good, through a helper that holds a file.
add_executable(hold_file hold_file.cc)
ccdmorph_add_test(held_file NEEDS python3 COMMAND ${SYSTEM_PYTHON}
  ${CMAKE_CURRENT_SOURCE_DIR}/held_file_test.py $<TARGET_FILE:ccdmorph>
  $<TARGET_FILE:hold_file>)

# The install test builds a program of the build machine against the
# installed tree; the Windows zip is unpacked and run by .ci/windows instead.
# The fault injections and the interrupts trace Linux system calls, which
# wine's are not.
set_tests_properties(install faults reader_faults interrupts PROPERTIES DISABLED TRUE)

# wine's own diagnostics would mix with the program's standard error;
# arguments reach it as UTF-8.
get_property(TESTS_HERE DIRECTORY PROPERTY TESTS)
set_property(TEST ${TESTS_HERE} APPEND PROPERTY ENVIRONMENT
  WINEDEBUG=-all LC_ALL=C.UTF-8)
