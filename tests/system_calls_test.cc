// The POSIX operations' fallbacks, walked on a real directory by taking
// capabilities away: chosen entries of the table of system calls
// (output/system_calls.h) fail as a file system without the capability
// fails (NFS and many FUSE servers refuse a rename flag; FAT has no hard
// links, mode changes or extended attributes; a system without /proc has no
// /proc/self/fd), and the real rules (OutputFile) run over them. After each
// case the promise holds: the old file byte for byte or the new one whole,
// nothing else left, Open and Commit telling the truth, a replacement's
// mode and owner kept.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "output_file.h"
#include "posix_features.h"
#include "system_calls.h"

namespace fs = std::filesystem;
using output_system::kRealSystemCalls;
using output_system::ScopedSystemCall;
using output_system::system_calls;

namespace {

// The new contents; the old file is longer, so that a rewrite in place that
// is not cut shows.
constexpr std::size_t kSize = 1000;
const std::string kOld(3 * kSize, 'o');
constexpr mode_t kOldMode = 0640;

std::string NewContents() {
  std::string bytes;
  for (std::size_t i = 0; i < kSize; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

bool IsTemporary(const char *path) {
  const char *base = std::strrchr(path, '/');
  return std::strncmp(base ? base + 1 : path, ".ccdmorph-", 10) == 0;
}

// Whether an open's flags ask for a file without a name.
bool IsUnnamed(int flags) {
#if CCDMORPH_HAVE_O_TMPFILE
  return (flags & O_TMPFILE) == O_TMPFILE;
#else
  (void)flags;
  return false;
#endif
}

// The replacements of one case, undone at its end, the last first.
class Faults {
 public:
  Faults() = default;
  Faults(const Faults &) = delete;
  Faults &operator=(const Faults &) = delete;
  ~Faults() {
    while (!undo_.empty()) undo_.pop_back();
  }
  template <typename Call>
  void Replace(Call *slot, std::type_identity_t<Call> call) {
    undo_.push_back(std::make_shared<ScopedSystemCall<Call>>(slot, call));
  }
  // Every call of the entry fails with `Error`.
  template <int Error, typename R, typename... A>
  void Refuse(R (**slot)(A...)) {
    Replace(slot, [](A...) -> R {
      errno = Error;
      return static_cast<R>(-1);
    });
  }

 private:
  std::vector<std::shared_ptr<void>> undo_;
};

// State of the replacements that fail only some calls.
int unlinks_to_fail = 0;

// A file system that cannot promise not to replace refuses the flag: Linux's
// renameat2 gives EINVAL (NFS, many FUSE servers), macOS's renameatx_np
// ENOTSUP. Where the build has neither, the link-then-unlink is the only way.
// Such a file system has no files without a name either (O_TMPFILE:
// EOPNOTSUPP), so that a new file is written under a temporary name.
int OpenNoUnnamed(int dir, const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  // (mode_t may be narrower than int, to which a variadic argument grows.)
  mode_t mode = (flags & O_CREAT) || IsUnnamed(flags)
                    ? static_cast<mode_t>(va_arg(rest, unsigned))
                    : 0;
  va_end(rest);
  if (IsUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return kRealSystemCalls.openat(dir, path, flags, mode);
}

void RefuseUnnamed(Faults &f) { f.Replace(&system_calls.openat, OpenNoUnnamed); }

void RefuseNoReplace(Faults &f) {
  RefuseUnnamed(f);
#if CCDMORPH_HAVE_RENAMEAT2
  f.Refuse<EINVAL>(&system_calls.renameat2);
#elif CCDMORPH_HAVE_RENAMEATX_NP
  f.Refuse<ENOTSUP>(&system_calls.renameatx_np);
#endif
}

// Every rename fails with `Error`, whatever its flags.
template <int Error>
void RefuseRenames(Faults &f) {
  f.Refuse<Error>(&system_calls.renameat);
#if CCDMORPH_HAVE_RENAMEAT2
  f.Refuse<Error>(&system_calls.renameat2);
#endif
}

// What a name in the test's directory is.
struct Entry {
  char kind = '?';     // 'f' file, 'l' symbolic link, 'd' directory
  std::string bytes;   // a file's contents, a link's target
  mode_t mode = 0;     // the permission bits, but a link's
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const Entry &) const = default;
};
void PrintTo(const Entry &e, std::ostream *os) {
  *os << e.kind << " mode " << std::oct << e.mode << std::dec << " owner " << e.uid
      << ":" << e.gid << ", " << e.bytes.size() << " bytes \""
      << e.bytes.substr(0, 12) << (e.bytes.size() > 12 ? "...\"" : "\"");
}
using World = std::map<std::string, Entry>;

// How the directory starts. The output is always `out.fit`.
enum class Start {
  kFree,           // nothing there: a new file
  kExisting,       // a file with one name: replaced by a rename
  kTwin,           // a file with a second hard link: rewritten in place
  kLink,           // a relative link into sub/ to a file: the file replaced
  kAbsoluteLink,   // the same through an absolute link
  kLinkChain,      // a link to a link in another directory, both relative
  kLinkToNothing,  // a relative link into sub/ to no file: the file made
};

// The file that the output reaches.
const char *Target(Start start) {
  switch (start) {
    case Start::kLink:
    case Start::kAbsoluteLink:
    case Start::kLinkChain:
    case Start::kLinkToNothing: return "sub/real.fit";
    default: return "out.fit";
  }
}

enum class Outcome {
  kWritten,       // Open and Commit true: the new contents in place
  kNotOpened,     // Open false: the world as it was
  kNotCommitted,  // Open true, Commit false: the world as it was
};

// Whether the target is still the same file (rewritten in place) or a new
// one (renamed over it).
enum class Kept { kEither, kSameFile, kNewFile };

struct Case {
  const char *what;
  Start start;
  void (*arm)(Faults &);
  Outcome outcome;
  Kept kept = Kept::kEither;
  // What another program does between Open and Commit.
  void (*meanwhile)(const fs::path &dir) = nullptr;
};

// A directory of its own for each test, removed with what is left in it.
class SystemCallsTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("ccdmorph-calls-" + std::string(info->name()) + "-" +
            std::to_string(getpid()));
    Fresh();
    mode_t mask = umask(0);
    umask(mask);
    new_mode_ = 0666 & ~mask;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Fresh() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  void WriteFile(const std::string &name, const std::string &bytes, mode_t mode) {
    std::FILE *f = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }

  void Make(Start start) {
    Fresh();
    fs::create_directories(dir_ / "sub");
    switch (start) {
      case Start::kFree: break;
      case Start::kExisting: WriteFile("out.fit", kOld, kOldMode); break;
      case Start::kTwin:
        WriteFile("out.fit", kOld, kOldMode);
        fs::create_hard_link(dir_ / "out.fit", dir_ / "twin.fit");
        break;
      case Start::kLink:
        WriteFile("sub/real.fit", kOld, kOldMode);
        fs::create_symlink("sub/real.fit", dir_ / "out.fit");
        break;
      case Start::kAbsoluteLink:
        WriteFile("sub/real.fit", kOld, kOldMode);
        fs::create_symlink(dir_ / "sub/real.fit", dir_ / "out.fit");
        break;
      case Start::kLinkChain:
        // hop's target is relative to hop's own directory, not to out.fit's.
        WriteFile("sub/real.fit", kOld, kOldMode);
        fs::create_directories(dir_ / "hops");
        fs::create_symlink("../sub/real.fit", dir_ / "hops/hop");
        fs::create_symlink("hops/hop", dir_ / "out.fit");
        break;
      case Start::kLinkToNothing:
        fs::create_symlink("sub/real.fit", dir_ / "out.fit");
        break;
    }
  }

  // Every name under the directory, temporary files among them.
  World Snapshot() const {
    World world;
    for (const auto &item : fs::recursive_directory_iterator(dir_)) {
      std::string path = item.path().string();
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        continue;
      }
      Entry e;
      e.uid = st.st_uid;
      e.gid = st.st_gid;
      if (S_ISLNK(st.st_mode)) {
        e.kind = 'l';
        e.bytes = fs::read_symlink(item.path()).string();
      } else {
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
          e.kind = 'd';
        } else if (S_ISREG(st.st_mode)) {
          e.kind = 'f';
          e.bytes = ReadAll(path);
        }
      }
      world[item.path().lexically_relative(dir_).string()] = e;
    }
    return world;
  }
  static std::string ReadAll(const std::string &path) {
    std::string bytes;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return "(unreadable)";
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
  }
  ino_t Inode(const std::string &name) const {
    struct stat st {};
    return stat(Path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Runs the rules over the case's faults, then checks the promise.
  void Walk(const Case &c) {
    SCOPED_TRACE(c.what);
    Make(c.start);
    const std::string target = Target(c.start);
    World before = Snapshot();
    ino_t inode = Inode(target);
    bool looked = false, opened = false, committed = false;
    {
      Faults faults;
      c.arm(faults);
      OutputFile out(Path("out.fit"));
      looked = out.Look();
      opened = looked && out.Open(kSize);
      if (opened) {
        std::string bytes = NewContents();
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.stream()), kSize);
        if (c.meanwhile) {
          c.meanwhile(dir_);
          // What the other program did stays; the run's temporary does not.
          before = Snapshot();
          for (auto it = before.begin(); it != before.end();)
            it = IsTemporary(it->first.c_str()) ? before.erase(it) : std::next(it);
        }
        committed = out.Commit();
      }
    }
    EXPECT_TRUE(looked);
    EXPECT_EQ(opened, c.outcome != Outcome::kNotOpened);
    EXPECT_EQ(committed, c.outcome == Outcome::kWritten);
    World expected = before;
    if (c.outcome == Outcome::kWritten) {
      Entry &e = expected[target];
      if (e.kind != 'f') {  // made anew, as a plain create makes a file
        e = Entry{'f', "", new_mode_, geteuid(), getegid()};
      }
      e.bytes = NewContents();
      if (c.start == Start::kTwin) expected["twin.fit"].bytes = NewContents();
    }
    EXPECT_EQ(Snapshot(), expected);
    if (c.kept == Kept::kSameFile) {
      EXPECT_EQ(Inode(target), inode) << "not rewritten in place";
    }
    if (c.kept == Kept::kNewFile) {
      EXPECT_NE(Inode(target), inode) << "not replaced by a rename";
    }
  }

