// The output file's operations on POSIX systems: the POSIX calls, and where
// a system has a stronger call of its own, that one, each found by the
// build (posix_features.h; see cmake/posix_features.cmake). Each operation
// makes its call and says how it ended; the rules decide.
//
// A file found is held by a descriptor that needs no permission (O_PATH on
// Linux; O_EVTONLY on macOS), which keeps the file's numbers to itself, so
// that they cannot pass to a file created after it. Where nothing can hold a
// file, its facts say so, and give its change and birth times.
// Files are placed relative to a descriptor of their directory, so that a
// directory renamed or a link swapped on the way there cannot move a rename
// elsewhere once the target has been checked.
//
// Every system call here goes through the table of system_calls.h, which
// starts as the system's own calls, so that a test can take a capability
// away (hard links, renaming without replacing, reservation, mode and owner
// changes, extended attributes, /proc) with the errno a file system without
// it gives, and see the rules take the way such a system needs. Calling
// through a pointer costs nothing beside the system call itself.
#include <fcntl.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "output_system.h"
#include "posix_features.h"
#include "system_calls.h"

struct output_system::File {
  int fd = -1;  // -1 for a file only seen
  struct stat st {};
  // The user the program ran as when the file was held or opened: whose it
  // is is known of those alone (a file the run makes is its own), so that a
  // look at a name in a place makes one call, and none comes between it and
  // the rename it looks before.
  bool user_known = false;
  uid_t user = 0;
  Mounted mounted = Mounted::kUnknown;
};

