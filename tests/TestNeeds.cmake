# What the tests need beyond CMake and a C++20 compiler, and what a test
# becomes where one of its needs is missing.
#
# The program and the library never depend on these. A test whose needs are
# all present is registered as itself. Otherwise a stand-in of the same name
# runs instead and names what is missing and how to install it: for a
# required need (the suite's own tools) it fails, so that the test command
# never reports success for tests that could not run; for a peer (a tool the
# output is checked against) it exits with CCDMORPH_SKIPPED, which ctest
# shows as skipped, unless CCDMORPH_REQUIRE_PEERS=1, where it fails.
#
# The Python scripts check for their peers again when they run (peers.py)
# and exit with the same status, so that a peer removed after configuring,
# or missing where a script is run by hand, still shows as skipped.

set(CCDMORPH_SKIPPED 77)

# ccdmorph_test_need(NAME DESCRIPTION DEBIAN_PACKAGE FOUND [REQUIRED])
# declares a need: FOUND is true where it is present.
function(ccdmorph_test_need name description package found)
  set(kind peer)
  if("REQUIRED" IN_LIST ARGN)
    set(kind required)
  endif()
  set(present FALSE)
  if(found)
    set(present TRUE)
  endif()
  set_property(GLOBAL PROPERTY ccdmorph_need_${name}
               "${present}" "${kind}" "${description}" "${package}")
  set_property(GLOBAL APPEND PROPERTY ccdmorph_needs ${name})
endfunction()

# ccdmorph_add_test(NAME [NEEDS need...] [COMMAND command arg...])
# registers test NAME, or its stand-in where one of NEEDS is missing. Without
# COMMAND only the stand-in can be registered: for tests that are registered
# some other way (gtest_discover_tests) where their needs are present.
function(ccdmorph_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "NEEDS;COMMAND")
  set(missing "")
  set(packages "")
  set(kind peer)
  foreach(need IN LISTS ARG_NEEDS)
    get_property(entry GLOBAL PROPERTY ccdmorph_need_${need})
    if(NOT entry)
      message(FATAL_ERROR "test ${name}: unknown need ${need}")
    endif()
    list(GET entry 0 present)
    if(NOT present)
      list(GET entry 1 need_kind)
      list(GET entry 2 description)
      list(GET entry 3 package)
      list(APPEND missing "${description}")
      list(APPEND packages ${package})
      if(need_kind STREQUAL "required")
        set(kind required)
      endif()
      set_property(GLOBAL APPEND PROPERTY ccdmorph_missing_needs ${need})
    endif()
  endforeach()
  if(missing)
    set_property(GLOBAL APPEND PROPERTY ccdmorph_${kind}_stand_ins ${name})
    list(JOIN missing ", " missing)
    list(JOIN packages " " packages)
    add_test(NAME ${name} COMMAND sh ${CCDMORPH_TESTS_DIR}/missing_need.sh
             ${kind} ${name} "${missing}" "${packages}" ${CCDMORPH_SKIPPED})
  elseif(ARG_COMMAND)
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  else()
    return()
  endif()
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${CCDMORPH_SKIPPED})
endfunction()

# At the end of configuring: which needs are missing, which tests will fail
# or skip for it, and the one line that installs what is missing.
function(ccdmorph_report_missing_needs)
  get_property(needs GLOBAL PROPERTY ccdmorph_needs)
  get_property(missing GLOBAL PROPERTY ccdmorph_missing_needs)
  if(NOT missing)
    return()
  endif()
  set(names "")
  set(packages "")
  foreach(need IN LISTS needs)
    if(need IN_LIST missing)
      get_property(entry GLOBAL PROPERTY ccdmorph_need_${need})
      list(GET entry 2 description)
      list(GET entry 3 package)
      list(APPEND names "${description} (${package})")
      list(APPEND packages ${package})
    endif()
  endforeach()
  list(JOIN names ", " names)
  list(JOIN packages " " packages)
  string(CONCAT text "Some tests cannot run here; the program and the "
    "library build all the same.\nMissing: ${names}.\n")
  get_property(failing GLOBAL PROPERTY ccdmorph_required_stand_ins)
  if(failing)
    list(JOIN failing ", " failing)
    string(APPEND text "These tests will fail: ${failing}.\n")
  endif()
  get_property(skipping GLOBAL PROPERTY ccdmorph_peer_stand_ins)
  if(skipping)
    list(JOIN skipping ", " skipping)
    string(APPEND text "These tests will skip (or fail, with "
      "CCDMORPH_REQUIRE_PEERS=1): ${skipping}.\n")
  endif()
  string(APPEND text "On Debian or Ubuntu install what is missing with\n"
    "  sudo apt-get install ${packages}\nand configure again.")
  message(WARNING "${text}")
endfunction()

# ccdmorph_finish_tests(), at the end of each folder's CMakeLists.txt: the
# tests there that this build cannot run (CCDMORPH_DISABLED_TESTS) are
# disabled, and every one is given what it needs to run the build's
# programs: the emulator's whole command, as a CMake list, for program.py,
# which runs those of another system or processor under
# CCDMORPH_EMULATOR; and under wine, quiet diagnostics and arguments in
# UTF-8.
function(ccdmorph_finish_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(NOT tests)
    return()
  endif()
  foreach(test IN LISTS tests)
    if(test IN_LIST CCDMORPH_DISABLED_TESTS)
      set_tests_properties(${test} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE ";" "\\;" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "CCDMORPH_EMULATOR=${emulator}")
  endif()
  if(WIN32)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT WINEDEBUG=-all LC_ALL=C.UTF-8)
  endif()
endfunction()

set(CCDMORPH_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/shared)
cmake_language(DEFER CALL ccdmorph_report_missing_needs)