  void WalkAll(const std::vector<Case> &cases) {
    for (const Case &c : cases) Walk(c);
  }

  fs::path dir_;
  mode_t new_mode_ = 0;
};

// Renaming without replacing, on a file system that refuses the flag: a
// second name made by a hard link, which the system refuses where the name
// is taken, then the temporary's name removed.
TEST_F(SystemCallsTest, RenameFlagRefusedLinksThenUnlinks) {
  WalkAll({
      {"a free name: the new file in place", Start::kFree, RefuseNoReplace,
       Outcome::kWritten},
      {"a file appeared at the name: it stays", Start::kFree, RefuseNoReplace,
       Outcome::kNotCommitted, Kept::kEither,
       [](const fs::path &dir) {
         std::FILE *f = std::fopen((dir / "out.fit").c_str(), "wb");
         std::fputs("appeared", f);
         std::fclose(f);
       }},
      {"a link appeared at the name: it stays", Start::kFree, RefuseNoReplace,
       Outcome::kNotCommitted, Kept::kEither,
       [](const fs::path &dir) { fs::create_symlink("elsewhere", dir / "out.fit"); }},
      {"the temporary's name cannot go once (EIO): neither name stays", Start::kFree,
       [](Faults &f) {
         RefuseNoReplace(f);
         unlinks_to_fail = 1;
         f.Replace(&system_calls.unlinkat, [](int dir, const char *path, int flags) {
           if (IsTemporary(path) && unlinks_to_fail > 0) {
             --unlinks_to_fail;
             errno = EIO;
             return -1;
           }
           return kRealSystemCalls.unlinkat(dir, path, flags);
         });
       },
       Outcome::kNotCommitted},
      // The gap: a file system with neither the flag nor hard links (exFAT
      // through FUSE, say) gets the plain rename, which would replace a file
      // that appeared at the name since it was found free; nothing there can
      // promise otherwise.
      {"no hard links either (EPERM): the plain rename", Start::kFree,
       [](Faults &f) {
         RefuseNoReplace(f);
         f.Refuse<EPERM>(&system_calls.linkat);
       },
       Outcome::kWritten},
      {"no hard links either (EOPNOTSUPP): the plain rename", Start::kFree,
       [](Faults &f) {
         RefuseNoReplace(f);
         f.Refuse<EOPNOTSUPP>(&system_calls.linkat);
       },
       Outcome::kWritten},
      {"the hard link fails otherwise (EIO): nothing left", Start::kFree,
       [](Faults &f) {
         RefuseNoReplace(f);
         f.Refuse<EIO>(&system_calls.linkat);
       },
       Outcome::kNotCommitted},
      {"no hard links, the rename fails (EXDEV): nothing left", Start::kFree,
       [](Faults &f) {
         RefuseNoReplace(f);
         f.Refuse<EPERM>(&system_calls.linkat);
         f.Refuse<EXDEV>(&system_calls.renameat);
       },
       Outcome::kNotCommitted},
  });
}

