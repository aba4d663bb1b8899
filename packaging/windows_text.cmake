# Writes TEXT_OUT: the text file TEXT_IN with Windows line ends (CR LF), or,
# with GROFF given, the manual page TEXT_IN rendered as plain text (no
# overstriking or terminal escapes). In a Markdown file, a link to a file
# named in RENAMES (FROM=TO,...) leads to TO instead: where the zip has it.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${TEXT_IN}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "groff could not render ${TEXT_IN}")
  endif()
else()
  file(READ ${TEXT_IN} text)
endif()
if(RENAMES AND TEXT_IN MATCHES "\\.md$")
  string(REPLACE "," ";" renames "${RENAMES}")
  foreach(rename IN LISTS renames)
    string(REPLACE "=" ";" names "${rename}")
    list(GET names 0 from)
    list(GET names 1 to)
    string(REPLACE "." "\\." from "${from}")
    string(REGEX REPLACE "\\]\\(((\\.\\./)*)${from}([)#])" "](\\1${to}\\3" text "${text}")
    string(REGEX REPLACE "\\[${from}\\]\\(" "[${to}](" text "${text}")
  endforeach()
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT_OUT} "${text}")
