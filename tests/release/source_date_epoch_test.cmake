# The seconds of a Debian changelog trailer, as cmake/source_date_epoch.cmake
# reads them for a build without git (the source release, a Debian source
# package): a table of dates, each with its seconds since 1970 as
# `date -u -d DATE +%s` gives them, and lines that are not trailers.
# Usage: cmake -P tests/release/source_date_epoch_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/source_date_epoch.cmake)

set(cases
  "Thu, 01 Jan 1970 00:00:00 +0000=0"
  "Thu, 31 Dec 2026 12:00:00 +0000=1798718400"
  # a leap day, and a zone behind UTC that moves it to the next day
  "Thu, 29 Feb 2024 23:59:59 -0930=1709285399"
  # a zone ahead of UTC that moves it to the year before
  "Sat, 01 Jan 2000 00:00:00 +0100=946681200"
  # 2100 is no leap year; a day of one digit, padded with a blank
  "Mon,  1 Mar 2100 08:09:08 +0000=4107571748"
  "Sun, 28 Feb 2100 08:09:08 +0000=4107485348"
  # not trailers: no time, a month unknown, no zone
  "Thu, 31 Dec 2026 +0000="
  "Thu, 31 Foo 2026 12:00:00 +0000="
  "Thu, 31 Dec 2026 12:00:00=")
set(failed 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^(.*)=(.*)$" _ "${case}")
  set(date "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  ccdmorph_changelog_epoch(" -- ccdmorph maintainers <m@example.org>  ${date}" epoch)
  if(NOT "${epoch}" STREQUAL "${expected}")
    message(SEND_ERROR "\"${date}\": ${epoch}, not ${expected}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message("every trailer read as date -u reads it")
endif()
