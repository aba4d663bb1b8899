// The output file's system operations on POSIX systems: the POSIX calls,
// and where a system has a stronger call of its own, that one, each found by
// the build (posix_features.h; see cmake/posix_features.cmake).
//
// A file found is held by a descriptor that needs no permission (O_PATH on
// Linux; O_EVTONLY on macOS), which keeps the file's numbers to itself, so
// that they cannot pass to a file created after it. Where nothing can hold a
// file, it is known by its change and birth times as well as its numbers. Files are
// placed relative to a descriptor of their directory, so that a directory
// renamed or a link swapped on the way there cannot move a rename elsewhere
// once the target has been checked.
//
// Every system call here goes through the table of system_calls.h, which
// starts as the system's own calls, so that a test can take a capability
// away (hard links, renaming without replacing, reservation, mode and owner
// changes, extended attributes, /proc) with the errno a file system without
// it gives, and walk the fallback that such a system takes. Calling through
// a pointer costs nothing beside the system call itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "output_system.h"
#include "posix_features.h"
#include "system_calls.h"
#include "temporary_name.h"

#if CCDMORPH_XATTR_LINUX || CCDMORPH_XATTR_DARWIN
#include <sys/xattr.h>
#endif

namespace output_system {
namespace {

// The extended attribute calls in Linux's form, whatever the system's.
#if CCDMORPH_XATTR_LINUX
constexpr auto ListXattrNames = ::flistxattr;
constexpr auto GetValue = ::fgetxattr;
constexpr auto SetValue = ::fsetxattr;
constexpr auto RemoveValue = ::fremovexattr;
#elif CCDMORPH_XATTR_DARWIN
// macOS's calls take a position, which only a resource fork has, and
// options.
ssize_t ListXattrNames(int fd, char *buf, std::size_t size) {
  return flistxattr(fd, buf, size, 0);
}
ssize_t GetValue(int fd, const char *name, void *buf, std::size_t size) {
  return fgetxattr(fd, name, buf, size, 0, 0);
}
int SetValue(int fd, const char *name, const void *value, std::size_t size, int flags) {
  return fsetxattr(fd, name, value, size, 0, flags);
}
int RemoveValue(int fd, const char *name) { return fremovexattr(fd, name, 0); }
#else
// A system without them answers as a file system without them does.
ssize_t ListXattrNames(int, char *, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
ssize_t GetValue(int, const char *, void *, std::size_t) {
  errno = ENOTSUP;
  return -1;
}
int SetValue(int, const char *, const void *, std::size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int RemoveValue(int, const char *) {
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
    .flistxattr = ListXattrNames,
    .fgetxattr = GetValue,
    .fsetxattr = SetValue,
    .fremovexattr = RemoveValue,
    .geteuid = ::geteuid,
    .getpid = ::getpid,
    .clock_gettime = ::clock_gettime,
    .sigaction = ::sigaction,
    .sigprocmask = ::sigprocmask,
    .raise = ::raise,
};
SystemCalls system_calls = kRealSystemCalls;

}  // namespace output_system

struct output_system::File {
  int fd = -1;
  struct stat st {};
  // What writing the file may take from it and KeepIdentity gives back:
  // its mode, and its file capability (security.capability), if it has one.
  mode_t mode = 0;
  bool capable = false;
  std::string capability;
  bool mount_root = false;  // mounted over its name
};

struct output_system::Place {
  int dir = -1;      // AT_FDCWD for a place known by its path only
  std::string name;  // the file's name in `dir`
  std::string temp;  // the temporary file in `dir`, while there is one
  int unnamed = -1;  // the new file without a name, until it has one
  const output_system::File *owned = nullptr;  // the run's own file under
                                              // `name` (Own)
};

struct output_system::Memory {
  std::FILE *stream = nullptr;
  char *bytes = nullptr;  // open_memstream's, valid after a flush
  std::size_t size = 0;
};

namespace output_system {
namespace {

#if CCDMORPH_HAVE_O_PATH
constexpr int kHoldFlags = O_PATH;
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY;
#elif CCDMORPH_HAVE_O_EVTONLY
// O_NONBLOCK: a FIFO opened to be held must not wait for a writer.
constexpr int kHoldFlags = O_EVTONLY | O_NONBLOCK | O_NOCTTY;
#else
constexpr int kHoldFlags = -1;  // nothing holds a file
#endif
constexpr bool kHolds = kHoldFlags != -1;

#if !CCDMORPH_HAVE_O_PATH && CCDMORPH_HAVE_O_SEARCH
constexpr int kDirectoryFlags = O_SEARCH | O_DIRECTORY;
#elif !CCDMORPH_HAVE_O_PATH
// A directory that may be searched but not read cannot be opened here.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;
#endif

#if CCDMORPH_HAVE_ST_CTIMESPEC
const struct timespec &ChangeTime(const struct stat &st) { return st.st_ctimespec; }
#else
const struct timespec &ChangeTime(const struct stat &st) { return st.st_ctim; }
#endif
#if CCDMORPH_HAVE_ST_BIRTHTIMESPEC
const struct timespec &BirthTime(const struct stat &st) { return st.st_birthtimespec; }
#elif CCDMORPH_HAVE_ST_BIRTHTIM
const struct timespec &BirthTime(const struct stat &st) { return st.st_birthtim; }
#else
const struct timespec &BirthTime(const struct stat &) {
  static const struct timespec unknown{};
  return unknown;
}
#endif

bool SameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `now` is the file `found`, seen earlier. An open descriptor keeps
// its file's numbers to itself; a file that was only seen may have been
// deleted since and its numbers given to a new file, which was born, or at
// least changed, later.
bool SameFile(const struct stat &now, const File &found) {
  const struct stat &then = found.st;
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         (found.fd >= 0 || (SameTime(ChangeTime(now), ChangeTime(then)) &&
                            SameTime(BirthTime(now), BirthTime(then))));
}

// "No such file": the only failures that say a name is free.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

enum class Seen { kNothing, kFile, kLink, kUnknown };

// Looks at `name` and holds what it finds; with `follow` false a link is
// not followed but seen (kLink). A file that this user may not open to hold
// is seen only.
Seen Hold(const std::string &name, bool follow, FilePtr *file) {
  FilePtr f(new File);
  if (kHolds)
    f->fd = system_calls.open(name.c_str(),
                              kHoldFlags | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (f->fd >= 0) {
    if (system_calls.fstat(f->fd, &f->st) != 0) return Seen::kUnknown;
  } else {
    // O_NOFOLLOW: Linux's O_PATH opens the link itself, other systems
    // refuse it with ELOOP.
    if (kHolds && !follow && errno == ELOOP) return Seen::kLink;
    if (kHolds && errno != EACCES && errno != EPERM)
      return Absent(errno) ? Seen::kNothing : Seen::kUnknown;
    if (system_calls.fstatat(AT_FDCWD, name.c_str(), &f->st,
                             follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Absent(errno) ? Seen::kNothing : Seen::kUnknown;
  }
  if (S_ISLNK(f->st.st_mode)) return Seen::kLink;
  *file = std::move(f);
  return Seen::kFile;
}

// "a/b/c" is "c" in "a/b"; "c" is "c" in "."; "/c" is "c" in "/". A name
// ending in "/" has no last component, and so no file of its own.
bool Split(const std::string &path, std::string *dir, std::string *base) {
  std::size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
  return !base->empty();
}

// The place of the file at `path`. Where its directory cannot be opened,
// *place is the file known by its path only (see Locate), if `by_path`.
Result OpenPlace(const std::string &path, bool by_path, PlacePtr *place) {
  PlacePtr p(new Place);
  std::string dir;
  if (!Split(path, &dir, &p->name)) return Result::kFailed;
  p->dir = system_calls.open(dir.c_str(), kDirectoryFlags | O_CLOEXEC);
  if (p->dir >= 0) {
    *place = std::move(p);
    return Result::kDone;
  }
  Result result = errno == EACCES ? Result::kRefused : Result::kFailed;
  if (by_path) {
    p->dir = AT_FDCWD;
    p->name = path;
    *place = std::move(p);
  }
  return result;
}

// The target of the symbolic link `path`, whose length lstat gave as
// `length` (0: not known). False when it cannot be read or is empty.
bool ReadLink(const std::string &path, off_t length, std::string *target) {
  std::string buf(length > 0 ? static_cast<std::size_t>(length) + 1 : 256, '\0');
  for (;;) {
    ssize_t n = system_calls.readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(n);
      *target = buf;
      return !target->empty();
    }
    buf.resize(buf.size() * 2);  // the link grew since it was measured
  }
}

// The system's answer to "where is this open file?": the path of what the
// descriptor reached, links resolved. False where it cannot say.
bool PathOf(int fd, std::string *path) {
#if CCDMORPH_HAVE_F_GETPATH
  char buf[MAXPATHLEN];
  if (system_calls.fcntl(fd, F_GETPATH, buf) == -1) return false;
  *path = buf;
#else
  if (!ReadLink("/proc/self/fd/" + std::to_string(fd), 0, path)) return false;
#endif
  return !path->empty() && (*path)[0] == '/';  // not "pipe:[...]"
}

// Where the system cannot say where an open file lives: the file that
// opening `name` reaches, with the symbolic links in its last component
// followed here as the system follows them, up to a limit of 40. The
// answer is checked against the open file (StillThere) before it is used.
bool FollowLinks(const std::string &name, std::string *path) {
  *path = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (system_calls.fstatat(AT_FDCWD, path->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Absent(errno);
    if (!S_ISLNK(st.st_mode)) return true;
    std::string target;
    if (!ReadLink(*path, st.st_size, &target)) return false;
    if (target[0] != '/') {
      std::string dir, base;
      Split(*path, &dir, &base);
      target = dir + "/" + target;
    }
    *path = target;
  }
  errno = ELOOP;
  return false;
}

// Where `file`, which opening `name` reached, lives: its path.
bool WhereItLives(const File &file, const std::string &name, std::string *path) {
  return PathOf(file.fd, path) || FollowLinks(name, path);
}

// The place where `file`, which opening `name` reached, lives (see Locate).
Result OpenPlaceOf(const File &file, const std::string &name, bool by_path,
                   PlacePtr *place) {
  std::string path;
  if (!WhereItLives(file, name, &path)) return Result::kFailed;
  return OpenPlace(path, by_path, place);
}

#ifdef ENOATTR
constexpr int kNoAttribute = ENOATTR;
#else
constexpr int kNoAttribute = ENODATA;
#endif

// Reads into *out what `call` (a listing or a value of a descriptor's
// extended attributes) gives, growing the buffer while it is too small.
// Most files have no extended attributes, so one call answers.
template <typename Call>
bool ReadAll(Call call, std::string *out) {
  out->resize(256);
  for (;;) {
    ssize_t n = call(out->data(), out->size());
    if (n >= 0) {
      out->resize(n);
      return true;
    }
    if (errno != ERANGE) return false;
    n = call(nullptr, 0);  // how much there is now
    if (n < 0) return false;
    out->resize(n + 256);
  }
}

// The names of the extended attributes of `fd` that this user may see: the
// system leaves out those it may not (Linux: trusted.* for all but root),
// which are not this user's to keep. None on a file system without them.
bool ListAttributes(int fd, std::string *names) {
  if (ReadAll([fd](char *buf, std::size_t size) {
        return system_calls.flistxattr(fd, buf, size);
      }, names))
    return true;
  names->clear();
  return errno == ENOTSUP;
}

enum class Value { kRead, kNone, kRefused, kFailed };
Value ReadAttribute(int fd, const char *name, std::string *value) {
  if (ReadAll([fd, name](char *buf, std::size_t size) {
        return system_calls.fgetxattr(fd, name, buf, size);
      }, value))
    return Value::kRead;
  if (errno == kNoAttribute) return Value::kNone;
  return errno == EACCES || errno == EPERM ? Value::kRefused : Value::kFailed;
}

// Whether the NUL-separated list `names` holds `name`.
bool Named(const std::string &names, const char *name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1)
    if (std::strcmp(&names[at], name) == 0) return true;
  return false;
}

Result Refusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP ? Result::kRefused
                                                               : Result::kFailed;
}

// Gives `to` the extended attributes of `from` (user attributes, POSIX ACLs,
// security labels), and takes away those it got from its directory (a
// default ACL) that `from` has not. A value already equal is left alone, so
// that an attribute this user may not set (a security label) stops a rename
// only when it would change.
Result CopyAttributes(int from, int to) {
  std::string theirs, mine;
  if (!ListAttributes(from, &theirs) || !ListAttributes(to, &mine))
    return Result::kFailed;
  std::string value, current;
  for (std::size_t at = 0; at < theirs.size(); at += std::strlen(&theirs[at]) + 1) {
    const char *name = &theirs[at];
    switch (ReadAttribute(from, name, &value)) {
      case Value::kRead: break;
      case Value::kNone: continue;  // removed since it was listed
      case Value::kRefused: return Result::kRefused;
      case Value::kFailed: return Result::kFailed;
    }
    Value now = Named(mine, name) ? ReadAttribute(to, name, &current) : Value::kNone;
    if (now == Value::kRead && current == value) continue;
    if (now == Value::kFailed) return Result::kFailed;
    if (system_calls.fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return Refusal(errno);
  }
  for (std::size_t at = 0; at < mine.size(); at += std::strlen(&mine[at]) + 1) {
    const char *name = &mine[at];
    if (!Named(theirs, name) && system_calls.fremovexattr(to, name) != 0 &&
        errno != kNoAttribute)
      return Refusal(errno);
  }
  return Result::kDone;
}

// The errors of a file system that cannot hold what was asked of the
// file (FAT: no owner, no mode bits; a FUSE server without the call).
bool Unsupported(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// The errors of a file system without hard links.
bool NoHardLinks(int error) { return error == EPERM || Unsupported(error); }

// The place's directory opened to be read or flushed: the held one may be
// one that can only be searched.
int OpenToRead(const Place &place) {
  return system_calls.openat(place.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Where the file system can neither refuse to replace nor link (FAT and
// exFAT through FUSE): the name is looked at just before a plain rename.
// What appears at it between the look and the rename is replaced; that gap
// is the call's own, a few microseconds.
bool LookThenRename(int dir, const char *from, const char *to) {
  struct stat st;
  if (system_calls.fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && system_calls.renameat(dir, from, dir, to) == 0;
}

// Renames `from` to `to` in `dir` unless `to` is taken: a second name for
// the file, which the system refuses where the name is taken, then the
// first name removed. Only where the file system has no hard links either
// is the plain rename left.
bool LinkThenUnlink(int dir, const char *from, const char *to) {
  if (system_calls.linkat(dir, from, dir, to, 0) != 0)
    return NoHardLinks(errno) && LookThenRename(dir, from, to);
  if (system_calls.unlinkat(dir, from, 0) == 0) return true;
  // The file must not stay under two names: the new one goes again, if it
  // is still this file.
  struct stat a, b;
  if (system_calls.fstatat(dir, from, &a, AT_SYMLINK_NOFOLLOW) == 0 &&
      system_calls.fstatat(dir, to, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    system_calls.unlinkat(dir, to, 0);
  return false;
}

bool RenameNoReplace(int dir, const char *from, const char *to) {
  // A file system that cannot promise not to replace refuses the flag.
#if CCDMORPH_HAVE_RENAMEAT2
  if (system_calls.renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#elif CCDMORPH_HAVE_RENAMEATX_NP
  if (system_calls.renameatx_np(dir, from, dir, to, RENAME_EXCL) == 0) return true;
  if (errno != ENOTSUP && errno != EINVAL) return false;
#endif
  return LinkThenUnlink(dir, from, to);
}

// Linux takes a file capability away on any write to the file.
constexpr char kCapability[] = "security.capability";

// Learns the file capability of the open `file`, to be given back after it
// is written. None on a file system without extended attributes.
bool LearnCapability(File *file) {
  switch (ReadAttribute(file->fd, kCapability, &file->capability)) {
    case Value::kRead: file->capable = true; return true;
    case Value::kNone: return true;
    case Value::kRefused:
    case Value::kFailed: break;
  }
  return errno == ENOTSUP;
}

// Linux's protections of files in shared directories are the kernel's own:
// elsewhere there are none to apply.
#ifdef __linux__
constexpr bool kLinux = true;
#else
constexpr bool kLinux = false;
#endif

// Whether /proc is there to ask (a chroot or a container may lack it).
bool ProcMounted() {
  struct stat st;
  return system_calls.fstatat(AT_FDCWD, "/proc/self", &st, 0) == 0;
}

// Linux's setting `name` (/proc/sys/fs/NAME), -1 where it cannot be read.
// Absent: 0 where /proc is there (a kernel without the setting), but the
// strictest, 2, where /proc is not mounted, since the kernel then applies
// a setting nobody can see; 0 on other systems.
int Setting(const char *name) {
  int fd = system_calls.open((std::string("/proc/sys/fs/") + name).c_str(),
                             O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return kLinux && !ProcMounted() ? 2 : 0;
  if (fd < 0) return -1;
  char digit = 0;
  ssize_t n = system_calls.read(fd, &digit, 1);
  system_calls.close(fd);
  return n == 1 && digit >= '0' && digit <= '9' ? digit - '0' : -1;
}

// Linux refuses a creating open of an existing regular file or FIFO in a
// sticky directory that others may write, unless the file is the opener's
// or the directory owner's (fs.protected_regular, fs.protected_fifos: 1 for
// a directory any user may write, 2 for one its group may write as well).
// The open for writing does not create, so that a file gone in the meantime
// is never made anew, empty; the rule is applied here instead, to the file
// found and the directory it lives in, with the system's setting.
Result Protection(const std::string &name, const File &found) {
  const struct stat &st = found.st;
  bool fifo = S_ISFIFO(st.st_mode);
  if ((!fifo && !S_ISREG(st.st_mode)) || st.st_uid == system_calls.geteuid())
    return Result::kDone;
  PlacePtr place;
  struct stat dir;
  if (OpenPlaceOf(found, name, false, &place) != Result::kDone ||
      system_calls.fstat(place->dir, &dir) != 0)
    return Result::kFailed;
  if (!(dir.st_mode & S_ISVTX) || dir.st_uid == st.st_uid ||
      !(dir.st_mode & (S_IWOTH | S_IWGRP)))
    return Result::kDone;
  int level = Setting(fifo ? "protected_fifos" : "protected_regular");
  if (level < 0) return Result::kFailed;
  bool refused = (level >= 1 && (dir.st_mode & S_IWOTH)) ||
                 (level >= 2 && (dir.st_mode & S_IWGRP));
  return refused ? Result::kRefused : Result::kDone;
}

FilePtr OpenToWrite(const std::string &name, int flags) {
  FilePtr f(new File);
  f->fd = system_calls.open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags,
                            0666);
  if (f->fd < 0 || system_calls.fstat(f->fd, &f->st) != 0) return nullptr;
  f->mode = f->st.st_mode & 07777;
  return f;
}

// The asynchronous signals that interrupt a run, each ending it by its
// default action: those of POSIX, and those of the system's own that it
// has. SIGPOLL is the System V name of SIGIO, which ends the process where
// it has that name; BSD systems, macOS among them, ignore SIGIO by default.
constexpr int kInterrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls `act` with each interrupting signal, the real-time ones among
// them (those the C library leaves to a program), until it returns false.
template <typename Act>
bool EachInterrupt(Act act) {
  for (int number : kInterrupts)
    if (!act(number)) return false;
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    if (!act(number)) return false;
#endif
  return true;
}

// The temporary file that the handler removes: its directory and name,
// recorded with interrupts held (so that the handler never sees half a
// record) and armed once the file exists, and the place that made it, which
// alone disarms it.
struct Doomed {
  volatile sig_atomic_t armed = 0;
  const Place *owner = nullptr;
  int dir = -1;
  char name[64] = {};
};
Doomed doomed;

// Forgets the temporary file as `place`'s, if it is.
void Disarm(const Place &place) {
  if (doomed.owner != &place) return;
  doomed.armed = 0;
  doomed.owner = nullptr;
}

extern "C" void OnInterrupt(int number) {
  // Only what is safe in a signal handler: the name prepared before goes,
  // then the signal is raised again, its default action back (SA_RESETHAND)
  // and not blocked (SA_NODEFER), to end the run as it would have. Reading
  // the table's entries is as safe here as the calls themselves: they are
  // plain pointers, set before any signal is caught.
  if (doomed.armed) system_calls.unlinkat(doomed.dir, doomed.name, 0);
  system_calls.raise(number);
}

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  EachInterrupt([&set](int number) { return sigaddset(&set, number) == 0; });
  return set;
}

// Catches the interrupts, once. A signal ignored when the program started
// (nohup, a background job of a shell) stays ignored.
bool CatchInterrupts() {
  static bool caught = false;
  if (caught) return true;
  sigset_t all = Interrupts();
  caught = EachInterrupt([&all](int number) {
    struct sigaction action {}, before;
    action.sa_handler = OnInterrupt;
    action.sa_mask = all;  // no second handler while one runs
    sigdelset(&action.sa_mask, number);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    return system_calls.sigaction(number, &action, &before) == 0 &&
           (before.sa_handler != SIG_IGN ||
            system_calls.sigaction(number, &before, nullptr) == 0);
  });
  return caught;
}

// Waits until what `fd` holds is on the disk. fsync on macOS leaves the
// data in the drive's cache; F_FULLFSYNC has the drive write it, where the
// file system passes the request on.
bool FlushDescriptor(int fd) {
#if CCDMORPH_HAVE_F_FULLFSYNC
  if (system_calls.fcntl(fd, F_FULLFSYNC) != -1) return true;
#endif
  return system_calls.fsync(fd) == 0;
}

// Where a sequence of temporary names starts: it keeps runs apart.
std::uint64_t TemporarySeed() {
  struct timespec now;
  system_calls.clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(now.tv_sec) << 30 ^
         static_cast<std::uint64_t>(system_calls.getpid()) << 40;
}

int holds = 0;
sigset_t unheld;  // the mask before the first hold

}  // namespace

void Release(File *file) {
  if (file && file->fd >= 0) system_calls.close(file->fd);
  delete file;
}

void Release(Place *place) {
  if (!place) return;
  Disarm(*place);  // never a closed directory
  if (place->unnamed >= 0) system_calls.close(place->unnamed);
  if (place->dir >= 0) system_calls.close(place->dir);
  delete place;
}

void Release(Memory *memory) {
  if (memory && memory->stream) std::fclose(memory->stream);
  if (memory) std::free(memory->bytes);
  delete memory;
}

Found Look(const std::string &name, FilePtr *file) {
  // The name itself first, and through a link only if it is one, so that a
  // link whose file does not exist is known for one.
  switch (Hold(name, false, file)) {
    case Seen::kNothing: return Found::kNothing;
    case Seen::kFile: return Found::kFile;
    case Seen::kLink: break;
    case Seen::kUnknown: return Found::kUnknown;
  }
  switch (Hold(name, true, file)) {
    case Seen::kNothing: return Found::kLinkToNothing;
    case Seen::kFile: return Found::kFile;
    case Seen::kLink:
    case Seen::kUnknown: break;
  }
  return Found::kUnknown;
}

Facts FactsOf(const File &file) {
  Facts facts;
  facts.id.volume = static_cast<std::uint64_t>(file.st.st_dev);
  facts.id.file = static_cast<std::uint64_t>(file.st.st_ino);
  facts.identified = true;
  facts.regular = S_ISREG(file.st.st_mode);
  facts.links = static_cast<std::uint64_t>(file.st.st_nlink);
  facts.size = static_cast<std::uint64_t>(file.st.st_size);
  facts.mine = file.st.st_uid == system_calls.geteuid();
  facts.directory = S_ISDIR(file.st.st_mode);
  facts.mount_root = file.mount_root;
  return facts;
}

bool Same(const File &now, const File &found) { return SameFile(now.st, found); }

// The ID of the mount that holds the file open as `fd`: from
// name_to_handle_at (Linux from 2.6.39), which needs no room for the
// handle itself (it says EOVERFLOW, and gives the ID all the same); where
// the file system makes no handles (an overlay), from the kernel's account
// of the descriptor in /proc (from 3.15). False where neither can say.
bool MountOf(int fd, int *mount) {
#if CCDMORPH_HAVE_NAME_TO_HANDLE_AT
  struct file_handle handle {};
  if (system_calls.name_to_handle_at(fd, "", &handle, mount, AT_EMPTY_PATH) == 0 ||
      errno == EOVERFLOW)
    return true;
#endif
  int info = system_calls.open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(),
                               O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char buf[512];
  ssize_t n = system_calls.read(info, buf, sizeof buf - 1);
  system_calls.close(info);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char *line = std::strstr(buf, "mnt_id:");
  return line && std::sscanf(line, "mnt_id: %d", mount) == 1;
}

// Learns whether the open `file`, which opening `name` reached, is mounted
// over its name (a bind mount, as containers make them): a rename over it
// would fail (EBUSY) after all the work. The kernel says so itself from
// 5.8 (statx); before, the file's mount is another than its folder's.
// Where neither can say, the rename finds out.
void LearnMount(File *file, const std::string &name) {
#if CCDMORPH_HAVE_STATX_MOUNT_ROOT
  struct statx x;
  if (system_calls.statx(file->fd, "", AT_EMPTY_PATH, 0, &x) == 0 &&
      (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
    file->mount_root = x.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    return;
  }
#endif
  PlacePtr place;
  int mount = 0, folder = 0;
  if (MountOf(file->fd, &mount) && OpenPlaceOf(*file, name, false, &place) == Result::kDone &&
      MountOf(place->dir, &folder))
    file->mount_root = mount != folder;
}

FilePtr OpenForWriting(const std::string &name, const File &found) {
  if (Protection(name, found) != Result::kDone) return nullptr;
  FilePtr f = OpenToWrite(name, 0);
  if (f && S_ISREG(f->st.st_mode) && !LearnCapability(f.get())) return nullptr;
  if (f && S_ISREG(f->st.st_mode)) LearnMount(f.get(), name);
  return f;
}

// O_NONBLOCK: a FIFO that appeared at the link's target must not hold the
// run, with its interrupts held, until a reader comes; without one the open
// fails (ENXIO). On a regular file the flag changes nothing.
FilePtr OpenCreating(const std::string &name) {
  return OpenToWrite(name, O_CREAT | O_NONBLOCK);
}

PlacePtr PlaceOfName(const std::string &name) {
  PlacePtr place;
  OpenPlace(name, false, &place);
  return place;
}

Result Locate(const File &file, const std::string &name, PlacePtr *place) {
  return OpenPlaceOf(file, name, true, place);
}

bool StillThere(const Place &place, const File &file) {
  struct stat there;
  return system_calls.fstatat(place.dir, place.name.c_str(), &there,
                              AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(there, file);
}

Created CreateTemporary(Place &place, Access access, FilePtr *file) {
  if (!CatchInterrupts() || doomed.owner || place.dir == AT_FDCWD)
    return Created::kFailed;
  TemporaryNames names(TemporarySeed());
  for (std::string name; names.Next(&name);) {
    if (name.size() >= sizeof doomed.name) return Created::kFailed;
    doomed.dir = place.dir;
    name.copy(doomed.name, name.size());
    doomed.name[name.size()] = '\0';
    // O_EXCL | O_NOFOLLOW never opens a file that is already there.
    FilePtr f(new File);
    f->fd = system_calls.openat(place.dir, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   access == Access::kAsNew ? 0666 : 0600);
    if (f->fd < 0 && errno == EEXIST) continue;
    if (f->fd < 0)
      return errno == EACCES || errno == EPERM || errno == EROFS ? Created::kRefused
                                                                 : Created::kFailed;
    place.temp = name;
    doomed.owner = &place;
    doomed.armed = 1;
    *file = std::move(f);
    return Created::kDone;
  }
  return Created::kFailed;
}

Created CreateUnnamed(Place &place, FilePtr *file) {
#if CCDMORPH_HAVE_O_TMPFILE
  // Never O_EXCL, which would forbid ever linking it. The place keeps a
  // second descriptor, by which it is named after its own is closed.
  FilePtr f(new File);
  f->fd = system_calls.openat(place.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (f->fd < 0) {
    // A file system without them (FUSE, NFS; EISDIR from a kernel that
    // does not know the flag); and a directory this user may not write.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ||
                   errno == EACCES || errno == EPERM || errno == EROFS
               ? Created::kRefused
               : Created::kFailed;
  }
  place.unnamed = system_calls.fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (place.unnamed < 0 || system_calls.fstat(f->fd, &f->st) != 0) return Created::kFailed;
  *file = std::move(f);
  return Created::kDone;
#else
  (void)place;
  (void)file;
  return Created::kRefused;
#endif
}

Result AttributesBeside(const File &file, const File &fresh) {
  std::string theirs, mine;
  if (!ListAttributes(file.fd, &theirs) || !ListAttributes(fresh.fd, &mine))
    return Result::kFailed;
  for (std::size_t at = 0; at < theirs.size(); at += std::strlen(&theirs[at]) + 1)
    if (!Named(mine, &theirs[at])) return Result::kRefused;
  return Result::kDone;
}

void Own(Place &place, const File &file) { place.owned = &file; }

Result TakeIdentity(const Place &, File &temp, const File &old) {
  if (system_calls.fstat(temp.fd, &temp.st) != 0) return Result::kFailed;
  if ((temp.st.st_uid != old.st.st_uid || temp.st.st_gid != old.st.st_gid) &&
      system_calls.fchown(temp.fd, old.st.st_uid, old.st.st_gid) != 0)
    return errno == EPERM || errno == EINVAL || Unsupported(errno) ? Result::kRefused
                                                                   : Result::kFailed;
  Result attributes = CopyAttributes(old.fd, temp.fd);
  if (attributes != Result::kDone) return attributes;
  temp.mode = old.mode;
  temp.capable = old.capable;
  temp.capability = old.capability;
  // Last: fchown clears the set-user-ID and set-group-ID bits, and an ACL
  // set above carries permission bits of its own.
  if (system_calls.fchmod(temp.fd, old.mode) == 0) return Result::kDone;
  // A mode that the file system cannot hold is no identity to keep: what
  // the new file has decides. The same as the old one's (every file there
  // has it): a replacement as any other; else it is rewritten in place.
  // (EPERM too: the temporary is this user's own.)
  if (!Unsupported(errno) && errno != EPERM) return Result::kFailed;
  struct stat now;
  if (system_calls.fstat(temp.fd, &now) != 0) return Result::kFailed;
  return (now.st_mode & 07777) == old.mode ? Result::kDone : Result::kRefused;
}

Result KeepIdentity(File &file) {
  if ((file.mode & (S_ISUID | S_ISGID)) && system_calls.fchmod(file.fd, file.mode) != 0)
    return Refusal(errno);
  if (file.capable &&
      system_calls.fsetxattr(file.fd, kCapability, file.capability.data(),
                             file.capability.size(), 0) != 0)
    return Refusal(errno);
  return Result::kDone;
}

Result Reserve(File &file, std::uint64_t size) {
  // Never posix_fallocate, which would lengthen a shorter old file before
  // its contents are written.
#if CCDMORPH_HAVE_FALLOCATE
  // KEEP_SIZE: a longer old file keeps its length until it is cut.
  if (system_calls.fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0,
                             static_cast<off_t>(size)) == 0)
    return Result::kDone;
  return errno == EOPNOTSUPP || errno == ENOSYS ? Result::kRefused : Result::kFailed;
#elif CCDMORPH_HAVE_F_PREALLOCATE
  // Room past the blocks the file has, its length unchanged; all or none.
  fstore_t room{};
  room.fst_flags = F_ALLOCATEALL;
  room.fst_posmode = F_PEOFPOSMODE;
  room.fst_length = static_cast<off_t>(size);
  if (system_calls.fcntl(file.fd, F_PREALLOCATE, &room) != -1) return Result::kDone;
  return errno == ENOTSUP || errno == EINVAL ? Result::kRefused : Result::kFailed;
#else
  (void)file;
  (void)size;
  return Result::kRefused;
#endif
}

bool HasRoom(const File &file, std::uint64_t size) {
  struct statvfs fs;
  if (system_calls.fstatvfs(file.fd, &fs) != 0 || fs.f_frsize == 0) return false;
  // The blocks the new contents take beyond those the file has; root may
  // use the blocks kept back for it.
  std::uint64_t block = fs.f_frsize;
  std::uint64_t need = (size + block - 1) / block * block;
  std::uint64_t have = static_cast<std::uint64_t>(file.st.st_blocks) * 512;
  std::uint64_t free = (system_calls.geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * block;
  return need <= have || need - have <= free;
}

bool WithinSizeLimit(std::uint64_t size) {
  struct rlimit limit;
  if (system_calls.getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || size <= limit.rlim_cur;
}

bool Resolve(const std::string &name, std::vector<std::string> *path) {
  // The kernel's own answer for the file the name opens, where it gives
  // one; else the C library's, which reads each link on the way.
  std::string full;
  int fd = kHolds ? system_calls.open(name.c_str(), kHoldFlags | O_CLOEXEC) : -1;
  bool known = fd >= 0 && PathOf(fd, &full);
  if (fd >= 0) system_calls.close(fd);
  if (!known) {
    char *resolved = system_calls.realpath(name.c_str(), nullptr);
    if (!resolved) return false;
    full = resolved;
    std::free(resolved);
  }
  if (full.empty() || full[0] != '/') return false;
  path->assign(1, "/");
  for (std::size_t at = 1; at < full.size();) {
    std::size_t slash = full.find('/', at);
    if (slash == std::string::npos) slash = full.size();
    if (slash > at) path->push_back(full.substr(at, slash - at));
    at = slash + 1;
  }
  return true;
}

bool ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (path.empty()) return false;
  std::string dir = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) dir += (i > 1 ? "/" : "") + path[i];
  int fd = system_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *listing = system_calls.fdopendir(fd);
  if (!listing) {
    system_calls.close(fd);
    return false;
  }
  names->clear();
  errno = 0;
  while (struct dirent *entry = system_calls.readdir(listing)) {
    std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names->push_back(entry_name);
  }
  bool read = errno == 0;
  return system_calls.closedir(listing) == 0 && read;
}

bool WriteAll(File &file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = system_calls.write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CutAt(File &file, std::uint64_t size) {
  return system_calls.ftruncate(file.fd, static_cast<off_t>(size)) == 0;
}

bool FlushToDisk(File &file) { return FlushDescriptor(file.fd); }

bool Close(File &file) {
  // Not retried on EINTR: Linux has closed the descriptor by then.
  int fd = file.fd;
  file.fd = -1;
  return system_calls.close(fd) == 0;
}

MemoryPtr OpenMemory() {
  MemoryPtr memory(new Memory);
  memory->stream = open_memstream(&memory->bytes, &memory->size);
  return memory->stream ? std::move(memory) : nullptr;
}

std::FILE *StreamOf(Memory &memory) { return memory.stream; }

bool Contents(Memory &memory, std::string_view *bytes) {
  if (std::fflush(memory.stream) != 0 || std::ferror(memory.stream)) return false;
  *bytes = std::string_view(memory.bytes, memory.size);
  return true;
}

// Gives the place's unnamed file its name, never over a file: kRefused
// where the system will not.
#if CCDMORPH_HAVE_O_TMPFILE
// The errors of a link that the system or the file system does not make.
bool LinkRefused(int error) {
  return error == ENOENT || error == EPERM || error == EINVAL || NoHardLinks(error);
}
#endif

Result NameUnnamed(Place &place) {
#if CCDMORPH_HAVE_O_TMPFILE
  // Older kernels (Debian 12's 6.1 among them) let only a process with
  // CAP_DAC_READ_SEARCH link a descriptor (ENOENT otherwise); the same file
  // through /proc/self/fd needs nothing but /proc.
  int fd = place.unnamed;
  if (system_calls.linkat(fd, "", place.dir, place.name.c_str(), AT_EMPTY_PATH) != 0) {
    if (!LinkRefused(errno)) return Result::kFailed;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (system_calls.linkat(AT_FDCWD, path.c_str(), place.dir, place.name.c_str(),
                            AT_SYMLINK_FOLLOW) != 0)
      return LinkRefused(errno) ? Result::kRefused : Result::kFailed;
  }
  return Result::kDone;
#else
  (void)place;
  return Result::kRefused;  // never made here (CreateUnnamed)
#endif
}

#if CCDMORPH_HAVE_RENAME_EXCHANGE
// Puts the two names of an exchange back as they were. Should that fail,
// the temporary's name holds a file that the run did not make (another
// program's, or the old file): it stays there, and is no longer the run's
// to remove, by Undo or an interrupt.
void ExchangeBack(Place &place) {
  int dir = place.dir;
  if (system_calls.renameat2(dir, place.temp.c_str(), dir, place.name.c_str(),
                             RENAME_EXCHANGE) == 0)
    return;
  place.temp.clear();
  Disarm(place);
}
#endif

// Renames the temporary over `over` by exchanging the two names, where the
// system can: what comes out under the temporary's name must be `over`,
// else the names go back as they were. kRefused where the file system
// cannot exchange names.
Result Exchange(Place &place, const File &over) {
#if CCDMORPH_HAVE_RENAME_EXCHANGE
  int dir = place.dir;
  const char *temp = place.temp.c_str(), *name = place.name.c_str();
  if (system_calls.renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0)
    return errno == EINVAL || errno == ENOSYS ? Result::kRefused : Result::kFailed;
  // (The rename has just changed the file's change time: a file that was
  // only seen is known by its numbers and its birth.)
  struct stat out;
  if (system_calls.fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) != 0 ||
      out.st_dev != over.st.st_dev || out.st_ino != over.st.st_ino ||
      (over.fd < 0 && !SameTime(BirthTime(out), BirthTime(over.st)))) {
    // Another file came under the name at the last moment: it gets its
    // name back.
    ExchangeBack(place);
    return Result::kFailed;
  }
  // The new name on the disk before the old file goes, so that a power cut
  // finds one of the two under it. Should either fail, the old file gets
  // its name back, and the new one goes with the temporary's.
  if (!FlushDirectory(place) || system_calls.unlinkat(dir, temp, 0) != 0) {
    ExchangeBack(place);
    return Result::kFailed;
  }
  return Result::kDone;
#else
  (void)place;
  (void)over;
  return Result::kRefused;
#endif
}

Result PutInPlace(Place &place, Rename how, const File *over) {
  int dir = place.dir;
  const char *from = place.temp.c_str(), *to = place.name.c_str();
  Result result = Result::kFailed;
  if (place.unnamed >= 0) {
    result = NameUnnamed(place);
    system_calls.close(place.unnamed);
    place.unnamed = -1;
  } else if (how == Rename::kNoReplace) {
    result = RenameNoReplace(dir, from, to) ? Result::kDone : Result::kFailed;
  } else {
    result = over ? Exchange(place, *over) : Result::kRefused;
    if (result == Result::kRefused)
      result = system_calls.renameat(dir, from, dir, to) == 0 ? Result::kDone
                                                              : Result::kFailed;
  }
  if (result != Result::kDone) return result;
  place.temp.clear();
  place.owned = nullptr;  // replaced, if there was one
  Disarm(place);
  return Result::kDone;
}

bool FlushDirectory(const Place &place) {
  int fd = OpenToRead(place);
  if (fd < 0) return false;
  bool flushed = FlushDescriptor(fd) || errno == EINVAL;
  return system_calls.close(fd) == 0 && flushed;
}

void Undo(Place &place) {
  if (!place.temp.empty()) system_calls.unlinkat(place.dir, place.temp.c_str(), 0);
  place.temp.clear();
  Disarm(place);
  if (place.owned && StillThere(place, *place.owned))
    system_calls.unlinkat(place.dir, place.name.c_str(), 0);
  place.owned = nullptr;
}

bool HoldInterrupts() {
  sigset_t set = Interrupts();
  if (holds == 0 && system_calls.sigprocmask(SIG_BLOCK, &set, &unheld) != 0)
    return false;
  ++holds;
  return true;
}

void ReleaseInterrupts() {
  // Cannot fail: the mask is one sigprocmask gave.
  if (holds > 0 && --holds == 0)
    system_calls.sigprocmask(SIG_SETMASK, &unheld, nullptr);
}

}  // namespace output_system
