// The system calls that the output file's operations on POSIX systems
// (output_system-posix.cc) and the interrupts' handling (interrupts-posix.cc)
// make, each reached through this table rather than directly, so that a
// test can take a capability away: replace one
// entry with a call that fails as a file system without it does (EINVAL for
// a rename flag, EPERM for a hard link, EOPNOTSUPP for a reservation), or
// that fails only the k-th time or only for some names, and see the
// operations fall back as they would there. The table starts as the
// system's own calls; nothing but a test changes it. The model is SQLite's
// aSyscall[] in os_unix.c.
//
// An entry is a plain pointer in a plain global: reading it is safe in a
// signal handler, which calls through it too. An entry is replaced only
// from the thread that runs the operations, never while they run.
//
// The extended attribute calls are in Linux's form. On macOS their entries
// call the system's with the position and options at 0; where the system
// has none, they fail with ENOTSUP, as on a file system without them.
// Calls that only some systems have are here where the build found them
// (posix_features.h).
#ifndef CCDMORPH_SYSTEM_CALLS_H
#define CCDMORPH_SYSTEM_CALLS_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

#include "posix_features.h"

namespace output_system {

struct SystemCalls {
  int (*open)(const char *path, int flags, ...);
  int (*openat)(int dir, const char *path, int flags, ...);
  int (*fstat)(int fd, struct stat *st);
  int (*fstatat)(int dir, const char *path, struct stat *st, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buf, std::size_t size);
  ssize_t (*write)(int fd, const void *buf, std::size_t size);
  ssize_t (*readlink)(const char *path, char *buf, std::size_t size);
  char *(*realpath)(const char *path, char *resolved);
  int (*fcntl)(int fd, int command, ...);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*linkat)(int from_dir, const char *from, int to_dir, const char *to, int flags);
  int (*unlinkat)(int dir, const char *path, int flags);
  int (*renameat)(int from_dir, const char *from, int to_dir, const char *to);
#if CCDMORPH_HAVE_RENAMEAT2
  int (*renameat2)(int from_dir, const char *from, int to_dir, const char *to,
                   unsigned flags);
#endif
#if CCDMORPH_HAVE_RENAMEATX_NP
  int (*renameatx_np)(int from_dir, const char *from, int to_dir, const char *to,
                      unsigned flags);
#endif
#if CCDMORPH_HAVE_FALLOCATE
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
#endif
#if CCDMORPH_HAVE_STATX_MOUNT_ROOT
  int (*statx)(int dir, const char *path, int flags, unsigned mask, struct statx *x);
#endif
#if CCDMORPH_HAVE_NAME_TO_HANDLE_AT
  int (*name_to_handle_at)(int dir, const char *path, struct file_handle *handle,
                           int *mount, int flags);
#endif
  int (*fstatvfs)(int fd, struct statvfs *st);
  int (*getrlimit)(int resource, struct rlimit *limit);
  DIR *(*fdopendir)(int fd);
  struct dirent *(*readdir)(DIR *dir);
  int (*closedir)(DIR *dir);
  ssize_t (*flistxattr)(int fd, char *names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char *name, void *value, std::size_t size);
  int (*fsetxattr)(int fd, const char *name, const void *value, std::size_t size,
                   int flags);
  int (*fremovexattr)(int fd, const char *name);
  uid_t (*geteuid)();
  pid_t (*getpid)();
  int (*clock_gettime)(clockid_t clock, struct timespec *now);
  int (*sigaction)(int number, const struct sigaction *action,
                   struct sigaction *before);
  int (*sigprocmask)(int how, const sigset_t *set, sigset_t *before);
  int (*raise)(int number);
};

// The calls the operations make: the system's own (system_calls.cc),
// unless a test has replaced some.
extern SystemCalls system_calls;
// The system's own calls, as the table starts.
extern const SystemCalls kRealSystemCalls;

}  // namespace output_system

#endif
