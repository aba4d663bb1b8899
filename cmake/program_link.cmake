# How the ccdmorph program is linked. One process runs per converted file,
# so its start-up is the cost of a conversion, and most of a dynamic
# start-up is loading and relocating the C++ run-time. The program needs
# nothing glibc cannot give a static program (no name service, no locales),
# so it is linked fully static where the static C library is installed: as
# a static PIE when hardened, else as a plain static program. Where that
# cannot link, the program is dynamic (a PIE when hardened) with only the
# C++ run-time static. Sanitizers need the dynamic run-time: turn
# CCDMORPH_STATIC_PROGRAM off for them. Windows programs are linked static
# whole (CMakeLists.txt).
#
# A distribution links its programs to its own shared libraries instead,
# so that one update of a library mends every program (Debian's lintian
# rejects a static program): CCDMORPH_SHARED_FITS_PROGRAM links the program
# to libccdmorph-fits and the system's C++ run-time, as the source package
# in debian/ does.
# Sets CCDMORPH_PROGRAM_LINK to static-pie, static, dynamic or shared-fits.
option(CCDMORPH_STATIC_PROGRAM "Link the ccdmorph program statically" ON)
option(CCDMORPH_SHARED_FITS_PROGRAM
  "Link the ccdmorph program to the shared FITS library (a distribution's package)" OFF)
set(CCDMORPH_PROGRAM_LINK dynamic)
if(CCDMORPH_SHARED_FITS_PROGRAM AND NOT WIN32)
  # The shared library before the static one on the link line, so that the
  # converter's calls of the Fits routines bind to it; the number parsing,
  # which the shared library keeps to itself, then comes from the static
  # one. A test checks that the program defines no Fits routine of its own.
  target_link_libraries(ccdmorph PRIVATE fits_shared converter)
  set(CCDMORPH_PROGRAM_LINK shared-fits)
  return()
endif()
if(NOT CCDMORPH_STATIC_PROGRAM OR WIN32)
  return()
endif()

include(CheckCXXSourceCompiles)
if(CMAKE_POSITION_INDEPENDENT_CODE)
  set(static_link -static-pie)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(result CCDMORPH_HAVE_STATIC_PIE)
else()
  set(static_link -static)
  set(result CCDMORPH_HAVE_STATIC_LIBC)
endif()
set(CMAKE_REQUIRED_LINK_OPTIONS ${static_link})
check_cxx_source_compiles("#include <cstdio>
  int main() { return std::puts(\"\") < 0; }" ${result})
unset(CMAKE_REQUIRED_LINK_OPTIONS)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT ${result})
  target_link_options(ccdmorph PRIVATE -static-libstdc++ -static-libgcc)
  return()
endif()
string(REGEX REPLACE "^-" "" CCDMORPH_PROGRAM_LINK ${static_link})
target_link_options(ccdmorph PRIVATE ${static_link})
if(CMAKE_POSITION_INDEPENDENT_CODE)
  # CMake would end a PIE's link with -pie, which GCC takes over -static-pie
  # (the last wins) and clang reports unused: the program is compiled as
  # position independent code here instead.
  set_property(TARGET ccdmorph PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(ccdmorph PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
endif()
