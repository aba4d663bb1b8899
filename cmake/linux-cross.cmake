# Cross-building for another Linux architecture with Debian's cross
# compilers (g++-<triplet>, e.g. g++-aarch64-linux-gnu) and their C
# libraries. CCDMORPH_DEBIAN_ARCH names the architecture as Debian does; the
# presets of the same names set it, and the emulator that runs the tests
# (CMAKE_CROSSCOMPILING_EMULATOR: qemu-user, or the cross loader for i386).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#     -DCCDMORPH_DEBIAN_ARCH=arm64
set(CMAKE_SYSTEM_NAME Linux)

# Debian architecture, GNU triplet, processor (as uname -m says it).
set(CCDMORPH_LINUX_ARCHES
  arm64   aarch64-linux-gnu     aarch64
  armhf   arm-linux-gnueabihf   armv7l
  i386    i686-linux-gnu        i686
  ppc64el powerpc64le-linux-gnu ppc64le
  s390x   s390x-linux-gnu       s390x
  riscv64 riscv64-linux-gnu     riscv64)

# try_compile projects read this file again; they need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CCDMORPH_DEBIAN_ARCH)
list(FIND CCDMORPH_LINUX_ARCHES "${CCDMORPH_DEBIAN_ARCH}" at)
math(EXPR remainder "${at} % 3")
if(at LESS 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "CCDMORPH_DEBIAN_ARCH is \"${CCDMORPH_DEBIAN_ARCH}\"; "
    "it must be one of arm64, armhf, i386, ppc64el, s390x, riscv64")
endif()
math(EXPR at "${at} + 1")
list(GET CCDMORPH_LINUX_ARCHES ${at} CCDMORPH_CROSS_TRIPLET)
math(EXPR at "${at} + 1")
list(GET CCDMORPH_LINUX_ARCHES ${at} CMAKE_SYSTEM_PROCESSOR)

set(CMAKE_C_COMPILER ${CCDMORPH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CCDMORPH_CROSS_TRIPLET}-g++)

# Libraries and headers come from the cross toolchain only, programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CCDMORPH_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
