# The Debian packages, split as Debian packages a library:
#   ccdmorph              the program and its manual page
#   libccdmorph-fits1     the shared library, named after its soname
#   libccdmorph-fits-dev  header, .so link, CMake package, pkg-config file;
#                         depends on the exact libccdmorph-fits1
# each with its copyright file (machine-readable), changelog, and the
# dependencies that dpkg-shlibdeps finds (packaging/debian_cpack.cmake,
# when cpack runs). The library runs ldconfig by trigger, not from a
# maintainer script. Included by packaging/package.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ccdmorph)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(library_package libccdmorph-fits${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ccdmorph)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
  "converts SBIG ST-4 image files into FITS files
ccdmorph converts image files of the SBIG ST-4 camera into FITS files, so
that archives of old ST-4 frames open in today's tools (astropy, CFITSIO,
DS9). The pixels are copied byte for byte; the exposure, focal length,
collecting area and calibration factor of the ST-4 trailer go into the FITS
header.")
# What the library is, in both of its packages' descriptions.
set(library_about
  "libccdmorph-fits writes FITS header cards, and reads the primary image of a
FITS file (one to three axes, BITPIX 8, 16, 32 or -32) into an array of
doubles, with single-pixel access and the image's smallest and largest
value. It has a C interface.
.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "small FITS library of ccdmorph
${library_about}
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libccdmorph-fits-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${library_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "small FITS library of ccdmorph (development files)
${library_about}
This package holds the header, the CMake package (find_package(ccdmorph))
and the pkg-config file (ccdmorph-fits).")

# The target's multiarch name (x86_64-linux-gnu), from which cpack takes the
# packages' architecture unless a cross build names it
# (cmake/linux-cross.cmake), and the library directory, which must be the
# multiarch one (lib/x86_64-linux-gnu, where a cross build's pkg-config
# looks).
set(CPACK_CCDMORPH_MULTIARCH ${CMAKE_LIBRARY_ARCHITECTURE})
if(CCDMORPH_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CCDMORPH_DEBIAN_ARCH})
endif()
set(CPACK_CCDMORPH_CROSSCOMPILING ${CMAKE_CROSSCOMPILING})
set(CPACK_CCDMORPH_LIBDIR ${CMAKE_INSTALL_LIBDIR})

# What packaging/debian_cpack.cmake works on when cpack runs (read through
# cpack_project.cmake): the built files, the work folder, and in a cross
# build the target's own run-time packages, unpacked by
# packaging/debian_target_libraries.sh.
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/binaries.cmake CONTENT
  "set(CCDMORPH_DEB_PROGRAM \"$<TARGET_FILE:ccdmorph>\")
set(CCDMORPH_DEB_LIBRARY \"$<TARGET_FILE:fits_shared>\")\n")
set(CPACK_CCDMORPH_DEB_BINARIES ${CMAKE_CURRENT_BINARY_DIR}/debian/binaries.cmake)
set(CPACK_CCDMORPH_DEB_WORK ${CMAKE_CURRENT_BINARY_DIR}/debian)
if(CMAKE_CROSSCOMPILING)
  set(CCDMORPH_DEB_TARGET_LIBRARIES ${CMAKE_CURRENT_BINARY_DIR}/debian/target CACHE PATH
    "The target's libc6, libstdc++6 and libgcc-s1, unpacked by packaging/debian_target_libraries.sh")
  set(CPACK_CCDMORPH_DEB_TARGET_LIBRARIES ${CCDMORPH_DEB_TARGET_LIBRARIES})
endif()

# The library's shlibs file: a program built against this version needs at
# least this version of the package.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
  "libccdmorph-fits ${PROJECT_VERSION_MAJOR} ${library_package} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

# The copyright file: the licence in LICENSE, as a DEP-5 paragraph (each
# line indented, an empty line written as ".").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission is hereby granted" start)
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " DEBIAN_LICENSE_TEXT " ${license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)

# The changelog: debian/changelog, the source package's, which these
# packages share, so that one file tells each release. Its latest entry is
# this version with a Debian revision (1.1.0-1), which these packages leave
# out of their own version: the distribution's build of the same release
# is then the newer one, and replaces them. Compressed when cpack runs.
set(CPACK_CCDMORPH_DEB_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
file(STRINGS ${CPACK_CCDMORPH_DEB_CHANGELOG} latest LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT latest MATCHES "^ccdmorph \\(${version_pattern}-[0-9A-Za-z.+~]+\\) ")
  message(FATAL_ERROR "debian/changelog: the latest entry is not version "
    "${PROJECT_VERSION} with a Debian revision (${PROJECT_VERSION}-1): ${latest}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CPACK_CCDMORPH_DEB_CHANGELOG})

# Each package's documentation folder; only in the packages, not in a plain
# cmake --install, which has the LICENSE instead.
foreach(component IN ITEMS program library development)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright
      ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# A static program is our choice (cmake/program_link.cmake); lintian takes a
# static PIE for a shared library without prerequisites.
if(CCDMORPH_PROGRAM_LINK STREQUAL "static-pie")
  set(CCDMORPH_STATIC_TAG shared-library-lacks-prerequisites)
elseif(CCDMORPH_PROGRAM_LINK STREQUAL "static")
  set(CCDMORPH_STATIC_TAG statically-linked-binary)
endif()
if(CCDMORPH_STATIC_TAG)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/ccdmorph.lintian-overrides.in
    ${CMAKE_CURRENT_BINARY_DIR}/debian/ccdmorph.lintian-overrides @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/ccdmorph.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ccdmorph
    COMPONENT program EXCLUDE_FROM_ALL)
endif()
