// The output file on Linux. The file is placed relative to a descriptor of
// its directory, so that a directory renamed or a link swapped on the way
// there cannot move the rename elsewhere once the target has been checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "output_file.h"
#include "temporary_name.h"

namespace {

// "No such file": the only failures that say a name is free.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "a/b/c" is "c" in "a/b"; "c" is "c" in "."; "/c" is "c" in "/". A name
// ending in "/" has no last component, and so no file of its own.
bool Split(const std::string &path, std::string *dir, std::string *base) {
  std::size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
  return !base->empty();
}

bool ReadLink(const std::string &path, const struct stat &link,
              std::string *target) {
  std::string buf(link.st_size > 0 ? link.st_size + 1 : 256, '\0');
  for (;;) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(n);
      *target = buf;
      return !target->empty();
    }
    buf.resize(buf.size() * 2);  // the link grew since lstat
  }
}

// The directory and name of the file that opening `name` reaches: symbolic
// links in the last component are followed here as the system follows them,
// up to its limit of 40, also when the file they lead to does not exist yet.
// Callers check the result against what the system's own open reached.
bool FollowLinks(const std::string &name, std::string *dir, std::string *base) {
  std::string path = name;
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (!Absent(errno)) return false;
      return Split(path, dir, base);
    }
    if (!S_ISLNK(st.st_mode)) return Split(path, dir, base);
    std::string target;
    if (!ReadLink(path, st, &target)) return false;
    if (target[0] != '/') {
      std::string link_dir, link_name;
      Split(path, &link_dir, &link_name);
      target = link_dir + "/" + target;
    }
    path = target;
  }
  errno = ELOOP;
  return false;
}

