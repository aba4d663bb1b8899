// The system's own calls, as the table of system_calls.h starts: the POSIX
// calls, and those of the system's own that the build found
// (posix_features.h), with the extended attribute calls in Linux's form.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix_features.h"
#include "system_calls.h"

#if CCDMORPH_XATTR_LINUX || CCDMORPH_XATTR_DARWIN
#include <sys/xattr.h>
#endif

namespace output_system {
namespace {

// The extended attribute calls in Linux's form, whatever the system's.
#if CCDMORPH_XATTR_LINUX
constexpr auto ListXattrs = ::flistxattr;
constexpr auto GetXattr = ::fgetxattr;
constexpr auto SetXattr = ::fsetxattr;
constexpr auto RemoveXattr = ::fremovexattr;
#elif CCDMORPH_XATTR_DARWIN
// macOS's calls take a position, which only a resource fork has, and
// options.
ssize_t ListXattrs(int fd, char *buf, std::size_t size) {
  return flistxattr(fd, buf, size, 0);
}
ssize_t GetXattr(int fd, const char *name, void *buf, std::size_t size) {
  return fgetxattr(fd, name, buf, size, 0, 0);
}
int SetXattr(int fd, const char *name, const void *value, std::size_t size, int flags) {
  return fsetxattr(fd, name, value, size, 0, flags);
}
int RemoveXattr(int fd, const char *name) { return fremovexattr(fd, name, 0); }
#else
// A system without them answers as a file system without them does.
ssize_t ListXattrs(int, char *, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
ssize_t GetXattr(int, const char *, void *, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
int SetXattr(int, const char *, const void *, std::size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int RemoveXattr(int, const char *) {
  errno = ENOTSUP;
  return -1;
}
#endif

}  // namespace

constexpr SystemCalls kRealSystemCalls = {
    .open = ::open,
    .openat = ::openat,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .readlink = ::readlink,
    .realpath = ::realpath,
    .fcntl = ::fcntl,
    .fchown = ::fchown,
    .fchmod = ::fchmod,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .linkat = ::linkat,
    .unlinkat = ::unlinkat,
    .renameat = ::renameat,
#if CCDMORPH_HAVE_RENAMEAT2
    .renameat2 = ::renameat2,
#endif
#if CCDMORPH_HAVE_RENAMEATX_NP
    .renameatx_np = ::renameatx_np,
#endif
#if CCDMORPH_HAVE_FALLOCATE
    .fallocate = ::fallocate,
#endif
#if CCDMORPH_HAVE_STATX_MOUNT_ROOT
    .statx = ::statx,
#endif
#if CCDMORPH_HAVE_NAME_TO_HANDLE_AT
    .name_to_handle_at = ::name_to_handle_at,
#endif
    .fstatvfs = ::fstatvfs,
    .getrlimit = ::getrlimit,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .flistxattr = ListXattrs,
    .fgetxattr = GetXattr,
    .fsetxattr = SetXattr,
    .fremovexattr = RemoveXattr,
    .geteuid = ::geteuid,
    .getpid = ::getpid,
    .clock_gettime = ::clock_gettime,
    .sigaction = ::sigaction,
    .sigprocmask = ::sigprocmask,
    .raise = ::raise,
};
SystemCalls system_calls = kRealSystemCalls;

}  // namespace output_system
