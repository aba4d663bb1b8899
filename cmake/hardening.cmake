# Hardening, as Debian builds its packages: the program and the library
# parse files from anyone. Every flag is tried on the compiler and linker
# at hand first, so that any GCC or clang target builds (another processor,
# another C library, mingw-w64), each with what it supports. Included by the
# top-level CMakeLists.txt before any target; the link of the program itself
# is chosen in cmake/program_link.cmake.
#
#   -fstack-protector-strong   a canary in every function with an array or
#                              an address-taken local
#   -D_FORTIFY_SOURCE=2        the C library's checked copies and formats
#                              (__memcpy_chk, __snprintf_chk); needs -O1 or
#                              more, so not in Debug
#   -fstack-clash-protection   large stack frames probed page by page (as
#                              Windows programs always do)
#   -fcf-protection            x86: indirect branch tracking and shadow
#                              stacks (CET)
#   -mbranch-protection=standard  arm64: branch targets and signed return
#                              addresses (BTI, PAC)
#   -z relro -z now            relocations resolved at start-up, and the GOT
#                              read-only after (ELF)
#   PIE                        programs loaded at a random address
#
# Windows programs keep ASLR, DEP and high-entropy ASLR (the linker's
# defaults, checked by a test); the stack protector and FORTIFY come from
# mingw-w64's libssp, linked in statically with the rest of the run-time.
# macOS programs take the stack protector and FORTIFY; PIE is the system's
# default there, and the rest is ELF's.
option(CCDMORPH_HARDENING
  "Stack protector, FORTIFY, stack clash protection, CET, RELRO, BIND_NOW, PIE" ON)
if(NOT CCDMORPH_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# ccdmorph_harden_if_supported(FLAG VARIABLE): FLAG for every compile and
# link, where the compiler accepts it.
function(ccdmorph_harden_if_supported flag variable)
  check_cxx_compiler_flag(${flag} ${variable})
  if(${variable})
    add_compile_options(${flag})
    add_link_options(${flag})
  endif()
endfunction()

ccdmorph_harden_if_supported(-fstack-protector-strong CCDMORPH_HAVE_STACK_PROTECTOR)
# Windows programs probe every page of a large frame already (___chkstk_ms),
# and GCC 12 for mingw-w64 fails on this flag with an internal error; macOS
# probes them too (clang takes the flag there and ignores it, with a warning).
if(NOT WIN32 AND NOT APPLE)
  ccdmorph_harden_if_supported(-fstack-clash-protection CCDMORPH_HAVE_STACK_CLASH)
endif()
# Control-flow protection where the processor has it, each marking the
# objects (a GNU property note) so that the loader can turn it on.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  ccdmorph_harden_if_supported(-fcf-protection CCDMORPH_HAVE_CF_PROTECTION)
  set(CCDMORPH_CONTROL_FLOW_MARKING "x86 feature: IBT, SHSTK")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  ccdmorph_harden_if_supported(-mbranch-protection=standard
    CCDMORPH_HAVE_BRANCH_PROTECTION)
  set(CCDMORPH_CONTROL_FLOW_MARKING "AArch64 feature: BTI, PAC")
endif()
if(NOT CCDMORPH_HAVE_CF_PROTECTION AND NOT CCDMORPH_HAVE_BRANCH_PROTECTION)
  unset(CCDMORPH_CONTROL_FLOW_MARKING)
endif()

# Where the compiler fortifies already (Ubuntu's GCC, or flags given by a
# distribution's build), its level stands.
set(CMAKE_REQUIRED_FLAGS -O2)
check_cxx_source_compiles("#include <cstdio>
  #ifdef _FORTIFY_SOURCE
  #error fortified already
  #endif
  int main() { return 0; }" CCDMORPH_FORTIFY_UNSET)
unset(CMAKE_REQUIRED_FLAGS)
if(CCDMORPH_FORTIFY_UNSET)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

# ELF's own; Windows and macOS programs are position-independent by default
# (ASLR), and their loaders bind as they do.
if(WIN32 OR APPLE)
  return()
endif()

check_linker_flag(CXX -Wl,-z,relro,-z,now CCDMORPH_HAVE_RELRO_NOW)
if(CCDMORPH_HAVE_RELRO_NOW)
  add_link_options(-Wl,-z,relro,-z,now)
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE pie_output)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  message(WARNING "Programs are not built as PIE: ${pie_output}")
endif()