// Creates a file of a name no one uses in `dir`, as a plain create would
// (the umask and the directory's default permissions apply to `mode`).
// Returns its descriptor, or -1 with errno set.
int CreateTemporary(int dir, mode_t mode, std::string *name) {
  // The name need not be secret: O_EXCL | O_NOFOLLOW never opens a file that
  // is already there.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                       static_cast<std::uint64_t>(now.tv_sec) << 30 ^
                       static_cast<std::uint64_t>(getpid()) << 40;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryName(&seed);
    int fd = openat(dir, candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

struct OutputFile::State {
  std::string name;
  bool exists = false;
  struct stat seen {};  // what Look() found, links followed
  std::FILE *stream = nullptr;
  int dir = -1;         // where the file is renamed into place
  std::string base;     // its name in `dir`
  std::string temp;     // the temporary file in `dir`, until renamed
  bool replacing = false;  // the rename replaces the file Look() found
  bool in_place = false;   // a regular file rewritten through its own open

  bool Attach(int fd);
  bool OpenNew();
  bool OpenExisting(std::uint64_t size);
  enum class Way { kRename, kInPlace, kFail };
  Way ReadyReplacement(const struct stat &old, int *fd);
  Way TakeIdentity(int fd, const struct stat &old);
  bool StillThere() const;
  bool OpenDirectory(const std::string &path);
  void DropTemporary();
  bool PutInPlace();
  void Abandon();
};

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() { s_->Abandon(); }

bool OutputFile::Look() {
  // stat() follows links under the system's own rules: a link it will not
  // follow (a protected link in a sticky directory) is a failure, not a
  // free name.
  s_->exists = stat(s_->name.c_str(), &s_->seen) == 0;
  return s_->exists || Absent(errno);
}

bool OutputFile::exists() const { return s_->exists; }

bool OutputFile::Is(const FileId &id) const {
  return s_->exists && s_->seen.st_dev == id.volume &&
         s_->seen.st_ino == id.file;
}

bool OutputFile::Open(std::uint64_t size) {
  return s_->exists ? s_->OpenExisting(size) : s_->OpenNew();
}

std::FILE *OutputFile::stream() const { return s_->stream; }

bool OutputFile::Commit() {
  State &s = *s_;
  if (!s.stream) return false;
  int fd = fileno(s.stream);
  bool ok = std::fflush(s.stream) == 0 && !std::ferror(s.stream);
  // What is left of a longer old file goes.
  if (ok && s.in_place) ok = ftruncate(fd, ftello(s.stream)) == 0;
  // The new contents reach the disk before the rename makes them the file's,
  // so that a crash leaves the old file or the new one, never an empty one.
  if (ok && s.replacing) ok = fsync(fd) == 0;
  ok = std::fclose(s.stream) == 0 && ok;
  s.stream = nullptr;
  if (ok && !s.temp.empty()) ok = s.PutInPlace();
  s.Abandon();
  return ok;
}

bool OutputFile::State::Attach(int fd) {
  stream = fdopen(fd, "wb");
  if (!stream) close(fd);
  return stream != nullptr;
}

bool OutputFile::State::OpenDirectory(const std::string &path) {
  dir = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return dir >= 0;
}

bool OutputFile::State::OpenNew() {
  std::string where;
  if (!FollowLinks(name, &where, &base) || !OpenDirectory(where)) return false;
  int fd = CreateTemporary(dir, 0666, &temp);
  return fd >= 0 && Attach(fd);
}

bool OutputFile::State::OpenExisting(std::uint64_t size) {
  // Opening for writing, as a plain write would but without truncating,
  // lets the system decide whether this user may write the file through
  // this name. O_CREAT keeps the system's rules for creating opens too
  // (protected regular files and FIFOs); should the file vanish while the
  // question waits, it creates an empty one, which the check below refuses.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat now;
  if (fstat(fd, &now) != 0 || !SameFile(now, seen)) {
    close(fd);
    return false;
  }
  if (!S_ISREG(now.st_mode)) return Attach(fd);  // a device, a FIFO
  int temp_fd;
  switch (ReadyReplacement(now, &temp_fd)) {
    case Way::kRename:
      close(fd);
      replacing = true;
      return Attach(temp_fd);
    case Way::kInPlace:
      break;
    case Way::kFail:
      close(fd);
      return false;
  }
  // Room for the whole file first, where the file system can promise it, so
  // that a full disk stops the run before the old contents are touched.
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    close(fd);
    return false;
  }
  in_place = true;
  return Attach(fd);
}

// Readies in *fd a temporary file that can take the place of `old` with its
// mode, owner and group, or says why it cannot.
OutputFile::State::Way OutputFile::State::ReadyReplacement(
    const struct stat &old, int *fd) {
  // Every other name of the file must see the new contents.
  if (old.st_nlink != 1) return Way::kInPlace;
  std::string where;
  if (!FollowLinks(name, &where, &base) || !OpenDirectory(where))
    return Way::kFail;
  // Only the file the open reached is replaced; a name that leads elsewhere
  // now says that something changed on the way.
  if (!StillThere()) return Way::kFail;
  *fd = CreateTemporary(dir, 0600, &temp);
  if (*fd < 0)
    return errno == EACCES || errno == EPERM || errno == EROFS ? Way::kInPlace
                                                               : Way::kFail;
  Way way = TakeIdentity(*fd, old);
  if (way != Way::kRename) {
    DropTemporary();
    close(*fd);
  }
  return way;
}

// Gives the new file `fd` the owner, group and mode of `old`.
OutputFile::State::Way OutputFile::State::TakeIdentity(int fd,
                                                       const struct stat &old) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return Way::kFail;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0)
    return errno == EPERM || errno == EINVAL ? Way::kInPlace : Way::kFail;
  // After fchown, which clears the set-user-ID and set-group-ID bits.
  return fchmod(fd, old.st_mode & 07777) == 0 ? Way::kRename : Way::kFail;
}

// Whether the entry `base` in `dir` itself (a link there is not followed) is
// still the file Look() found.
bool OutputFile::State::StillThere() const {
  struct stat there;
  return fstatat(dir, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(there, seen);
}

void OutputFile::State::DropTemporary() {
  if (!temp.empty()) unlinkat(dir, temp.c_str(), 0);
  temp.clear();
}

bool OutputFile::State::PutInPlace() {
  if (replacing) {
    if (!StillThere() || renameat(dir, temp.c_str(), dir, base.c_str()) != 0)
      return false;
  } else if (renameat2(dir, temp.c_str(), dir, base.c_str(),
                       RENAME_NOREPLACE) != 0) {
    // The name was free when looked at; a file that has appeared since is
    // not replaced unasked. A file system that cannot promise that gets
    // the plain rename.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (renameat(dir, temp.c_str(), dir, base.c_str()) != 0) return false;
  }
  temp.clear();
  return true;
}

void OutputFile::State::Abandon() {
  if (stream) std::fclose(stream);
  stream = nullptr;
  DropTemporary();
  if (dir >= 0) close(dir);
  dir = -1;
}
