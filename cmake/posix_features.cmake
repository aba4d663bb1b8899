# The calls that the output file's operations on POSIX systems
# (output/system/output_system-posix.cc) use where a system has them, each found
# by a check rather than by the system's name, so that any system that has
# one gets it. Writes posix_features.h, of 0s and 1s, into the build tree.
#
# CCDMORPH_PORTABLE_POSIX turns off Linux's own calls (O_PATH, renameat2,
# fallocate), so that a Linux build runs, and its tests check, the forms
# that other systems run.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckStructHasMember)

option(CCDMORPH_PORTABLE_POSIX
  "Build the portable POSIX forms of the output file's operations, without Linux's own calls"
  OFF)

set(CCDMORPH_POSIX_FEATURES "")

# ccdmorph_posix_feature(NAME FOUND): records CCDMORPH_NAME as FOUND.
macro(ccdmorph_posix_feature name found)
  if(${found})
    string(APPEND CCDMORPH_POSIX_FEATURES "#define CCDMORPH_${name} 1\n")
  else()
    string(APPEND CCDMORPH_POSIX_FEATURES "#define CCDMORPH_${name} 0\n")
  endif()
endmacro()

# A file held without the right to read it.
check_cxx_symbol_exists(O_PATH fcntl.h CCDMORPH_CHECK_O_PATH)
check_cxx_symbol_exists(O_EVTONLY fcntl.h CCDMORPH_CHECK_O_EVTONLY)
# A directory opened to be searched, not read.
check_cxx_symbol_exists(O_SEARCH fcntl.h CCDMORPH_CHECK_O_SEARCH)
# Renames that never replace a file.
check_cxx_source_compiles("#include <stdio.h>
  #include <fcntl.h>
  int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }"
  CCDMORPH_CHECK_RENAMEAT2)
check_cxx_source_compiles("#include <stdio.h>
  #include <fcntl.h>
  int main() { return renameatx_np(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_EXCL); }"
  CCDMORPH_CHECK_RENAMEATX_NP)
# Room reserved without changing a file's length.
check_cxx_source_compiles("#include <fcntl.h>
  int main() { return fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 1); }"
  CCDMORPH_CHECK_FALLOCATE)
check_cxx_symbol_exists(F_PREALLOCATE fcntl.h CCDMORPH_CHECK_F_PREALLOCATE)
# A new file without a name, until it is linked in whole.
check_cxx_symbol_exists(O_TMPFILE fcntl.h CCDMORPH_CHECK_O_TMPFILE)
# Two names exchanged at once.
check_cxx_source_compiles("#include <stdio.h>
  #include <fcntl.h>
  int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_EXCHANGE); }"
  CCDMORPH_CHECK_RENAME_EXCHANGE)
# A file mounted over its name (a bind mount), which a rename cannot replace.
check_cxx_source_compiles("#include <fcntl.h>
  #include <sys/stat.h>
  int main() {
    struct statx x;
    return statx(0, \"\", AT_EMPTY_PATH, 0, &x) + int(STATX_ATTR_MOUNT_ROOT);
  }" CCDMORPH_CHECK_STATX_MOUNT_ROOT)
# The mount that holds a file, where statx cannot say that it is mounted
# over its name (Linux before 5.8).
check_cxx_source_compiles("#include <fcntl.h>
  int main() {
    struct file_handle h{};
    int mount = 0;
    return name_to_handle_at(AT_FDCWD, \".\", &h, &mount, 0) + mount;
  }" CCDMORPH_CHECK_NAME_TO_HANDLE_AT)
# A flush that reaches the drive's media, not only its cache.
check_cxx_symbol_exists(F_FULLFSYNC fcntl.h CCDMORPH_CHECK_F_FULLFSYNC)
# Where an open file lives (elsewhere: /proc/self/fd, where it is mounted).
check_cxx_symbol_exists(F_GETPATH fcntl.h CCDMORPH_CHECK_F_GETPATH)
# Extended attributes, in Linux's form or in macOS's, which takes a position
# and options.
check_cxx_source_compiles("#include <sys/types.h>
  #include <sys/xattr.h>
  int main() {
    char b[1];
    return int(flistxattr(0, b, 1) + fgetxattr(0, \"a\", b, 1)) +
           fsetxattr(0, \"a\", b, 1, 0) + fremovexattr(0, \"a\");
  }" CCDMORPH_CHECK_XATTR_LINUX)
check_cxx_source_compiles("#include <sys/types.h>
  #include <sys/xattr.h>
  int main() {
    char b[1];
    return int(flistxattr(0, b, 1, 0) + fgetxattr(0, \"a\", b, 1, 0, 0)) +
           fsetxattr(0, \"a\", b, 1, 0, 0) + fremovexattr(0, \"a\", 0);
  }" CCDMORPH_CHECK_XATTR_DARWIN)
# The times that tell a file from one created after it under its numbers.
check_struct_has_member("struct stat" st_ctimespec sys/stat.h
  CCDMORPH_CHECK_ST_CTIMESPEC LANGUAGE CXX)
check_struct_has_member("struct stat" st_birthtimespec sys/stat.h
  CCDMORPH_CHECK_ST_BIRTHTIMESPEC LANGUAGE CXX)
check_struct_has_member("struct stat" st_birthtim sys/stat.h
  CCDMORPH_CHECK_ST_BIRTHTIM LANGUAGE CXX)

if(CCDMORPH_PORTABLE_POSIX)
  foreach(linux_own O_PATH RENAMEAT2 FALLOCATE STATX_MOUNT_ROOT NAME_TO_HANDLE_AT
      O_TMPFILE RENAME_EXCHANGE)
    set(CCDMORPH_CHECK_${linux_own} FALSE)
  endforeach()
  message(STATUS "Output file: the portable POSIX forms (no O_PATH, renameat2, fallocate, statx, name_to_handle_at, O_TMPFILE)")
endif()

foreach(feature O_PATH O_EVTONLY O_SEARCH RENAMEAT2 RENAMEATX_NP FALLOCATE
    STATX_MOUNT_ROOT NAME_TO_HANDLE_AT O_TMPFILE RENAME_EXCHANGE F_PREALLOCATE F_FULLFSYNC F_GETPATH ST_CTIMESPEC ST_BIRTHTIMESPEC ST_BIRTHTIM)
  ccdmorph_posix_feature(HAVE_${feature} CCDMORPH_CHECK_${feature})
endforeach()
ccdmorph_posix_feature(XATTR_LINUX CCDMORPH_CHECK_XATTR_LINUX)
ccdmorph_posix_feature(XATTR_DARWIN CCDMORPH_CHECK_XATTR_DARWIN)

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/posix_features/posix_features.h
  CONTENT "// Written by cmake/posix_features.cmake: which of the system's own calls\n// the output file's operations use.\n#ifndef CCDMORPH_POSIX_FEATURES_H\n#define CCDMORPH_POSIX_FEATURES_H\n\n${CCDMORPH_POSIX_FEATURES}\n#endif\n")
set(CCDMORPH_POSIX_FEATURES_DIR ${PROJECT_BINARY_DIR}/posix_features)
