# Packages, made by cpack in a build directory (cpack --preset debian or
# windows): a Debian package on Linux, a zip on Windows. Included by the
# top-level CMakeLists.txt after the install rules.
set(CPACK_PACKAGE_NAME ccdmorph)
set(CPACK_PACKAGE_VENDOR ccdmorph)
set(CPACK_PACKAGE_CONTACT
  "ccdmorph maintainers <maintainers@users.noreply.c-seed-10e656ea.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "converts SBIG ST-4 image files into FITS files")
set(CPACK_PACKAGE_DESCRIPTION
  "ccdmorph converts image files of the SBIG ST-4 camera into FITS files, so
that archives of old ST-4 frames open in today's tools. It comes with its own
small FITS library, libccdmorph-fits, for C and C++, with its header, CMake
package and pkg-config file.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The program, the DLL with its import library and header, and the README
  # and the manual page as text with Windows line ends, in one folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ccdmorph-${PROJECT_VERSION}-win64)
  find_program(GROFF groff REQUIRED)
  foreach(text IN ITEMS README.md ccdmorph.1)
    string(REGEX REPLACE "\\.(md|1)$" ".txt" name ${text})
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
  # ccdmorph_<version>_amd64.deb, installing into /usr; the run-time
  # dependencies are those dpkg-shlibdeps finds, and the library's shlibs
  # file and ldconfig trigger are generated.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()
include(CPack)