// A rename over the old file or the placeholder that fails: the old file
// as it was, the temporary and the placeholder gone.
TEST_F(SystemCallsTest, RenameFailsKeepsTheOldFile) {
  WalkAll({
      {"over the old file, EXDEV", Start::kExisting, RefuseRenames<EXDEV>,
       Outcome::kNotCommitted},
      {"over the old file, EBUSY", Start::kExisting, RefuseRenames<EBUSY>,
       Outcome::kNotCommitted},
      {"over the file a link names, EBUSY", Start::kLink, RefuseRenames<EBUSY>,
       Outcome::kNotCommitted},
      {"over the placeholder made through a link, EBUSY", Start::kLinkToNothing,
       RefuseRenames<EBUSY>, Outcome::kNotCommitted},
  });
}

// A new file without a name until it is whole, and its fallbacks: linked
// by its descriptor, else through /proc/self/fd, else written under a
// temporary name; a replacement by an exchange of names, else a rename; a
// directory that cannot be flushed.
#if CCDMORPH_HAVE_O_TMPFILE
int LinkNoEmptyPath(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  if (flags & AT_EMPTY_PATH) {
    errno = ENOENT;  // as for a process without CAP_DAC_READ_SEARCH
    return -1;
  }
  return kRealSystemCalls.linkat(from_dir, from, to_dir, to, flags);
}

