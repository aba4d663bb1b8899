// System calls as file systems without a capability answer them, for the
// table of system calls (output/system/system_calls.h): each refuses what
// such a file system refuses, with its errno, and hands the rest to the
// system.
//
//   ScopedSystemCall no_unnamed(&system_calls.openat, lacking::OpenAtNoUnnamed<>);
#ifndef CCDMORPH_LACKING_FILE_SYSTEM_H
#define CCDMORPH_LACKING_FILE_SYSTEM_H

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>

#include "posix_features.h"
#include "system_calls.h"

namespace lacking {

// Whether an open's flags ask for a file without a name.
inline bool IsUnnamed(int flags) {
#if CCDMORPH_HAVE_O_TMPFILE
  return (flags & O_TMPFILE) == O_TMPFILE;
#else
  (void)flags;
  return false;
#endif
}

// The mode among the rest of a variadic open's arguments, where the flags
// create a file (mode_t may be narrower than int, to which a variadic
// argument grows); 0 where they do not.
inline mode_t ModeOf(int flags, std::va_list rest) {
  return (flags & O_CREAT) || IsUnnamed(flags) ? static_cast<mode_t>(va_arg(rest, unsigned))
                                               : 0;
}

// No files without a name (O_TMPFILE: EOPNOTSUPP), as FAT, exFAT, NFS and
// most FUSE servers; with another `Error`, refused by a security module
// (EACCES) or failing (EIO).
template <int Error = EOPNOTSUPP>
int OpenAtNoUnnamed(int dir, const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  if (IsUnnamed(flags)) {
    errno = Error;
    return -1;
  }
  return output_system::kRealSystemCalls.openat(dir, path, flags, mode);
}

// A plain rename that never replaces a file (EEXIST), as FUSE's FAT and
// exFAT on Debian 13.
inline int RenameAtNeverOver(int from_dir, const char *from, int to_dir, const char *to) {
  struct stat st;
  if (output_system::kRealSystemCalls.fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return output_system::kRealSystemCalls.renameat(from_dir, from, to_dir, to);
}

}  // namespace lacking

#endif
