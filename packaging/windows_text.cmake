# Writes TEXT_OUT: the text file TEXT_IN with Windows line ends (CR LF), or,
# with GROFF given, the manual page TEXT_IN rendered as plain text (no
# overstriking or terminal escapes).
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${TEXT_IN}
    OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "groff could not render ${TEXT_IN}")
  endif()
else()
  file(READ ${TEXT_IN} text)
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT_OUT} "${text}")
