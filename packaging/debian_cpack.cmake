# Read by cpack (through cpack_project.cmake) before it installs anything,
# for the Debian packages of packaging/debian.cmake: sets their architecture,
# checks that the build installs where Debian packages do, compresses the
# changelog, and sets the run-time dependencies of the program's and the
# library's packages, as dpkg-shlibdeps finds them for the built files: the
# versions each library's package names in its symbols (or shlibs) file for
# the symbols used. A native build reads the installed packages' files; a
# cross build reads those of the target's own packages
# (CPACK_CCDMORPH_DEB_TARGET_LIBRARIES), so that its dependencies are the
# ones a build on that architecture gets. dpkg-dev's tools are needed only
# here.

# The architecture of the target, not of the build machine: a cross build
# packages for the processor it compiled for.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # given when configuring: a cross build's CCDMORPH_DEBIAN_ARCH
elseif(CPACK_CCDMORPH_MULTIARCH)
  find_program(DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t${CPACK_CCDMORPH_MULTIARCH}
      -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for "
      "${CPACK_CCDMORPH_MULTIARCH}")
  endif()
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

set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
# A cross build's libraries: dpkg-shlibdeps looks in the target's packages
# first (-S), and reads the symbols files there.
set(shlibdeps_options "")
if(CPACK_CCDMORPH_CROSSCOMPILING)
  set(dir ${CPACK_CCDMORPH_DEB_TARGET_LIBRARIES})
  file(GLOB controls ${dir}/*/DEBIAN/control)
  if(NOT controls)
    message(FATAL_ERROR "The target's run-time packages are not in ${dir}: a "
      "cross build's Debian packages take their dependencies from them. "
      "Fetch them with\n  packaging/debian_target_libraries.sh ${arch} ${dir}")
  endif()
  foreach(control IN LISTS controls)
    file(STRINGS ${control} field REGEX "^Architecture: ")
    get_filename_component(package ${control} DIRECTORY)
    get_filename_component(package ${package} DIRECTORY)
    if(NOT field STREQUAL "Architecture: ${arch}")
      message(FATAL_ERROR "${package} is not for ${arch} (${field})")
    endif()
    list(APPEND shlibdeps_options -S${package})
  endforeach()
endif()

# ccdmorph_shlibdeps(COMPONENT FILE): sets the component's Depends. A symbol
# that no library's file knows would leave its version out: that fails, as
# does a library found outside the target's packages (a cross toolchain's,
# libc6-arm64-cross or libc6:arm64).
function(ccdmorph_shlibdeps component file)
  set(work ${CPACK_CCDMORPH_DEB_WORK}/shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")  # dpkg-shlibdeps wants one
  set(ENV{DEB_HOST_ARCH} ${arch})
  execute_process(COMMAND dpkg-shlibdeps -O ${shlibdeps_options} ${file}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  unset(ENV{DEB_HOST_ARCH})
  if(NOT status EQUAL 0 OR err MATCHES "found in none of the libraries")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${file}:\n${err}")
  endif()
  string(REGEX MATCH "shlibs:Depends=([^\n]*)" depends "${out}")
  set(depends "${CMAKE_MATCH_1}")
  # A name with an architecture (libc6:arm64), not an epoch (1:3.0).
  if(depends MATCHES "-cross( |,|$)|[a-z0-9]:[a-z]")
    message(FATAL_ERROR "${file} depends on ${depends}: a library was found "
      "outside the target's packages")
  endif()
  message(STATUS "${component} depends on: ${depends}")
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()

ccdmorph_shlibdeps(PROGRAM ${CCDMORPH_DEB_PROGRAM})
ccdmorph_shlibdeps(LIBRARY ${CCDMORPH_DEB_LIBRARY})
