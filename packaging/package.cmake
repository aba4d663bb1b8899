# Packages, made by cpack in a build directory (cpack --preset debian or
# windows): Debian packages on Linux (packaging/debian.cmake, which
# describes each), a zip on Windows; and the source release. Included by the
# top-level CMakeLists.txt after the install rules.
set(CPACK_PACKAGE_NAME ccdmorph)
set(CPACK_PACKAGE_VENDOR ccdmorph)
set(CPACK_PACKAGE_CONTACT
  "ccdmorph maintainers <maintainers@users.noreply.c-seed-10e656ea.example>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The program, the DLL with its import library and header, and the
  # README, the manual page and the licence as text with Windows line ends,
  # in one folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ccdmorph-${PROJECT_VERSION}-win64)
  find_program(GROFF groff REQUIRED)
  foreach(text IN ITEMS README.md ccdmorph.1 LICENSE)
    get_filename_component(name ${text} NAME_WE)
    string(APPEND name .txt)
    if(name STREQUAL "ccdmorph.txt")
      set(render ${GROFF})
    else()
      set(render "")
    endif()
    add_custom_command(OUTPUT ${name}
      COMMAND ${CMAKE_COMMAND} -DTEXT_IN=${CMAKE_CURRENT_SOURCE_DIR}/${text}
        -DTEXT_OUT=${name} -DGROFF=${render}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows_text.cmake
      DEPENDS ${text} packaging/windows_text.cmake)
    list(APPEND WINDOWS_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/${name})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${WINDOWS_TEXTS})
  install(FILES ${WINDOWS_TEXTS} DESTINATION .)
else()
  # A plain cmake --install carries the licence in the documentation folder;
  # the Debian packages have it in their copyright files instead.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation)
  include(packaging/debian.cmake)
endif()
include(packaging/source.cmake)
set(CPACK_CCDMORPH_SOURCE_DATE_EPOCH ${CCDMORPH_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
include(CPack)