int LinkNeither(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  if ((flags & AT_EMPTY_PATH) || std::strncmp(from, "/proc/", 6) == 0) {
    errno = ENOENT;  // and no /proc
    return -1;
  }
  return kRealSystemCalls.linkat(from_dir, from, to_dir, to, flags);
}
#endif

#if CCDMORPH_HAVE_RENAMEAT2
int RenameNoExchange(int from_dir, const char *from, int to_dir, const char *to,
                     unsigned flags) {
#ifdef RENAME_EXCHANGE
  if (flags & RENAME_EXCHANGE) {
    errno = EINVAL;
    return -1;
  }
#endif
  return kRealSystemCalls.renameat2(from_dir, from, to_dir, to, flags);
}
#endif

int FsyncNoDirectory(int fd) {
  struct stat st;
  if (kRealSystemCalls.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return kRealSystemCalls.fsync(fd);
}

TEST_F(SystemCallsTest, UnnamedFilesExchangesAndDirectoryFlushes) {
  WalkAll({
      {"no unnamed files (EOPNOTSUPP): a temporary name", Start::kFree, RefuseUnnamed,
       Outcome::kWritten},
#if CCDMORPH_HAVE_O_TMPFILE
      {"no link by descriptor (ENOENT): linked through /proc", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkNoEmptyPath); },
       Outcome::kWritten},
      {"neither link (no /proc): written under a temporary name", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkNeither); }, Outcome::kWritten},
#endif
#if CCDMORPH_HAVE_RENAMEAT2
      {"no exchange of names (EINVAL): renamed over", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.renameat2, RenameNoExchange); },
       Outcome::kWritten, Kept::kNewFile},
#endif
      {"a directory that cannot be flushed (EINVAL): replaced", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.fsync, FsyncNoDirectory); },
       Outcome::kWritten, Kept::kNewFile},
      {"a directory that cannot be flushed (EINVAL): a new file", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.fsync, FsyncNoDirectory); },
       Outcome::kWritten},
  });
}

// A rewrite in place reserves room first, where the file system can promise
// it.
TEST_F(SystemCallsTest, ReservationRefused) {
#if !CCDMORPH_HAVE_FALLOCATE
  GTEST_SKIP() << "this build reserves room without fallocate";
#else
  WalkAll({
      {"EOPNOTSUPP (no reservation): rewritten all the same", Start::kTwin,
       [](Faults &f) { f.Refuse<EOPNOTSUPP>(&system_calls.fallocate); },
       Outcome::kWritten, Kept::kSameFile},
      {"ENOSYS: rewritten all the same", Start::kTwin,
       [](Faults &f) { f.Refuse<ENOSYS>(&system_calls.fallocate); }, Outcome::kWritten,
       Kept::kSameFile},
      {"ENOSPC: not opened, the old file whole", Start::kTwin,
       [](Faults &f) { f.Refuse<ENOSPC>(&system_calls.fallocate); },
       Outcome::kNotOpened},
      {"EIO: not opened, the old file whole", Start::kTwin,
       [](Faults &f) { f.Refuse<EIO>(&system_calls.fallocate); }, Outcome::kNotOpened},
  });
#endif
}