struct output_system::Place {
  int dir = -1;        // AT_FDCWD for a place known by its path only
  std::string folder;  // the directory's path, for the user
  int unnamed = -1;    // the new file without a name, until it has one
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

// "No such file": the only failures that say a name is free.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

// The errors of a file system that cannot hold what was asked of the
// file (FAT: no owner, no mode bits; a FUSE server without the call).
bool Unsupported(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// The errors of a file system without hard links.
bool NoHardLinks(int error) { return error == EPERM || Unsupported(error); }

// How a change of a file's identity ended, by the call's result and then
// errno.
Result Changed(int result) {
  if (result == 0) return Result::kDone;
  if (Unsupported(errno)) return Result::kUnsupported;
  return errno == EPERM || errno == EACCES || errno == EINVAL ? Result::kRefused
                                                              : Result::kFailed;
}

// Learns whose the file is: the user the program runs as now.
void Learn(File *file) {
  file->user = system_calls.geteuid();
  file->user_known = true;
}

// Looks at `name` and holds what it finds; with `follow` false a link is
// not followed but seen (kLink). A file that this user may not open to hold
// is seen only.
Found Hold(const std::string &name, bool follow, FilePtr *file) {
  FilePtr f(new File);
  if (kHolds)
    f->fd = system_calls.open(name.c_str(),
                              kHoldFlags | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (f->fd >= 0) {
    if (system_calls.fstat(f->fd, &f->st) != 0) return Found::kUnknown;
  } else {
    // O_NOFOLLOW: Linux's O_PATH opens the link itself, other systems
    // refuse it with ELOOP.
    if (kHolds && !follow && errno == ELOOP) return Found::kLink;
    if (kHolds && errno != EACCES && errno != EPERM)
      return Absent(errno) ? Found::kNothing : Found::kUnknown;
    if (system_calls.fstatat(AT_FDCWD, name.c_str(), &f->st,
                             follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Absent(errno) ? Found::kNothing : Found::kUnknown;
  }
  if (S_ISLNK(f->st.st_mode)) return Found::kLink;
  Learn(f.get());
  *file = std::move(f);
  return Found::kFile;
}

// "a/b/c" is "c" in "a/b"; "c" is "c" in "."; "/c" is "c" in "/". A name
// ending in "/" has no last component, and so no file of its own.
bool Split(const std::string &path, std::string *dir, std::string *base) {
  std::size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
  return !base->empty();
}

// The place of the file at `path`, and its name there. Where its
// directory cannot be opened, *place is the file known by its path only
// (see PlaceOf), if `by_path`.
Result OpenPlace(const std::string &path, bool by_path, PlacePtr *place,
                 std::string *target) {
  PlacePtr p(new Place);
  std::string dir;
  if (!Split(path, &dir, target)) return Result::kFailed;
  p->folder = dir;
  p->dir = system_calls.open(dir.c_str(), kDirectoryFlags | O_CLOEXEC);
  if (p->dir >= 0) {
    *place = std::move(p);
    return Result::kDone;
  }
  Result result = errno == EACCES ? Result::kRefused : Result::kFailed;
  if (by_path) {
    p->dir = AT_FDCWD;
    p->folder.clear();
    *target = path;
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
bool KernelPath(int fd, std::string *path) {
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
// rules check the answer against the open file before they use it.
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

// The place where `file`, which opening `name` reached, lives (see
// PlaceOf): the kernel says where, else the links of the name are followed.
Result OpenPlaceOf(const File &file, const std::string &name, bool by_path,
                   PlacePtr *place, std::string *target) {
  std::string path;
  if (!KernelPath(file.fd, &path) && !FollowLinks(name, &path)) return Result::kFailed;
  return OpenPlace(path, by_path, place, target);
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

// The place's directory opened to be read or flushed: the held one may be
// one that can only be searched.
int OpenToRead(const Place &place) {
  return system_calls.openat(place.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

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

// An absolute path as its components: the root ("/"), then each name.
std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> parts(1, "/");
  for (std::size_t at = 1; at < path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// A path as /proc/self/mountinfo writes it: a blank, a tab, a line end and
// a backslash as octal escapes ("\040").
std::string Unescaped(const std::string &field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The mount `id` as the kernel lists it in /proc/self/mountinfo: the path
// of its root inside its file system (a bind mount of a folder shows the
// folder's), and its mount point. False where that cannot be read (no
// /proc, as in some containers).
bool MountInfo(int id, std::string *root, std::string *point) {
  int fd = system_calls.open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = system_calls.read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  system_calls.close(fd);
  if (n < 0) return false;
  // "36 35 98:0 /mnt1 /mnt/parent rw,noatime ...": the ID, the parent's,
  // the device, the root, the mount point.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t fields[5], from = 0;
    int found = 0;
    for (; found < 5; ++found) {
      std::size_t blank = line.find(' ', from);
      if (blank == std::string::npos) break;
      fields[found] = blank;
      from = blank + 1;
    }
    if (found < 5 || std::to_string(id) != line.substr(0, fields[0])) continue;
    *root = Unescaped(line.substr(fields[2] + 1, fields[3] - fields[2] - 1));
    *point = Unescaped(line.substr(fields[3] + 1, fields[4] - fields[3] - 1));
    return !root->empty() && (*root)[0] == '/' && !point->empty() && (*point)[0] == '/';
  }
  return false;
}

// Learns whether the open `file`, which opening `name` reached, is mounted
// over its name (a bind mount, as containers make them): a rename over it
// would fail (EBUSY) after all the work. The kernel says so itself from
// 5.8 (statx); before, the file's mount is another than its folder's.
// Where neither can say, it is not known.
Mounted MountedOver(const File &file, const std::string &name) {
#if CCDMORPH_HAVE_STATX_MOUNT_ROOT
  struct statx x;
  if (system_calls.statx(file.fd, "", AT_EMPTY_PATH, 0, &x) == 0 &&
      (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return x.stx_attributes & STATX_ATTR_MOUNT_ROOT ? Mounted::kYes : Mounted::kNo;
#endif
  PlacePtr place;
  std::string target;
  int mount = 0, folder = 0;
  if (MountOf(file.fd, &mount) &&
      OpenPlaceOf(file, name, false, &place, &target) == Result::kDone &&
      MountOf(place->dir, &folder))
    return mount != folder ? Mounted::kYes : Mounted::kNo;
  return Mounted::kUnknown;
}

// Opens `name` for writing with the further `flags`: refused (kRefused)
// as the system refuses this user, else failed.
Result OpenToWrite(const std::string &name, int flags, FilePtr *file) {
  FilePtr f(new File);
  f->fd = system_calls.open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags,
                            0666);
  if (f->fd < 0)
    return errno == EACCES || errno == EPERM || errno == EROFS ? Result::kRefused
                                                               : Result::kFailed;
  if (system_calls.fstat(f->fd, &f->st) != 0) return Result::kFailed;
  Learn(f.get());
  *file = std::move(f);
  return Result::kDone;
}

// Linux's protections of files in shared directories are the kernel's own:
// elsewhere there are none.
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

// Waits until what `fd` holds is on the disk. fsync on macOS leaves the
// data in the drive's cache; F_FULLFSYNC has the drive write it, where the
// file system passes the request on.
bool FlushDescriptor(int fd) {
#if CCDMORPH_HAVE_F_FULLFSYNC
  if (system_calls.fcntl(fd, F_FULLFSYNC) != -1) return true;
#endif
  return system_calls.fsync(fd) == 0;
}

// Where a sequence of names of the run's own starts: it keeps runs apart.
std::uint64_t Seed() {
  struct timespec now;
  system_calls.clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(now.tv_sec) << 30 ^
         static_cast<std::uint64_t>(system_calls.getpid()) << 40;
}


Time TimeOf(const struct timespec &t) { return Time{t.tv_sec, t.tv_nsec}; }

}  // namespace

void Release(File *file) {
  if (file && file->fd >= 0) system_calls.close(file->fd);
  delete file;
}

void Release(Place *place) {
  if (!place) return;
  if (place->unnamed >= 0) system_calls.close(place->unnamed);
  if (place->dir >= 0) system_calls.close(place->dir);
  delete place;
}

Found Look(const Place *place, const std::string &name, Links links, FilePtr *file) {
  bool follow = links == Links::kFollowed;
  if (!place) return Hold(name, follow, file);
  FilePtr f(new File);
  if (system_calls.fstatat(place->dir, name.c_str(), &f->st,
                           follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return Absent(errno) ? Found::kNothing : Found::kUnknown;
  if (S_ISLNK(f->st.st_mode)) return Found::kLink;
  *file = std::move(f);
  return Found::kFile;
}

Facts FactsOf(const File &file) {
  const struct stat &st = file.st;
  Facts facts;
  facts.id.volume = static_cast<std::uint64_t>(st.st_dev);
  facts.id.file = static_cast<std::uint64_t>(st.st_ino);
  facts.identified = true;
  facts.numbers_kept = file.fd >= 0;
  facts.changed = TimeOf(ChangeTime(st));
  facts.born = TimeOf(BirthTime(st));
  facts.regular = S_ISREG(st.st_mode);
  facts.directory = S_ISDIR(st.st_mode);
  facts.fifo = S_ISFIFO(st.st_mode);
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.owner = st.st_uid;
  facts.group = st.st_gid;
  facts.mode = st.st_mode & 07777;
  facts.mine = file.user_known && st.st_uid == file.user;
  facts.mounted = file.mounted;
  return facts;
}

Result Refresh(File &file) {
  return system_calls.fstat(file.fd, &file.st) == 0 ? Result::kDone : Result::kFailed;
}

Result Resolve(const std::string &name, Mounts mounts, Resolved *resolved) {
  // The kernel's own answer for the file the name opens, where it gives
  // one (held, or else opened to be read: the rules ask only of a regular
  // file); else the C library's, which reads each link on the way.
  std::string full;
  int fd = system_calls.open(name.c_str(),
                             (kHolds ? kHoldFlags : O_RDONLY | O_NONBLOCK | O_NOCTTY) |
                                 O_CLOEXEC);
  bool known = fd >= 0 && KernelPath(fd, &full);
  int mount = 0;
  resolved->mount_known = fd >= 0 && MountOf(fd, &mount);
  if (fd >= 0) system_calls.close(fd);
  if (!known) {
    char *real = system_calls.realpath(name.c_str(), nullptr);
    if (!real) return Result::kFailed;
    full = real;
    std::free(real);
  }
  if (full.empty() || full[0] != '/') return Result::kFailed;
  resolved->path = Components(full);
  resolved->mount = 1;
  resolved->root_known = false;
  resolved->root.assign(1, "/");
  if (!resolved->mount_known) return Result::kDone;
  resolved->mount_id = static_cast<std::uint64_t>(mount);
  if (mounts == Mounts::kWhich) return Result::kDone;
  // Where the mount's root lies in its file system: a bind mount of a
  // folder shows the folder's path there.
  std::string root, point;
  if (!MountInfo(mount, &root, &point)) return Result::kDone;
  std::vector<std::string> points = Components(point);
  if (points.size() > resolved->path.size() ||
      !std::equal(points.begin(), points.end(), resolved->path.begin()))
    return Result::kDone;
  resolved->mount = points.size();
  resolved->root = Components(root);
  resolved->root_known = true;
  return Result::kDone;
}

Result ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (path.empty()) return Result::kFailed;
  std::string dir = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) dir += (i > 1 ? "/" : "") + path[i];
  int fd = system_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result::kFailed;
  DIR *listing = system_calls.fdopendir(fd);
  if (!listing) {
    system_calls.close(fd);
    return Result::kFailed;
  }
  names->clear();
  errno = 0;
  while (struct dirent *entry = system_calls.readdir(listing)) {
    std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names->push_back(entry_name);
  }
  bool read = errno == 0;
  return system_calls.closedir(listing) == 0 && read ? Result::kDone : Result::kFailed;
}

Result AttributesOf(const File &file, Attributes *attributes) {
  // The system leaves out of the listing those this user may not see
  // (Linux: trusted.* for all but root), which are not this user's to keep.
  attributes->clear();
  std::string names;
  int fd = file.fd;
  if (!ReadAll([fd](char *buf, std::size_t size) {
        return system_calls.flistxattr(fd, buf, size);
      }, &names))
    return errno == ENOTSUP ? Result::kUnsupported : Result::kFailed;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char *name = &names[at];
    std::string value;
    if (ReadAll([fd, name](char *buf, std::size_t size) {
          return system_calls.fgetxattr(fd, name, buf, size);
        }, &value)) {
      (*attributes)[name] = value;
    } else if (errno != kNoAttribute) {  // else removed since it was listed
      return errno == EACCES || errno == EPERM ? Result::kRefused : Result::kFailed;
    }
  }
  return Result::kDone;
}

Result ProtectionOf(Kind kind, Protection *protection) {
  if (!kLinux) return Result::kUnsupported;
  int fd = system_calls.open(kind == Kind::kFifo ? "/proc/sys/fs/protected_fifos"
                                                 : "/proc/sys/fs/protected_regular",
                             O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A kernel without the setting, where /proc is there to say so; else a
    // setting nobody can read.
    if (errno != ENOENT) return Result::kFailed;
    if (ProcMounted()) return Result::kUnsupported;
    protection->readable = false;
    return Result::kDone;
  }
  char digit = 0;
  ssize_t n = system_calls.read(fd, &digit, 1);
  system_calls.close(fd);
  if (n != 1 || digit < '0' || digit > '9') return Result::kFailed;
  protection->readable = true;
  protection->level = digit - '0';
  return Result::kDone;
}

Result SizeLimit(std::uint64_t *limit) {
  struct rlimit now;
  if (system_calls.getrlimit(RLIMIT_FSIZE, &now) != 0) return Result::kFailed;
  *limit = now.rlim_cur == RLIM_INFINITY ? UINT64_MAX
                                         : static_cast<std::uint64_t>(now.rlim_cur);
  return Result::kDone;
}

Result RoomOf(const File &file, Room *room) {
  // fusefat says it has no blocks at all: no room can be known there.
  struct statvfs fs;
  if (system_calls.fstatvfs(file.fd, &fs) != 0 || fs.f_frsize == 0) return Result::kFailed;
  room->block = fs.f_frsize;
  room->held = static_cast<std::uint64_t>(file.st.st_blocks) * 512;
  // Only the blocks the file system offers to all, for root too: those
  // beyond them (f_bfree) are not all root's to take. ext4 counts there the
  // clusters it keeps for its own metadata, which no write may take (a few
  // hundred KiB on a small disk), and an NFS server may take root for
  // another user; a rewrite in place counting on them would stop half way.
  room->free = fs.f_bavail * static_cast<std::uint64_t>(fs.f_frsize);
  return Result::kDone;
}

// A POSIX file always has an owner.
Capabilities CapabilitiesOf() { return Capabilities(); }

Result Open(const std::string &name, Opening opening, FilePtr *file) {
  // O_NONBLOCK for a creating open: a FIFO that appeared at the link's
  // target must not hold the run, with its interrupts deferred, until a
  // reader comes; without one the open fails (ENXIO). On a regular file the
  // flag changes nothing.
  Result opened =
      OpenToWrite(name, opening == Opening::kCreating ? O_CREAT | O_NONBLOCK : 0, file);
  if (opened == Result::kDone && S_ISREG((*file)->st.st_mode))
    (*file)->mounted = MountedOver(**file, name);
  return opened;
}

Result PlaceOf(const std::string &name, const File *lives, PlacePtr *place,
               std::string *target) {
  return lives ? OpenPlaceOf(*lives, name, true, place, target)
               : OpenPlace(name, false, place, target);
}

int FolderHandle(const Place &place) { return place.dir; }

std::string PathOf(const Place &place, const std::string &name) {
  if (place.folder.empty() || place.folder == ".") return name;
  return place.folder + (place.folder.back() == '/' ? "" : "/") + name;
}

Result LongestName(const Place &place, std::size_t *bytes) {
  struct statvfs fs;
  if (system_calls.fstatvfs(place.dir, &fs) != 0 || fs.f_namemax == 0) return Result::kFailed;
  *bytes = static_cast<std::size_t>(fs.f_namemax);
  return Result::kDone;
}

std::uint64_t NameSeed() { return Seed(); }

Result Create(Place &place, const std::string &name, Access access, FilePtr *file) {
  if (place.dir == AT_FDCWD) return Result::kFailed;
  // O_EXCL | O_NOFOLLOW never opens a file that is already there; a
  // private file is this user's alone from its creation.
  FilePtr f(new File);
  f->fd = system_calls.openat(place.dir, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              access == Access::kAsNew ? 0666 : 0600);
  if (f->fd < 0) {
    if (errno == EEXIST) return Result::kTaken;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Result::kRefused
                                                               : Result::kFailed;
  }
  *file = std::move(f);
  return Result::kDone;
}

Result CreateUnnamed(Place &place, FilePtr *file) {
#if CCDMORPH_HAVE_O_TMPFILE
  if (place.dir == AT_FDCWD) return Result::kFailed;
  // Never O_EXCL, which would forbid ever linking it. The place keeps a
  // second descriptor, by which it is named after its own is closed.
  FilePtr f(new File);
  f->fd = system_calls.openat(place.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (f->fd < 0) {
    // A file system without them (FUSE, NFS; EISDIR from a kernel that
    // does not know the flag); and a directory this user may not write.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Result::kUnsupported;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Result::kRefused
                                                               : Result::kFailed;
  }
  place.unnamed = system_calls.fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (place.unnamed < 0 || system_calls.fstat(f->fd, &f->st) != 0) return Result::kFailed;
  *file = std::move(f);
  return Result::kDone;
#else
  (void)place;
  (void)file;
  return Result::kUnsupported;
#endif
}

Result Rename(Place &place, const std::string &from, const std::string &to, How how) {
  int dir = place.dir;
  const char *a = from.c_str(), *b = to.c_str();
  int result = -1;
  bool unsupported = false;
  switch (how) {
    case How::kReplacing:
      result = system_calls.renameat(dir, a, dir, b);
      // A file system that will not replace a file by a rename (FAT and
      // exFAT through FUSE on Debian 13).
      unsupported = result != 0 && errno == EEXIST;
      break;
    case How::kNotReplacing:
      // A file system that cannot promise not to replace refuses the flag.
#if CCDMORPH_HAVE_RENAMEAT2
      result = system_calls.renameat2(dir, a, dir, b, RENAME_NOREPLACE);
      unsupported = result != 0 && (errno == EINVAL || errno == ENOSYS);
#elif CCDMORPH_HAVE_RENAMEATX_NP
      result = system_calls.renameatx_np(dir, a, dir, b, RENAME_EXCL);
      unsupported = result != 0 && (errno == ENOTSUP || errno == EINVAL);
#else
      unsupported = true;
#endif
      if (result != 0 && !unsupported && errno == EEXIST) return Result::kTaken;
      break;
    case How::kExchanging:
#if CCDMORPH_HAVE_RENAME_EXCHANGE
      result = system_calls.renameat2(dir, a, dir, b, RENAME_EXCHANGE);
      unsupported = result != 0 && (errno == EINVAL || errno == ENOSYS);
#else
      unsupported = true;
#endif
      break;
  }
  if (unsupported) return Result::kUnsupported;
  return result == 0 ? Result::kDone : Result::kFailed;
}

Result Link(Place &place, const std::string &from, const std::string &to) {
  if (system_calls.linkat(place.dir, from.c_str(), place.dir, to.c_str(), 0) == 0)
    return Result::kDone;
  if (errno == EEXIST) return Result::kTaken;
  return NoHardLinks(errno) ? Result::kUnsupported : Result::kFailed;
}

#if CCDMORPH_HAVE_O_TMPFILE
namespace {

// The errors of a link that the system or the file system does not make.
bool LinkRefused(int error) {
  return error == ENOENT || error == EPERM || error == EINVAL || NoHardLinks(error);
}

}  // namespace
#endif

Result LinkUnnamed(Place &place, const std::string &to) {
#if CCDMORPH_HAVE_O_TMPFILE
  // Older kernels (Debian 12's 6.1 among them) let only a process with
  // CAP_DAC_READ_SEARCH link a descriptor (ENOENT otherwise); the same file
  // through /proc/self/fd needs nothing but /proc.
  int fd = place.unnamed;
  place.unnamed = -1;
  const char *target = to.c_str();
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  bool linked = system_calls.linkat(fd, "", place.dir, target, AT_EMPTY_PATH) == 0 ||
                (LinkRefused(errno) &&
                 system_calls.linkat(AT_FDCWD, path.c_str(), place.dir, target,
                                     AT_SYMLINK_FOLLOW) == 0);
  Result result = linked               ? Result::kDone
                  : errno == EEXIST    ? Result::kTaken
                  : LinkRefused(errno) ? Result::kUnsupported
                                       : Result::kFailed;
  system_calls.close(fd);
  return result;
#else
  (void)place;
  (void)to;
  return Result::kUnsupported;  // never made here (CreateUnnamed)
#endif
}

Result Remove(Place &place, const std::string &name) {
  return system_calls.unlinkat(place.dir, name.c_str(), 0) == 0 ? Result::kDone
                                                                : Result::kFailed;
}

Result FlushFolder(const Place &place) {
  int fd = OpenToRead(place);
  if (fd < 0) return Result::kFailed;
  Result result = FlushDescriptor(fd)  ? Result::kDone
                  : errno == EINVAL    ? Result::kUnsupported
                                       : Result::kFailed;
  return system_calls.close(fd) == 0 ? result : Result::kFailed;
}

Result SetOwner(File &file, std::uint64_t owner, std::uint64_t group) {
  return Changed(system_calls.fchown(file.fd, static_cast<uid_t>(owner),
                                     static_cast<gid_t>(group)));
}

Result SetMode(File &file, unsigned mode) {
  return Changed(system_calls.fchmod(file.fd, static_cast<mode_t>(mode)));
}

// POSIX files have no Windows flags.
Result SetFlags(File &, std::uint32_t) { return Result::kUnsupported; }

Result SetAttribute(File &file, const std::string &name, const std::string &value) {
  return Changed(system_calls.fsetxattr(file.fd, name.c_str(), value.data(), value.size(), 0));
}

Result RemoveAttribute(File &file, const std::string &name) {
  int result = system_calls.fremovexattr(file.fd, name.c_str());
  return result != 0 && errno == kNoAttribute ? Result::kDone : Changed(result);
}

Result Reserve(File &file, std::uint64_t size) {
  // Never posix_fallocate, which would lengthen a shorter old file before
  // its contents are written.
#if CCDMORPH_HAVE_FALLOCATE
  // KEEP_SIZE: a longer old file keeps its length until it is cut.
  if (system_calls.fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0,
                             static_cast<off_t>(size)) == 0)
    return Result::kDone;
  return errno == EOPNOTSUPP || errno == ENOSYS ? Result::kUnsupported : Result::kFailed;
#elif CCDMORPH_HAVE_F_PREALLOCATE
  // Room past the blocks the file has, its length unchanged; all or none.
  fstore_t room{};
  room.fst_flags = F_ALLOCATEALL;
  room.fst_posmode = F_PEOFPOSMODE;
  room.fst_length = static_cast<off_t>(size);
  if (system_calls.fcntl(file.fd, F_PREALLOCATE, &room) != -1) return Result::kDone;
  return errno == ENOTSUP || errno == EINVAL ? Result::kUnsupported : Result::kFailed;
#else
  (void)file;
  (void)size;
  return Result::kUnsupported;
#endif
}

Result WriteAll(File &file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = system_calls.write(file.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Result::kFailed;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Result::kDone;
}

Result CutAt(File &file, std::uint64_t size) {
  return system_calls.ftruncate(file.fd, static_cast<off_t>(size)) == 0 ? Result::kDone
                                                                      : Result::kFailed;
}

Result FlushToDisk(File &file) {
  return FlushDescriptor(file.fd) ? Result::kDone : Result::kFailed;
}

Result Close(File &file) {
  // Not retried on EINTR: Linux has closed the descriptor by then.
  int fd = file.fd;
  file.fd = -1;
  return system_calls.close(fd) == 0 ? Result::kDone : Result::kFailed;
}

}  // namespace output_system
