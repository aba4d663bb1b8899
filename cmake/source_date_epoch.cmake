# The time that every date in the packages is (reproducible-builds.org's
# SOURCE_DATE_EPOCH, seconds since 1970 in UTC), so that two builds of one
# commit give the same bytes: the variable where it is set; else the time of
# the last commit, in a git checkout; else, in the source release or a
# Debian source package, which have no git, the date of the latest entry of
# debian/changelog, as dpkg-buildpackage takes it. Sets
# CCDMORPH_SOURCE_DATE_EPOCH, empty where none of these is found.
#
# Also read by `cmake -P` (tests/release/source_date_epoch_test.cmake), for
# ccdmorph_changelog_epoch alone.

# ccdmorph_changelog_epoch(TRAILER VARIABLE): the seconds since 1970 of a
# Debian changelog entry's trailer line, " -- NAME <MAIL>  Thu, 31 Dec 2026
# 12:00:00 +0000" (RFC 5322's date), or empty where the line is not one.
function(ccdmorph_changelog_epoch trailer variable)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(${variable} "" PARENT_SCOPE)
  if(NOT trailer MATCHES "^ -- .*>  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
    return()
  endif()
  set(day ${CMAKE_MATCH_1})
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  if(month LESS 0)
    return()
  endif()
  # Whole days since 1970-01-01 of the proleptic Gregorian calendar, counted
  # in years that begin on 1 March, so that a leap day ends its year.
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR days "${era} * 146097 + ${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year} - 719468")
  # The zone's offset is the local time's lead on UTC.
  math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
  if(CMAKE_MATCH_7 STREQUAL "-")
    math(EXPR offset "-${offset}")
  endif()
  math(EXPR epoch "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - (${offset})")
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

set(CCDMORPH_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CCDMORPH_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE CCDMORPH_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
elseif(EXISTS ${PROJECT_SOURCE_DIR}/debian/changelog)
  # The first trailer line is the latest entry's.
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- "
    LIMIT_COUNT 1)
  ccdmorph_changelog_epoch("${trailer}" CCDMORPH_SOURCE_DATE_EPOCH)
endif()
if(NOT CCDMORPH_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "No SOURCE_DATE_EPOCH (no git, no debian/changelog): the "
    "packages carry the time they are made")
  set(CCDMORPH_SOURCE_DATE_EPOCH "")
endif()
