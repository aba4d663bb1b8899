# The manual page ccdmorph(1), installed compressed as manual pages are on
# Linux systems, where gzip is there to compress it (-n: no name or time
# stored, so that every build gives the same bytes), else as it is.
find_program(GZIP gzip)
if(GZIP)
  add_custom_command(OUTPUT ccdmorph.1.gz
    COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/ccdmorph.1 > ccdmorph.1.gz
    DEPENDS ccdmorph.1 VERBATIM)
  add_custom_target(manual ALL DEPENDS ccdmorph.1.gz)
  set(CCDMORPH_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/ccdmorph.1.gz)
else()
  set(CCDMORPH_MANUAL ${CMAKE_CURRENT_SOURCE_DIR}/ccdmorph.1)
endif()
install(FILES ${CCDMORPH_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program)
