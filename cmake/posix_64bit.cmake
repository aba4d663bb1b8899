# 64-bit file offsets and time_t on every POSIX system. glibc keeps off_t and
# time_t 32 bits wide on its 32-bit targets (armhf, i386) unless asked: there
# a file past 2 GiB could neither be measured nor read, a file whose inode
# number needs more than 32 bits could not be looked at, and the conversion
# time would wrap in January 2038. _TIME_BITS=64 (glibc 2.34 and later) needs
# _FILE_OFFSET_BITS=64; both change nothing where the types are 64 bits
# already. Neither type is part of FITS.h, so the library's interface is the
# same for callers built with or without them. Windows has 64-bit lengths
# and times of its own (file-win32.cc, platform-win32.cc).
if(WIN32)
  return()
endif()
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)

include(CheckTypeSize)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
set(CMAKE_EXTRA_INCLUDE_FILES time.h)
check_type_size(off_t CCDMORPH_SIZEOF_OFF_T LANGUAGE CXX)
check_type_size(time_t CCDMORPH_SIZEOF_TIME_T LANGUAGE CXX)
unset(CMAKE_EXTRA_INCLUDE_FILES)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT CCDMORPH_SIZEOF_OFF_T GREATER_EQUAL 8)
  message(FATAL_ERROR "off_t is ${CCDMORPH_SIZEOF_OFF_T} bytes even with "
    "_FILE_OFFSET_BITS=64: this C library cannot read files past 2 GiB")
endif()
if(NOT CCDMORPH_SIZEOF_TIME_T GREATER_EQUAL 8)
  message(WARNING "time_t is ${CCDMORPH_SIZEOF_TIME_T} bytes even with "
    "_TIME_BITS=64 (glibc before 2.34): conversion times after January 2038 "
    "will be wrong")
endif()
