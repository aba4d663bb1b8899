# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it installs anything, for
# the Debian packages of packaging/debian.cmake: sets their architecture,
# checks that the build installs where Debian packages do, compresses the
# changelog, and sets the run-time dependencies of the program's and the
# library's packages, as dpkg-shlibdeps finds them for the built files.
# For another architecture dpkg-shlibdeps searches that architecture's
# library directories (and CCDMORPH_DEB_LIBRARY_DIRS); the Debian
# cross-toolchain packages there (libstdc++6-arm64-cross) stand for the
# target's own (libstdc++6). dpkg-dev's tools are needed only here.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The architecture of the target, not of the build machine: a cross build
# packages for the processor it compiled for.
if(CPACK_CCDMORPH_MULTIARCH)
  find_program(DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t${CPACK_CCDMORPH_MULTIARCH}
      -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for "
      "${CPACK_CCDMORPH_MULTIARCH}")
  endif()
elseif(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # given when configuring
elseif(CPACK_CCDMORPH_CROSSCOMPILING)
  message(FATAL_ERROR "The compiler names no multiarch directory: configure "
    "with -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=ARCH for the Debian packages.")
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
if(CPACK_CCDMORPH_MULTIARCH AND
   NOT CPACK_CCDMORPH_LIBDIR STREQUAL "lib/${CPACK_CCDMORPH_MULTIARCH}")
  message(FATAL_ERROR "The Debian packages want the library in "
    "lib/${CPACK_CCDMORPH_MULTIARCH}, not ${CPACK_CCDMORPH_LIBDIR}: configure "
    "with -DCMAKE_INSTALL_PREFIX=/usr (as the release preset does); a cross "
    "build also with -DCMAKE_INSTALL_LIBDIR=lib/${CPACK_CCDMORPH_MULTIARCH}, "
    "which GNUInstallDirs chooses only for the build machine.")
endif()
include(${CPACK_CCDMORPH_DEB_BINARIES})

# gzip -9n: the most compression, and no name or time stored.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9nc ${CPACK_CCDMORPH_DEB_CHANGELOG}
  OUTPUT_FILE ${CPACK_CCDMORPH_DEB_WORK}/changelog.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${CPACK_CCDMORPH_DEB_CHANGELOG}")
endif()

# ccdmorph_shlibdeps(COMPONENT FILE): sets the component's Depends.
function(ccdmorph_shlibdeps component file)
  set(work ${CPACK_CCDMORPH_DEB_WORK}/shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")  # dpkg-shlibdeps wants one
  set(options "")
  foreach(dir IN LISTS CPACK_CCDMORPH_DEB_LIBRARY_DIRS)
    list(APPEND options -l${dir})
  endforeach()
  set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  set(ENV{DEB_HOST_ARCH} ${arch})
  execute_process(COMMAND dpkg-shlibdeps -O ${options} ${file}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  unset(ENV{DEB_HOST_ARCH})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${file}:\n${err}")
  endif()
  string(REGEX MATCH "shlibs:Depends=([^\n]*)" depends "${out}")
  set(depends "${CMAKE_MATCH_1}")
  string(REPLACE ":${arch}" "" depends "${depends}")
  string(REPLACE "-${arch}-cross" "" depends "${depends}")
  message(STATUS "${component} depends on: ${depends}")
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()

ccdmorph_shlibdeps(PROGRAM ${CCDMORPH_DEB_PROGRAM})
ccdmorph_shlibdeps(LIBRARY ${CCDMORPH_DEB_LIBRARY})
