// The output file's system operations on Linux. A file found is held by an
// O_PATH descriptor, which needs no permission and pins the inode, so that
// its number cannot pass to a file created after it. Files are placed
// relative to a descriptor of their directory, so that a directory renamed
// or a link swapped on the way there cannot move a rename elsewhere once the
// target has been checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "output_system.h"

struct output_system::File {
  int fd = -1;
  struct stat st {};
};

struct output_system::Place {
  int dir = -1;
  std::string name;  // the file's name in `dir`
  std::string temp;  // the temporary file in `dir`, while there is one
};

namespace output_system {
namespace {

// "No such file": the only failures that say a name is free.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `name` as a file to hold; `follow` 0 or O_NOFOLLOW.
Found Hold(const std::string &name, int follow, FilePtr *file) {
  FilePtr f(new File);
  f->fd = open(name.c_str(), O_PATH | O_CLOEXEC | follow);
  if (f->fd < 0) return Absent(errno) ? Found::kNothing : Found::kUnknown;
  if (fstat(f->fd, &f->st) != 0) return Found::kUnknown;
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

Result OpenPlace(const std::string &path, PlacePtr *place) {
  PlacePtr p(new Place);
  std::string dir;
  if (!Split(path, &dir, &p->name)) return Result::kFailed;
  p->dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (p->dir < 0) return errno == EACCES ? Result::kRefused : Result::kFailed;
  *place = std::move(p);
  return Result::kDone;
}

// The kernel's answer to "where is this open file?": the path of what the
// descriptor reached, links resolved, as the kernel knows it.
bool PathOf(int fd, std::string *path) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(n);
      *path = buf;
      return !path->empty() && (*path)[0] == '/';  // not "pipe:[...]"
    }
    buf.resize(buf.size() * 2);
  }
}

// Reads into *out what `call` (flistxattr or fgetxattr of a descriptor)
// gives, growing the buffer while it is too small. Most files have no
// extended attributes, so one call answers.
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
// kernel leaves out those it may not (trusted.* for all but root), which are
// not this user's to keep. None on a file system without them.
bool ListAttributes(int fd, std::string *names) {
  if (ReadAll([fd](char *buf, std::size_t size) {
        return flistxattr(fd, buf, size);
      }, names))
    return true;
  names->clear();
  return errno == ENOTSUP;
}

enum class Value { kRead, kNone, kRefused, kFailed };
Value ReadAttribute(int fd, const char *name, std::string *value) {
  if (ReadAll([fd, name](char *buf, std::size_t size) {
        return fgetxattr(fd, name, buf, size);
      }, value))
    return Value::kRead;
  if (errno == ENODATA) return Value::kNone;
  return errno == EACCES || errno == EPERM ? Value::kRefused : Value::kFailed;
}

// Whether the NUL-separated list `names` holds `name`.
bool Lists(const std::string &names, const char *name) {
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
    Value now = Lists(mine, name) ? ReadAttribute(to, name, &current) : Value::kNone;
    if (now == Value::kRead && current == value) continue;
    if (now == Value::kFailed) return Result::kFailed;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return Refusal(errno);
  }
  for (std::size_t at = 0; at < mine.size(); at += std::strlen(&mine[at]) + 1) {
    const char *name = &mine[at];
    if (!Lists(theirs, name) && fremovexattr(to, name) != 0 && errno != ENODATA)
      return Refusal(errno);
  }
  return Result::kDone;
}

}  // namespace

void Release(File *file) {
  if (file && file->fd >= 0) close(file->fd);
  delete file;
}

void Release(Place *place) {
  if (place && place->dir >= 0) close(place->dir);
  delete place;
}

Found Look(const std::string &name, FilePtr *file) {
  // The name itself first, and through a link only if it is one, so that a
  // link whose file does not exist is known for one.
  Found found = Hold(name, O_NOFOLLOW, file);
  if (found != Found::kFile || !S_ISLNK((*file)->st.st_mode)) return found;
  file->reset();
  found = Hold(name, 0, file);
  return found == Found::kNothing ? Found::kLinkToNothing : found;
}

