# Cross-building for 64-bit Windows with mingw-w64 (Debian:
# g++-mingw-w64-x86-64-posix). The tests run under the emulator given as
# CMAKE_CROSSCOMPILING_EMULATOR (wine; see the "windows" preset).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CCDMORPH_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CCDMORPH_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CCDMORPH_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CCDMORPH_MINGW}-windres)

# Libraries and headers come from the cross toolchain only, programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CCDMORPH_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