// The old file's identity given to the new one. A file system that refuses
// mode changes (FAT: EPERM; a FUSE server without the call: ENOSYS) keeps
// no mode: where the new file's then differs from the old one's, the old
// file is rewritten in place (where every file has the same, as on FAT, it
// is replaced); one without extended attributes has none to give.
TEST_F(SystemCallsTest, IdentityCapabilitiesTakenAway) {
  WalkAll({
      {"fchmod ENOSYS, another mode: rewritten in place", Start::kExisting,
       [](Faults &f) { f.Refuse<ENOSYS>(&system_calls.fchmod); }, Outcome::kWritten,
       Kept::kSameFile},
      {"fchmod EPERM, another mode: rewritten in place", Start::kExisting,
       [](Faults &f) { f.Refuse<EPERM>(&system_calls.fchmod); }, Outcome::kWritten,
       Kept::kSameFile},
      {"fchmod EIO: not opened, the old file whole", Start::kExisting,
       [](Faults &f) { f.Refuse<EIO>(&system_calls.fchmod); }, Outcome::kNotOpened},
      {"fchmod ENOSYS, a second link: rewritten in place", Start::kTwin,
       [](Faults &f) { f.Refuse<ENOSYS>(&system_calls.fchmod); }, Outcome::kWritten,
       Kept::kSameFile},
      {"no extended attributes (ENOTSUP): replaced", Start::kExisting,
       [](Faults &f) {
         f.Refuse<ENOTSUP>(&system_calls.flistxattr);
         f.Refuse<ENOTSUP>(&system_calls.fgetxattr);
         f.Refuse<ENOTSUP>(&system_calls.fsetxattr);
         f.Refuse<ENOTSUP>(&system_calls.fremovexattr);
       },
       Outcome::kWritten, Kept::kNewFile},
      {"no extended attributes, a second link: rewritten in place", Start::kTwin,
       [](Faults &f) {
         f.Refuse<ENOTSUP>(&system_calls.flistxattr);
         f.Refuse<ENOTSUP>(&system_calls.fgetxattr);
       },
       Outcome::kWritten, Kept::kSameFile},
      {"the attributes cannot be listed (EIO): not opened", Start::kExisting,
       [](Faults &f) { f.Refuse<EIO>(&system_calls.flistxattr); }, Outcome::kNotOpened},
  });
}

// An owner or group that this user may not give a new file (EPERM; EINVAL
// for an ID outside the user namespace): rewritten in place, the owner kept.
TEST_F(SystemCallsTest, OwnerRefusedRewritesInPlace) {
  // The old file needs an owner or group other than a new file's: another
  // user's where this is root, else another of this user's groups.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    uid = 4321;
  } else {
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n && gid == getegid(); ++i) gid = groups[i];
    if (gid == getegid()) GTEST_SKIP() << "this user has no second group";
  }
  for (int error : {EPERM, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    Make(Start::kExisting);
    ASSERT_EQ(chown(Path("out.fit").c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(Path("out.fit").c_str(), kOldMode), 0);  // chown cleared nothing
    World expected = Snapshot();
    expected["out.fit"].bytes = NewContents();
    ino_t inode = Inode("out.fit");
    static int refusal;
    refusal = error;
    {
      Faults faults;
      faults.Replace(&system_calls.fchown, [](int, uid_t, gid_t) {
        errno = refusal;
        return -1;
      });
      OutputFile out(Path("out.fit"));
      ASSERT_TRUE(out.Look());
      ASSERT_TRUE(out.Open(kSize));
      std::string bytes = NewContents();
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.stream()), kSize);
      EXPECT_TRUE(out.Commit());
    }
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Inode("out.fit"), inode) << "not rewritten in place";
  }
}

// Where the system cannot say where an open file lives (no /proc, so no
// /proc/self/fd), the links to it are followed by hand, and the answer
// checked against the open file.
TEST_F(SystemCallsTest, NoProcFollowsLinksByHand) {
#if CCDMORPH_HAVE_F_GETPATH
  GTEST_SKIP() << "this system says where a file lives without /proc (F_GETPATH)";
#else
  auto no_proc = [](Faults &f) {
    f.Replace(&system_calls.readlink, [](const char *path, char *buf, std::size_t size) {
      if (std::strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return ssize_t{-1};
      }
      return kRealSystemCalls.readlink(path, buf, size);
    });
  };
  WalkAll({
      {"the file itself: replaced", Start::kExisting, no_proc, Outcome::kWritten,
       Kept::kNewFile},
      {"through a relative link: the file replaced, the link kept", Start::kLink,
       no_proc, Outcome::kWritten, Kept::kNewFile},
      {"through an absolute link", Start::kAbsoluteLink, no_proc, Outcome::kWritten,
       Kept::kNewFile},
      {"through a link to a link in another directory", Start::kLinkChain, no_proc,
       Outcome::kWritten, Kept::kNewFile},
      {"through a link to nothing: the file made", Start::kLinkToNothing, no_proc,
       Outcome::kWritten},
      {"a link that cannot be read (EIO): not opened", Start::kLink,
       [](Faults &f) { f.Refuse<EIO>(&system_calls.readlink); }, Outcome::kNotOpened},
  });
#endif
}