Facts FactsOf(const File &file) {
  Facts facts;
  facts.id.volume = file.st.st_dev;
  facts.id.file = file.st.st_ino;
  facts.identified = true;
  facts.regular = S_ISREG(file.st.st_mode);
  facts.links = file.st.st_nlink;
  facts.size = static_cast<std::uint64_t>(file.st.st_size);
  return facts;
}

bool Same(const File &a, const File &b) { return SameFile(a.st, b.st); }

FilePtr OpenForWriting(const std::string &name) {
  FilePtr f(new File);
  f->fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (f->fd < 0 || fstat(f->fd, &f->st) != 0) return nullptr;
  return f;
}

PlacePtr PlaceOfName(const std::string &name) {
  PlacePtr place;
  OpenPlace(name, &place);
  return place;
}

Result Locate(const File &file, PlacePtr *place) {
  std::string path;
  if (!PathOf(file.fd, &path)) return Result::kFailed;
  return OpenPlace(path, place);
}

bool StillThere(const Place &place, const File &file) {
  struct stat there;
  return fstatat(place.dir, place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(there, file.st);
}

Created CreateTemporary(Place &place, const std::string &temp_name,
                        Access access, FilePtr *file) {
  // O_EXCL | O_NOFOLLOW never opens a file that is already there.
  FilePtr f(new File);
  f->fd = openat(place.dir, temp_name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 access == Access::kAsNew ? 0666 : 0600);
  if (f->fd < 0) {
    if (errno == EEXIST) return Created::kTaken;
    return errno == EACCES || errno == EPERM || errno == EROFS ? Created::kRefused
                                                               : Created::kFailed;
  }
  place.temp = temp_name;
  *file = std::move(f);
  return Created::kDone;
}

std::uint64_t TemporarySeed() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(now.tv_sec) << 30 ^
         static_cast<std::uint64_t>(getpid()) << 40;
}

Result TakeIdentity(const Place &, File &temp, const File &old) {
  if (fstat(temp.fd, &temp.st) != 0) return Result::kFailed;
  if ((temp.st.st_uid != old.st.st_uid || temp.st.st_gid != old.st.st_gid) &&
      fchown(temp.fd, old.st.st_uid, old.st.st_gid) != 0)
    return errno == EPERM || errno == EINVAL ? Result::kRefused : Result::kFailed;
  Result attributes = CopyAttributes(old.fd, temp.fd);
  if (attributes != Result::kDone) return attributes;
  // Last: fchown clears the set-user-ID and set-group-ID bits, and an ACL
  // set above carries permission bits of its own.
  return fchmod(temp.fd, old.st.st_mode & 07777) == 0 ? Result::kDone
                                                      : Result::kFailed;
}

bool Reserve(File &file, std::uint64_t size) {
  // KEEP_SIZE: a longer old file keeps its length until it is cut.
  return fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 ||
         errno == EOPNOTSUPP || errno == ENOSYS;
}

std::FILE *OpenStream(FilePtr file) {
  std::FILE *stream = fdopen(file->fd, "wb");
  if (stream) file->fd = -1;  // the stream's now
  return stream;
}

bool CutAtEnd(std::FILE *stream) {
  off_t end = ftello(stream);
  return end >= 0 && ftruncate(fileno(stream), end) == 0;
}

bool FlushToDisk(std::FILE *stream) { return fsync(fileno(stream)) == 0; }

bool PutInPlace(Place &place, Rename how) {
  int dir = place.dir;
  const char *from = place.temp.c_str(), *to = place.name.c_str();
  bool ok;
  if (how == Rename::kOver) {
    ok = renameat(dir, from, dir, to) == 0;
  } else {
    ok = renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0;
    // A file system that cannot promise not to replace gets the plain
    // rename.
    if (!ok && (errno == EINVAL || errno == ENOSYS))
      ok = renameat(dir, from, dir, to) == 0;
  }
  if (ok) place.temp.clear();
  return ok;
}

void RemoveTemporary(Place &place) {
  if (!place.temp.empty()) unlinkat(place.dir, place.temp.c_str(), 0);
  place.temp.clear();
}

void RemoveIfStill(const Place &place, const File &file) {
  if (StillThere(place, file)) unlinkat(place.dir, place.name.c_str(), 0);
}

}  // namespace output_system
