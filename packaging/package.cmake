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
  # The program, the DLL with its import library and header, its CMake and
  # pkg-config files, the sample frame, and as text with Windows line ends:
  # the README and the documents it links, where its links lead
  # (SOURCE=IN_ZIP where the zip names one otherwise), the manual page and
  # the licence.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ccdmorph-${PROJECT_VERSION}-win64)
  find_program(GROFF groff REQUIRED)
  # The links to files that the zip names otherwise, rewritten to its names.
  set(renames README.md=README.txt,LICENSE=LICENSE.txt,fits/include/ccdmorph/FITS.h=include/ccdmorph/FITS.h)
  foreach(text IN ITEMS README.md=README.txt ccdmorph.1=ccdmorph.txt LICENSE=LICENSE.txt
                        CONTRIBUTING.md NEWS.md doc/building.md doc/file-safety.md
                        doc/formats.md doc/hardening.md doc/performance.md doc/windows.md
                        examples/fitsinfo.c)
    string(REPLACE "=" ";" names ${text})
    list(GET names 0 source)
    list(GET names -1 name)
    set(render "")
    if(source STREQUAL "ccdmorph.1")
      set(render ${GROFF})
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/windows_texts/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DTEXT_IN=${CMAKE_CURRENT_SOURCE_DIR}/${source}
        -DTEXT_OUT=${output} -DGROFF=${render} -DRENAMES=${renames}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows_text.cmake
      DEPENDS ${source} packaging/windows_text.cmake)
    list(APPEND WINDOWS_TEXTS ${output})
    get_filename_component(folder ${name} DIRECTORY)
    install(FILES ${output} DESTINATION ./${folder})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${WINDOWS_TEXTS})
  # The sample, which the README converts first.
  install(FILES examples/sample.st4 DESTINATION examples)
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