// A file that this user may not open to hold (macOS's O_EVTONLY needs the
// right to read; a security module may refuse O_PATH) is seen by stat only.
#if CCDMORPH_HAVE_O_PATH
constexpr int kHoldFlag = O_PATH;
#elif CCDMORPH_HAVE_O_EVTONLY
constexpr int kHoldFlag = O_EVTONLY;
#else
constexpr int kHoldFlag = 0;
#endif

int OpenRefusingHolds(const char *path, int flags, ...) {
  if (kHoldFlag != 0 && (flags & kHoldFlag) && !(flags & O_DIRECTORY)) {
    errno = EACCES;
    return -1;
  }
  int mode = 0;
  if (flags & O_CREAT) {
    std::va_list args;
    va_start(args, flags);
    mode = va_arg(args, int);
    va_end(args);
  }
  return kRealSystemCalls.open(path, flags, mode);
}

// Whether fstat of an open file gives the change time that stat of its name
// gives, nanoseconds included: a file seen by stat only is known again by
// that time. qemu-user's s390x fstat drops the nanoseconds (seen since
// Debian 13's C library calls fstat there rather than fstatat), and every
// such file then looks replaced: the run refuses it, on the safe side.
bool StatAndFstatAgree(const std::string &path) {
  struct stat by_name {}, by_fd {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool agree = fd >= 0 && stat(path.c_str(), &by_name) == 0 && fstat(fd, &by_fd) == 0;
  if (fd >= 0) close(fd);
#if CCDMORPH_HAVE_ST_CTIMESPEC
  return agree && by_name.st_ctimespec.tv_nsec == by_fd.st_ctimespec.tv_nsec;
#else
  return agree && by_name.st_ctim.tv_nsec == by_fd.st_ctim.tv_nsec;
#endif
}

TEST_F(SystemCallsTest, HoldRefusedSeenByStat) {
  if (kHoldFlag == 0) GTEST_SKIP() << "this build holds no file: stat is the only way";
  WriteFile("probe", kOld, kOldMode);
  if (!StatAndFstatAgree(Path("probe")))
    GTEST_SKIP() << "fstat drops the nanoseconds of the times that stat gives (an emulator's"
                    " fault): no file seen by stat only can be known again";
  auto refuse = [](Faults &f) { f.Replace(&system_calls.open, OpenRefusingHolds); };
  WalkAll({
      {"a file: replaced", Start::kExisting, refuse, Outcome::kWritten, Kept::kNewFile},
      {"a file with a second link: rewritten in place", Start::kTwin, refuse,
       Outcome::kWritten, Kept::kSameFile},
      {"through a link", Start::kLink, refuse, Outcome::kWritten, Kept::kNewFile},
      {"through a link to nothing", Start::kLinkToNothing, refuse, Outcome::kWritten},
      {"a free name", Start::kFree, refuse, Outcome::kWritten},
  });
}

// The signal handler removes the temporary in the directory it was made in,
// whatever the working directory is by then: in a child, which dies by the
// signal before Commit.
TEST_F(SystemCallsTest, InterruptRemovesTheTemporaryInItsOwnDirectory) {
  for (Start start : {Start::kFree, Start::kExisting, Start::kLink}) {
    SCOPED_TRACE(static_cast<int>(start));
    Make(start);
    fs::create_directories(dir_ / "elsewhere");
    World before = Snapshot();
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (chdir((dir_ / "elsewhere").c_str()) != 0) _exit(10);
      OutputFile out(Path("out.fit"));
      if (!out.Look() || !out.Open(kSize)) _exit(11);
      std::string bytes = NewContents();
      if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) != kSize) _exit(12);
      raise(SIGTERM);
      _exit(13);  // the signal did not end the run
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(Snapshot(), before);
  }
}

}  // namespace
