// The POSIX operations' fallbacks, walked on a real directory by taking
// capabilities away: chosen entries of the table of system calls
// (output/system/system_calls.h) fail as a file system without the capability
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
#ifdef __linux__
#include <sys/xattr.h>
#endif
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
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "lacking_file_system.h"
#include "output_file.h"
#include "output_system.h"
#include "posix_features.h"
#include "scoped_system_call.h"
#include "system_calls.h"

namespace fs = std::filesystem;
using lacking::IsUnnamed;
using lacking::ModeOf;
using output_system::kRealSystemCalls;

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

// A name of the run's own: a new file's (.ccdmorph-new-XXXXXX), or an old
// file's set aside (NAME.ccdmorph-old-XXXXXX).
bool IsTemporary(const char *path) {
  const char *base = std::strrchr(path, '/');
  return std::strncmp(base ? base + 1 : path, ".ccdmorph-", 10) == 0 ||
         std::strstr(base ? base + 1 : path, ".ccdmorph-old-") != nullptr;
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

// A stand-in for open written with its mode as an argument (`Open`), made
// the variadic entry the table of system calls holds.
template <int (*Open)(const char *path, int flags, mode_t mode)>
int WithMode(const char *path, int flags, ...) {
  std::va_list rest;
  va_start(rest, flags);
  mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  return Open(path, flags, mode);
}

// State of the replacements that fail only some calls.
int unlinks_to_fail = 0;

// The first removal of a temporary's name fails (EIO).
void FailATemporarysRemovalOnce(Faults &f) {
  unlinks_to_fail = 1;
  f.Replace(&system_calls.unlinkat, [](int dir, const char *path, int flags) {
    if (IsTemporary(path) && unlinks_to_fail > 0) {
      --unlinks_to_fail;
      errno = EIO;
      return -1;
    }
    return kRealSystemCalls.unlinkat(dir, path, flags);
  });
}

// A file system that cannot promise not to replace refuses the flag: Linux's
// renameat2 gives EINVAL (NFS, many FUSE servers), macOS's renameatx_np
// ENOTSUP. Where the build has neither, the link-then-unlink is the only way.
// Such a file system has no files without a name either (O_TMPFILE:
// EOPNOTSUPP), so that a new file is written under a temporary name.
void RefuseUnnamed(Faults &f) { f.Replace(&system_calls.openat, lacking::OpenAtNoUnnamed<>); }

void RefuseNoReplace(Faults &f) {
  RefuseUnnamed(f);
#if CCDMORPH_HAVE_RENAMEAT2
  f.Refuse<EINVAL>(&system_calls.renameat2);
#elif CCDMORPH_HAVE_RENAMEATX_NP
  f.Refuse<ENOTSUP>(&system_calls.renameatx_np);
#endif
}

// Neither files without a name, nor a rename flag, nor hard links: FAT and
// exFAT through FUSE.
void NothingRefusesToReplace(Faults &f) {
  RefuseNoReplace(f);
  f.Refuse<EPERM>(&system_calls.linkat);
#if CCDMORPH_HAVE_RENAMEAT2
  f.Replace(&system_calls.renameat2, [](int, const char *, int, const char *, unsigned) {
    errno = EINVAL;
    return -1;
  });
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
  kEmptyTwin,      // the same, empty: a rewrite needs blocks it has not
  kLink,           // a relative link into sub/ to a file: the file replaced
  kAbsoluteLink,   // the same through an absolute link
  kLinkChain,      // a link to a link in another directory, both relative
  kFortyLinks,     // a chain of 40 links, as many as Linux follows in a path
  kLinkToNothing,  // a relative link into sub/ to no file: the file made
};

// The file that the output reaches.
const char *Target(Start start) {
  switch (start) {
    case Start::kLink:
    case Start::kAbsoluteLink:
    case Start::kLinkChain:
    case Start::kFortyLinks:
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

// How a new file got its name.
enum class Named {
  kEither,
  kByDescriptor,  // made without a name, linked by its descriptor
  kThroughProc,   // made without a name, linked through /proc/self/fd
  kUnnamed,       // made without a name, linked either way
  kTemporary,     // made under a temporary name
};

struct Case {
  const char *what;
  Start start;
  void (*arm)(Faults &);
  Outcome outcome;
  Kept kept = Kept::kEither;
  // What another program does between Open and Commit.
  void (*meanwhile)(const fs::path &dir) = nullptr;
  Named named = Named::kEither;
};

// What the calls of a run did, seen through the table: the files made
// without a name, the temporaries made (and the mode each was created
// with), and the links that named a file without a name.
struct Taken {
  int unnamed = 0, temporaries = 0;
  std::vector<mode_t> temporary_modes;
  bool by_descriptor = false, through_proc = false;
};
Taken taken;
output_system::SystemCalls watched;  // the entries the watch calls through

int WatchOpenat(int dir, const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  int fd = watched.openat(dir, path, flags, mode);
  if (fd >= 0 && IsUnnamed(flags)) ++taken.unnamed;
  if (fd >= 0 && IsTemporary(path) && (flags & O_CREAT)) {
    ++taken.temporaries;
    taken.temporary_modes.push_back(mode);
  }
  return fd;
}

int WatchLinkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  int result = watched.linkat(from_dir, from, to_dir, to, flags);
#ifdef AT_EMPTY_PATH
  if (result == 0 && (flags & AT_EMPTY_PATH)) taken.by_descriptor = true;
#endif
  if (result == 0 && std::strncmp(from, "/proc/self/fd/", 14) == 0) taken.through_proc = true;
  return result;
}

// The descriptors open in the process, asked of each number without
// opening any.
std::vector<int> OpenDescriptors() {
  std::vector<int> open;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open.push_back(fd);
  return open;
}

// A directory of its own for each test, made with a name no other has (so
// that two suites at once never share one), removed with what is left in
// it.
class SystemCallsTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string pattern = (fs::temp_directory_path() /
                           ("ccdmorph-calls-" + std::string(info->name()) + "-XXXXXX"))
                              .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    mode_t mask = umask(0);
    umask(mask);
    new_mode_ = 0666 & ~mask;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Empties the directory.
  void Fresh() {
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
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
      case Start::kEmptyTwin:
        WriteFile("out.fit", start == Start::kTwin ? kOld : "", kOldMode);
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
      case Start::kFortyLinks:
        // out.fit, then l39 down to l1, which names the file.
        WriteFile("sub/real.fit", kOld, kOldMode);
        fs::create_symlink("sub/real.fit", dir_ / "l1");
        for (int i = 2; i < 40; ++i)
          fs::create_symlink("l" + std::to_string(i - 1), dir_ / ("l" + std::to_string(i)));
        fs::create_symlink("l39", dir_ / "out.fit");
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
    std::vector<int> descriptors = OpenDescriptors();
    {
      Faults faults;
      c.arm(faults);
      // The watch goes over the case's faults.
      watched = system_calls;
      taken = Taken();
      faults.Replace(&system_calls.openat, WatchOpenat);
      faults.Replace(&system_calls.linkat, WatchLinkat);
      OutputFile out(Path("out.fit"));
      looked = out.Look();
      opened = looked && out.Open(kSize);
      if (opened) {
        std::string bytes = NewContents();
        if (c.meanwhile) {
          c.meanwhile(dir_);
          // What the other program did stays; the run's temporary does not.
          before = Snapshot();
          for (auto it = before.begin(); it != before.end();)
            it = IsTemporary(it->first.c_str()) ? before.erase(it) : std::next(it);
        }
        committed = out.Commit(bytes);
      }
    }
    // Whatever the run held, looked at or opened is closed at its end: a
    // program that writes many outputs never runs out of descriptors.
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor outlived the run";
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
      if (c.start == Start::kTwin || c.start == Start::kEmptyTwin)
        expected["twin.fit"].bytes = NewContents();
    }
    EXPECT_EQ(Snapshot(), expected);
    if (c.kept == Kept::kSameFile) {
      EXPECT_EQ(Inode(target), inode) << "not rewritten in place";
    }
    if (c.kept == Kept::kNewFile) {
      EXPECT_NE(Inode(target), inode) << "not replaced by a rename";
    }
    switch (c.named) {
      case Named::kEither: break;
      case Named::kByDescriptor:
        EXPECT_TRUE(taken.unnamed == 1 && taken.by_descriptor && taken.temporaries == 0)
            << "not made without a name and linked by its descriptor";
        break;
      case Named::kThroughProc:
        EXPECT_TRUE(taken.unnamed == 1 && taken.through_proc && taken.temporaries == 0)
            << "not made without a name and linked through /proc";
        break;
      case Named::kUnnamed:
        EXPECT_TRUE(taken.unnamed == 1 && (taken.by_descriptor || taken.through_proc) &&
                    taken.temporaries == 0)
            << "not made without a name and linked";
        break;
      case Named::kTemporary:
        EXPECT_EQ(taken.temporaries, 1) << "not made under a temporary name";
        break;
    }
  }

  void WalkAll(const std::vector<Case> &cases) {
    for (const Case &c : cases) Walk(c);
  }

  // A run on out.fit with the faults in place, as far as Commit: its
  // answer.
  bool Convert() {
    OutputFile out(Path("out.fit"));
    if (!out.Look() || !out.Open(kSize)) {
      ADD_FAILURE() << "not opened";
      return false;
    }
    std::string bytes = NewContents();
    return out.Commit(bytes);
  }

  // What the temporary names in the directory hold ("the old file", or
  // their contents).
  std::vector<std::string> KeptBeside() const {
    std::vector<std::string> kept;
    for (const auto &[name, entry] : Snapshot())
      if (IsTemporary(name.c_str()))
        kept.push_back(entry.bytes == kOld ? "the old file" : entry.bytes);
    return kept;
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
         FailATemporarysRemovalOnce(f);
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
// ENOENT as for a process without CAP_DAC_READ_SEARCH; EINVAL as from a
// kernel that takes no AT_EMPTY_PATH for a link.
template <int Error>
int LinkNoEmptyPath(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  if (flags & AT_EMPTY_PATH) {
    errno = Error;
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

// The link by descriptor fails (EIO): no refusal, which another way could
// get round, but a failure.
int LinkByDescriptorFailing(int from_dir, const char *from, int to_dir, const char *to,
                            int flags) {
  if (flags & AT_EMPTY_PATH) {
    errno = EIO;
    return -1;
  }
  return kRealSystemCalls.linkat(from_dir, from, to_dir, to, flags);
}

// No second descriptor of the file without a name, by which it is named
// (EMFILE: the process has as many as it may). The operations ask nothing
// else of fcntl on Linux.
int FcntlNoSecondDescriptor(int fd, int command, ...) {
  if (command == F_DUPFD_CLOEXEC) {
    errno = EMFILE;
    return -1;
  }
  return kRealSystemCalls.fcntl(fd, command);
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

#if CCDMORPH_HAVE_RENAMEAT2
// An exchange that is a plain rename over the other name, said to be done.
int ExchangeRenamingOver(int from_dir, const char *from, int to_dir, const char *to,
                         unsigned flags) {
#ifdef RENAME_EXCHANGE
  if (flags & RENAME_EXCHANGE) return kRealSystemCalls.renameat(from_dir, from, to_dir, to);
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

#if CCDMORPH_HAVE_O_TMPFILE
// Whether the test's directory can hold a file without a name.
bool HoldsUnnamedFiles(const fs::path &dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}
#endif

TEST_F(SystemCallsTest, UnnamedFilesExchangesAndDirectoryFlushes) {
  WalkAll({
      {"no unnamed files (EOPNOTSUPP): a temporary name", Start::kFree, RefuseUnnamed,
       Outcome::kWritten, Kept::kEither, nullptr, Named::kTemporary},
#if CCDMORPH_HAVE_RENAMEAT2
      {"no exchange of names (EINVAL): renamed over", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.renameat2, RenameNoExchange); },
       Outcome::kWritten, Kept::kNewFile},
      {"an exchange that renames over (exFAT through FUSE, Debian 13): replaced",
       Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.renameat2, ExchangeRenamingOver); },
       Outcome::kWritten, Kept::kNewFile},
#endif
      {"a directory that cannot be flushed (EINVAL): replaced", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.fsync, FsyncNoDirectory); },
       Outcome::kWritten, Kept::kNewFile},
      {"a directory that cannot be flushed (EINVAL): a new file", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.fsync, FsyncNoDirectory); },
       Outcome::kWritten},
  });
#if CCDMORPH_HAVE_O_TMPFILE
  if (!HoldsUnnamedFiles(dir_)) GTEST_SKIP() << dir_ << " holds no file without a name";
  WalkAll({
      {"a new file: made without a name, and linked", Start::kFree, [](Faults &) {},
       Outcome::kWritten, Kept::kEither, nullptr, Named::kUnnamed},
      {"no link by descriptor (ENOENT, as older kernels answer a process without "
       "CAP_DAC_READ_SEARCH): "
       "linked through /proc",
       Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkNoEmptyPath<ENOENT>); },
       Outcome::kWritten, Kept::kEither, nullptr, Named::kThroughProc},
      {"no link by descriptor (EINVAL): linked through /proc", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkNoEmptyPath<EINVAL>); },
       Outcome::kWritten, Kept::kEither, nullptr, Named::kThroughProc},
      {"neither link (no /proc): written under a temporary name", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkNeither); }, Outcome::kWritten,
       Kept::kEither, nullptr, Named::kTemporary},
      // A refusal takes the next way; a failure is one.
      {"a file without a name refused (EACCES, a security module): a temporary name",
       Start::kFree, [](Faults &f) { f.Replace(&system_calls.openat, lacking::OpenAtNoUnnamed<EACCES>); },
       Outcome::kWritten, Kept::kEither, nullptr, Named::kTemporary},
      {"a file without a name failing (EIO): not opened, nothing made", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.openat, lacking::OpenAtNoUnnamed<EIO>); },
       Outcome::kNotOpened},
      {"no second descriptor of it (EMFILE): not opened, nothing made", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.fcntl, FcntlNoSecondDescriptor); },
       Outcome::kNotOpened},
      {"the link by descriptor failing (EIO): not put in place, nothing made", Start::kFree,
       [](Faults &f) { f.Replace(&system_calls.linkat, LinkByDescriptorFailing); },
       Outcome::kNotCommitted},
  });
#endif
}

// A call's success is its result, whatever errno holds: errno says nothing
// after a call that succeeds, and may still hold what the last failure set
// (a file without a name refused with EINVAL, a name drawn that was taken:
// EEXIST). A rename that succeeds is done, the new file in place.
#if CCDMORPH_HAVE_RENAMEAT2
int RenameAt2LeavingEinval(int from_dir, const char *from, int to_dir, const char *to,
                           unsigned flags) {
  int result = kRealSystemCalls.renameat2(from_dir, from, to_dir, to, flags);
  if (result == 0) errno = EINVAL;
  return result;
}
#endif

int RenameAtLeavingEexist(int from_dir, const char *from, int to_dir, const char *to) {
  int result = kRealSystemCalls.renameat(from_dir, from, to_dir, to);
  if (result == 0) errno = EEXIST;
  return result;
}

TEST_F(SystemCallsTest, ASuccessIsItsResultWhateverErrnoHolds) {
  WalkAll({
#if CCDMORPH_HAVE_RENAMEAT2
      {"a new file renamed never over a file, EINVAL left", Start::kFree,
       [](Faults &f) {
         RefuseUnnamed(f);
         f.Replace(&system_calls.renameat2, RenameAt2LeavingEinval);
       },
       Outcome::kWritten, Kept::kEither, nullptr, Named::kTemporary},
      {"two names exchanged, EINVAL left", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.renameat2, RenameAt2LeavingEinval); },
       Outcome::kWritten, Kept::kNewFile},
#endif
      {"a plain rename over the old file, EEXIST left", Start::kExisting,
       [](Faults &f) {
#if CCDMORPH_HAVE_RENAMEAT2
         f.Replace(&system_calls.renameat2, RenameNoExchange);
#endif
         f.Replace(&system_calls.renameat, RenameAtLeavingEexist);
       },
       Outcome::kWritten, Kept::kNewFile},
  });
}

// A write interrupted by a signal before any byte went (EINTR: a handler
// set without SA_RESTART, as a library's may be) is made again, in every
// way of writing.
bool write_interrupted = false;
ssize_t WriteInterruptedOnce(int fd, const void *buf, std::size_t size) {
  if (!write_interrupted) {
    write_interrupted = true;
    errno = EINTR;
    return -1;
  }
  return kRealSystemCalls.write(fd, buf, size);
}

TEST_F(SystemCallsTest, AnInterruptedWriteIsMadeAgain) {
  auto interrupt = [](Faults &f) {
    write_interrupted = false;
    f.Replace(&system_calls.write, WriteInterruptedOnce);
  };
  WalkAll({
      {"a new file", Start::kFree, interrupt, Outcome::kWritten},
      {"a replacement", Start::kExisting, interrupt, Outcome::kWritten, Kept::kNewFile},
      {"a rewrite in place", Start::kTwin, interrupt, Outcome::kWritten, Kept::kSameFile},
  });
}

// An exchange of names that cannot be put back: whatever the temporary's
// name then holds is not the run's (another program's file, moved under
// the output's name at the last moment, or the old file), and stays. The
// run says it failed.
#if CCDMORPH_HAVE_RENAME_EXCHANGE
struct Exchanges {
  int calls = 0;
  fs::path dir;             // the test's
  bool intrude = false;     // another file moved under the name just before
  bool fail_flush = false;  // the directory's flush fails after the exchange
};
Exchanges exchanges;

int ExchangeOnceOnly(int from_dir, const char *from, int to_dir, const char *to,
                     unsigned flags) {
  if (flags & RENAME_EXCHANGE) {
    if (++exchanges.calls > 1) {
      errno = EIO;
      return -1;
    }
    if (exchanges.intrude) {
      std::FILE *f = std::fopen((exchanges.dir / "other.new").c_str(), "wb");
      std::fputs("another program's", f);
      std::fclose(f);
      fs::rename(exchanges.dir / "other.new", exchanges.dir / "out.fit");
    }
  }
  return kRealSystemCalls.renameat2(from_dir, from, to_dir, to, flags);
}

int FsyncFailingDirectories(int fd) {
  struct stat st;
  if (exchanges.fail_flush && kRealSystemCalls.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return kRealSystemCalls.fsync(fd);
}

TEST_F(SystemCallsTest, AnExchangeThatCannotBeUndoneKeepsBothFiles) {
  struct Case {
    const char *what;
    bool intrude, fail_flush, fail_unlink;
    std::string left;  // what the temporary's name holds at the end
  };
  const Case cases[] = {
      {"another file under the name", true, false, false, "another program's"},
      {"the directory's flush fails", false, true, false, "the old file"},
      {"the old file's removal fails", false, false, true, "the old file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Make(Start::kExisting);
    exchanges = Exchanges{0, dir_, c.intrude, c.fail_flush};
    bool committed = true;
    {
      Faults faults;
      faults.Replace(&system_calls.renameat2, ExchangeOnceOnly);
      faults.Replace(&system_calls.fsync, FsyncFailingDirectories);
      if (c.fail_unlink) {
        FailATemporarysRemovalOnce(faults);
      }
      committed = Convert();
    }
    EXPECT_FALSE(committed);
    EXPECT_EQ(exchanges.calls, 2) << "the names were not exchanged back";
    EXPECT_EQ(Snapshot()["out.fit"].bytes, NewContents());
    EXPECT_EQ(KeptBeside(), std::vector<std::string>{c.left});
  }
}
#endif

// A file mounted over its name (a bind mount) cannot be renamed over: it is
// rewritten in place, known before anything is written. Where the kernel
// cannot say so itself (statx without STATX_ATTR_MOUNT_ROOT, before Linux
// 5.8), the file's mount is compared with its folder's.
#if CCDMORPH_HAVE_STATX_MOUNT_ROOT && CCDMORPH_HAVE_NAME_TO_HANDLE_AT
int StatxOfAnOldKernel(int dir, const char *path, int flags, unsigned mask,
                       struct statx *x) {
  int result = kRealSystemCalls.statx(dir, path, flags, mask, x);
  if (result == 0) x->stx_attributes_mask &= ~static_cast<std::uint64_t>(STATX_ATTR_MOUNT_ROOT);
  return result;
}

bool IsRegular(int fd) {
  struct stat st;
  return kRealSystemCalls.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The file itself (not its folder) on a mount of its own.
int MountedOverItsName(int dir, const char *path, struct file_handle *handle, int *mount,
                       int flags) {
  int result = kRealSystemCalls.name_to_handle_at(dir, path, handle, mount, flags);
  if ((result == 0 || errno == EOVERFLOW) && (flags & AT_EMPTY_PATH) && IsRegular(dir))
    *mount += 1000;
  return result;
}

// The kernel's account of a descriptor (/proc/self/fdinfo/N), which says
// for a regular file that it is on a mount of its own; `info` is a file
// that holds such an account.
std::string fdinfo_of_a_mounted_file;
int OpenFdinfoOfAMountedFile(const char *path, int flags, mode_t mode) {
  const char *prefix = "/proc/self/fdinfo/";
  if (std::strncmp(path, prefix, std::strlen(prefix)) == 0 &&
      IsRegular(std::atoi(path + std::strlen(prefix))))
    return kRealSystemCalls.open(fdinfo_of_a_mounted_file.c_str(), flags);
  return kRealSystemCalls.open(path, flags, mode);
}

// No account of descriptors at all (/proc/self/fdinfo), as without /proc.
int OpenNoFdinfo(const char *path, int flags, mode_t mode) {
  if (std::strncmp(path, "/proc/self/fdinfo/", 18) == 0) {
    errno = ENOENT;
    return -1;
  }
  return kRealSystemCalls.open(path, flags, mode);
}

TEST_F(SystemCallsTest, AMountOverTheNameKnownWithoutStatx) {
  fdinfo_of_a_mounted_file = (dir_.parent_path() / (dir_.filename().string() + ".fdinfo")).string();
  {
    std::FILE *f = std::fopen(fdinfo_of_a_mounted_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("pos:\t0\nflags:\t02100001\nmnt_id:\t99999\nino:\t1\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  WalkAll({
      {"statx says nothing, the file's mount is its folder's: replaced", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.statx, StatxOfAnOldKernel); },
       Outcome::kWritten, Kept::kNewFile},
      {"statx says nothing, the file's mount is its own: rewritten in place",
       Start::kExisting,
       [](Faults &f) {
         f.Replace(&system_calls.statx, StatxOfAnOldKernel);
         f.Replace(&system_calls.name_to_handle_at, MountedOverItsName);
       },
       Outcome::kWritten, Kept::kSameFile},
      {"no statx at all (ENOSYS), the file's mount is its own: rewritten in place",
       Start::kLink,
       [](Faults &f) {
         f.Refuse<ENOSYS>(&system_calls.statx);
         f.Replace(&system_calls.name_to_handle_at, MountedOverItsName);
       },
       Outcome::kWritten, Kept::kSameFile},
      {"no handles (EOPNOTSUPP, an overlay), /proc says the mount is its own: in place",
       Start::kExisting,
       [](Faults &f) {
         f.Refuse<ENOSYS>(&system_calls.statx);
         f.Refuse<EOPNOTSUPP>(&system_calls.name_to_handle_at);
         f.Replace(&system_calls.open, WithMode<OpenFdinfoOfAMountedFile>);
       },
       Outcome::kWritten, Kept::kSameFile},
      {"no handles, /proc says the file's mount is its folder's: replaced", Start::kExisting,
       [](Faults &f) {
         f.Refuse<ENOSYS>(&system_calls.statx);
         f.Refuse<EOPNOTSUPP>(&system_calls.name_to_handle_at);
       },
       Outcome::kWritten, Kept::kNewFile},
      // Where nothing can say, the rename finds out (it fails over a file
      // mounted over its name, and the file is left as it was).
      {"no statx, no handles, no account of descriptors in /proc: replaced", Start::kExisting,
       [](Faults &f) {
         f.Refuse<ENOSYS>(&system_calls.statx);
         f.Refuse<EOPNOTSUPP>(&system_calls.name_to_handle_at);
         f.Replace(&system_calls.open, WithMode<OpenNoFdinfo>);
       },
       Outcome::kWritten, Kept::kNewFile},
  });
  std::remove(fdinfo_of_a_mounted_file.c_str());
}
#endif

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
// fstat of the run's new file (.ccdmorph-new-XXXXXX, as /proc/self/fd names
// it) fails (EIO), whatever it is asked after.
int FstatFailingOnNewFiles(int fd, struct stat *st) {
  char path[4096];
  ssize_t n = kRealSystemCalls.readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path,
                                        sizeof path - 1);
  if (n > 0 && std::string_view(path, static_cast<std::size_t>(n)).find("/.ccdmorph-new-") !=
                   std::string_view::npos) {
    errno = EIO;
    return -1;
  }
  return kRealSystemCalls.fstat(fd, st);
}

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
      {"the new file's facts cannot be read (fstat EIO): not opened", Start::kExisting,
       [](Faults &f) { f.Replace(&system_calls.fstat, FstatFailingOnNewFiles); },
       Outcome::kNotOpened},
  });
}

#ifdef __linux__
// In a folder with a default ACL, a new file gets an ACL that an old file
// without one has not: it is taken away again, so that the file's ACL ends
// the old file's (none). Where the system refuses to take it away (EPERM),
// the old file is rewritten in place, keeping its own; where that fails
// (EIO), nothing is written.
//
// The default ACL, as the kernel takes it in system.posix_acl_default
// (version 2, then each entry's tag, permission bits and ID, little-endian):
// user::rw-, user:4321:r--, group::r--, mask::r--, other::---, so that a new
// file gets an entry of its own for user 4321.
std::string DefaultAcl() {
  std::string value;
  auto put = [&value](std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) value += static_cast<char>(x >> (8 * i) & 0xFF);
  };
  const std::uint32_t none = 0xFFFFFFFF;
  put(2, 4);
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 4, 4321}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
  for (const auto &e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return value;
}

fs::path acl_folder;  // the folder that GiveTheFolderADefaultAcl gives one

// The folder given a default ACL once the old file is there.
void GiveTheFolderADefaultAcl() {
  std::string acl = DefaultAcl();
  if (setxattr(acl_folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    ADD_FAILURE() << "no default ACL: " << std::strerror(errno);
}

TEST_F(SystemCallsTest, AnAclFromTheFolderIsTakenAwayOrTheFileRewrittenInPlace) {
  std::string acl = DefaultAcl();
  if (setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << dir_ << " takes no default ACL: " << std::strerror(errno);
  ASSERT_EQ(removexattr(dir_.c_str(), "system.posix_acl_default"), 0);
  acl_folder = dir_;
  const Case cases[] = {
      {"taken away: replaced", Start::kExisting, [](Faults &) { GiveTheFolderADefaultAcl(); },
       Outcome::kWritten, Kept::kNewFile},
      {"its removal refused (EPERM): rewritten in place", Start::kExisting,
       [](Faults &f) {
         GiveTheFolderADefaultAcl();
         f.Refuse<EPERM>(&system_calls.fremovexattr);
       },
       Outcome::kWritten, Kept::kSameFile},
      {"its removal failing (EIO): not opened", Start::kExisting,
       [](Faults &f) {
         GiveTheFolderADefaultAcl();
         f.Refuse<EIO>(&system_calls.fremovexattr);
       },
       Outcome::kNotOpened},
  };
  for (const Case &c : cases) {
    Walk(c);
    char value[256];
    EXPECT_EQ(getxattr(Path("out.fit").c_str(), "system.posix_acl_access", value, sizeof value),
              -1)
        << c.what << ": the file has an ACL";
    EXPECT_EQ(removexattr(dir_.c_str(), "system.posix_acl_default"), 0) << c.what;
  }
}
#endif

// A replacement's temporary is this user's alone from its creation (0600),
// never made with the umask's mode and narrowed afterwards; a new file's is
// made as a plain create makes one.
TEST_F(SystemCallsTest, APrivateTemporaryIsPrivateFromItsCreation) {
  struct Expect {
    Start start;
    mode_t mode;
  };
  for (const Expect &e : {Expect{Start::kExisting, 0600}, Expect{Start::kLink, 0600},
                          Expect{Start::kFree, 0666}}) {
    Walk({"the temporary's mode at its creation", e.start, RefuseUnnamed, Outcome::kWritten,
          Kept::kEither, nullptr, Named::kTemporary});
    EXPECT_EQ(taken.temporary_modes, std::vector<mode_t>{e.mode});
  }
}

// A limit on the size of the files the process writes is the soft one
// (RLIMIT_FSIZE's rlim_cur), below which a write fails part of the way:
// refused before anything is written, whatever the hard limit allows.
TEST_F(SystemCallsTest, TheSoftFileSizeLimitApplies) {
  auto soft_below = [](Faults &f) {
    f.Replace(&system_calls.getrlimit, [](int resource, struct rlimit *limit) {
      int result = kRealSystemCalls.getrlimit(resource, limit);
      if (resource == RLIMIT_FSIZE) {
        limit->rlim_cur = kSize / 2;
        limit->rlim_max = RLIM_INFINITY;
      }
      return result;
    });
  };
  auto hard_below = [](Faults &f) {
    f.Replace(&system_calls.getrlimit, [](int resource, struct rlimit *limit) {
      int result = kRealSystemCalls.getrlimit(resource, limit);
      if (resource == RLIMIT_FSIZE) limit->rlim_cur = limit->rlim_max = 2 * kSize;
      return result;
    });
  };
  // The kernel refuses a write beyond the limit, not one that ends at it.
  auto exactly = [](Faults &f) {
    f.Replace(&system_calls.getrlimit, [](int resource, struct rlimit *limit) {
      int result = kRealSystemCalls.getrlimit(resource, limit);
      if (resource == RLIMIT_FSIZE) limit->rlim_cur = limit->rlim_max = kSize;
      return result;
    });
  };
  // A limit that cannot be read (a sandbox's filter may refuse the call)
  // is never taken for none.
  auto unknown = [](Faults &f) { f.Refuse<EPERM>(&system_calls.getrlimit); };
  WalkAll({
      {"soft limit below the file, a new file", Start::kFree, soft_below, Outcome::kNotOpened},
      {"a limit that cannot be read, a new file", Start::kFree, unknown, Outcome::kNotOpened},
      {"a limit that cannot be read, a replacement", Start::kExisting, unknown,
       Outcome::kNotOpened},
      {"soft limit below the file, a replacement", Start::kExisting, soft_below,
       Outcome::kNotOpened},
      {"soft limit below the file, in place", Start::kTwin, soft_below, Outcome::kNotOpened},
      {"both limits above the file, in place", Start::kTwin, hard_below, Outcome::kWritten,
       Kept::kSameFile},
      {"a limit of exactly the file's size, a new file", Start::kFree, exactly,
       Outcome::kWritten},
      {"a limit of exactly the file's size, a replacement", Start::kExisting, exactly,
       Outcome::kWritten, Kept::kNewFile},
      {"a limit of exactly the file's size, in place", Start::kTwin, exactly,
       Outcome::kWritten, Kept::kSameFile},
      {"a limit of exactly the file's size, through a link to nothing", Start::kLinkToNothing,
       exactly, Outcome::kWritten},
  });
}

// Where nothing can be reserved, a rewrite in place counts the blocks the
// file system offers to all (f_bavail), for root as for any other user:
// the free blocks beyond them (f_bfree) are not only those kept back for
// root (ext4 counts there the clusters it keeps for its own metadata,
// which no write may take), and a rewrite that counted on them would stop
// half way.
TEST_F(SystemCallsTest, RoomCountedForThisUser) {
#if !CCDMORPH_HAVE_FALLOCATE && !CCDMORPH_HAVE_F_PREALLOCATE
  GTEST_SKIP() << "this build reserves nothing: the room is counted in every build";
#endif
  static uid_t user;
  auto kept_back_only = [](Faults &f) {
#if CCDMORPH_HAVE_FALLOCATE
    f.Refuse<EOPNOTSUPP>(&system_calls.fallocate);
#endif
    f.Replace(&system_calls.geteuid, [] { return user; });
    f.Replace(&system_calls.fstatvfs, [](int fd, struct statvfs *fs) {
      int result = kRealSystemCalls.fstatvfs(fd, fs);
      fs->f_bavail = 0;             // nothing for all
      fs->f_bfree = 1000 * 1000;    // plenty kept back
      return result;
    });
  };
  for (uid_t u : {uid_t{1000}, uid_t{0}}) {
    user = u;
    SCOPED_TRACE(u == 0 ? "root" : "another user");
    Walk({"only blocks kept back free", Start::kEmptyTwin, kept_back_only,
          Outcome::kNotOpened, Kept::kSameFile});
  }
}

// The room a rewrite in place counts where nothing can be reserved (NFSv3:
// fallocate gives EOPNOTSUPP), in the units the system gives them: the
// free blocks of f_frsize bytes (f_bsize is only the size it prefers for
// I/O), the old file's st_blocks of 512 bytes whatever the block size.
// What the old file holds already counts, so that one holding more blocks
// than the new contents need is written whatever is free; too little room
// is refused before the first byte, the old file whole, and so is room
// that cannot be known.
struct RoomAsSeen {
  fsblkcnt_t free = 0;     // blocks free, of `block` bytes
  int error = 0;           // what fstatvfs fails with, 0: nothing
  bool no_blocks = false;  // f_frsize 0: fusefat says it has no blocks
  unsigned long block = 4096;  // f_frsize otherwise
};
RoomAsSeen room_as_seen;
constexpr unsigned long kFreeBlock = 4096;

int FstatvfsAsSeen(int fd, struct statvfs *fs) {
  if (room_as_seen.error) {
    errno = room_as_seen.error;
    return -1;
  }
  int result = kRealSystemCalls.fstatvfs(fd, fs);
  fs->f_frsize = room_as_seen.no_blocks ? 0 : room_as_seen.block;
  fs->f_bsize = 16 * kFreeBlock;
  fs->f_bfree = fs->f_bavail = room_as_seen.free;
  return result;
}

TEST_F(SystemCallsTest, RoomCountedInTheUnitsTheSystemGives) {
#if CCDMORPH_HAVE_F_PREALLOCATE
  GTEST_SKIP() << "this build reserves room through fcntl (F_PREALLOCATE)";
#endif
  struct Case {
    const char *what;
    std::size_t old_bytes, new_bytes;
    RoomAsSeen room;
    bool written;
  };
  const Case cases[] = {
      {"2 blocks more than the old file holds, 1 free: refused", 3000, 3 * kFreeBlock, {1},
       false},
      {"2 blocks more than the old file holds, 2 free: written", 3000, 3 * kFreeBlock, {2},
       true},
      {"the old file holds more blocks than the new one needs, none free: written",
       5 * kFreeBlock, 3 * kFreeBlock, {0}, true},
      {"the room cannot be read (fstatvfs EIO): refused", 5 * kFreeBlock, 3 * kFreeBlock,
       {100, EIO}, false},
      {"no blocks at all, as fusefat says: refused", 5 * kFreeBlock, 3 * kFreeBlock,
       {100, 0, true}, false},
      // The new contents take whole blocks of the file system's: two of 8
      // KiB, where the old file holds 4 KiB (a compressing file system
      // counts less than its blocks) and one block is free.
      {"blocks of 8 KiB, two needed, the old file holding half of one, one free: refused",
       3000, 3 * kFreeBlock, {1, 0, false, 2 * kFreeBlock}, false},
      {"blocks of 8 KiB, two needed, the old file holding half of one, two free: written",
       3000, 3 * kFreeBlock, {2, 0, false, 2 * kFreeBlock}, true},
  };
  std::string bytes;
  for (std::size_t i = 0; i < 3 * kFreeBlock; ++i) bytes += static_cast<char>('a' + i % 26);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    WriteFile("out.fit", std::string(c.old_bytes, 'o'), kOldMode);
    fs::create_hard_link(dir_ / "out.fit", dir_ / "twin.fit");
    struct stat st {};
    ASSERT_EQ(stat(Path("out.fit").c_str(), &st), 0);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 !=
        (c.old_bytes + kFreeBlock - 1) / kFreeBlock * kFreeBlock)
      GTEST_SKIP() << dir_ << " gives a file of " << c.old_bytes << " bytes " << st.st_blocks
                   << " blocks of 512 bytes, not whole blocks of " << kFreeBlock;
    World before = Snapshot();
    room_as_seen = c.room;
    bool opened = false, committed = false;
    {
      Faults faults;
#if CCDMORPH_HAVE_FALLOCATE
      faults.Refuse<EOPNOTSUPP>(&system_calls.fallocate);
#endif
      faults.Replace(&system_calls.fstatvfs, FstatvfsAsSeen);
      OutputFile out(Path("out.fit"));
      opened = out.Look() && out.Open(c.new_bytes);
      if (opened) {
        committed = out.Commit(std::string_view(bytes).substr(0, c.new_bytes));
      }
    }
    EXPECT_EQ(opened, c.written);
    EXPECT_EQ(committed, c.written);
    World expected = before;
    if (c.written) {
      expected["out.fit"].bytes = expected["twin.fit"].bytes = bytes.substr(0, c.new_bytes);
    }
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Inode("out.fit"), st.st_ino) << "not rewritten in place";
  }
}

#ifdef __linux__
// Linux's setting of the protection of files in shared folders, as the
// system reports it: read where /proc is mounted; a kernel without it
// where /proc says so; one nobody can read where /proc is not mounted.
struct ProcAsSeen {
  int setting_error = 0;  // what opening the setting fails with, 0: nothing
  bool mounted = true;    // /proc at all
};
ProcAsSeen proc_as_seen;

bool InProc(const char *path) { return std::strncmp(path, "/proc/", 6) == 0; }

int OpenProcAsSeen(const char *path, int flags, mode_t mode) {
  int error = !proc_as_seen.mounted && InProc(path) ? ENOENT
              : std::strncmp(path, "/proc/sys/fs/protected_", 23) == 0
                  ? proc_as_seen.setting_error
                  : 0;
  if (error) {
    errno = error;
    return -1;
  }
  return kRealSystemCalls.open(path, flags, mode);
}

int FstatatProcAsSeen(int dir, const char *path, struct stat *st, int flags) {
  if (!proc_as_seen.mounted && InProc(path)) {
    errno = ENOENT;
    return -1;
  }
  return kRealSystemCalls.fstatat(dir, path, st, flags);
}

TEST(Protections, AsTheSystemReportsThem) {
  using output_system::Kind;
  using output_system::Protection;
  using output_system::Result;
  if (access("/proc/sys/fs/protected_regular", R_OK) != 0)
    GTEST_SKIP() << "/proc/sys/fs/protected_regular cannot be read here";
  struct Case {
    const char *what;
    ProcAsSeen proc;
    Result result;
    bool readable;
  };
  const Case cases[] = {
      {"the setting read", {0, true}, Result::kDone, true},
      {"no such setting, /proc there: none", {ENOENT, true}, Result::kUnsupported, false},
      {"no /proc: a setting nobody can read", {0, false}, Result::kDone, false},
      {"a setting that cannot be read (EACCES)", {EACCES, true}, Result::kFailed, false},
  };
  ScopedSystemCall<decltype(system_calls.open)> open(&system_calls.open,
                                                     WithMode<OpenProcAsSeen>);
  ScopedSystemCall<decltype(system_calls.fstatat)> fstatat(&system_calls.fstatat,
                                                           FstatatProcAsSeen);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    proc_as_seen = c.proc;
    for (Kind kind : {Kind::kRegular, Kind::kFifo}) {
      Protection p;
      Result result = output_system::ProtectionOf(kind, &p);
      bool fifo = kind == Kind::kFifo;
      EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result)) << "fifo " << fifo;
      if (result == Result::kDone) {
        EXPECT_EQ(p.readable, c.readable) << "fifo " << fifo;
      }
    }
  }
  proc_as_seen = ProcAsSeen();
}
#endif

// Where a rename will not replace a file (FUSE's FAT and exFAT on Debian 13
// give EEXIST, after EINVAL for an exchange), the old file is set aside
// under a name of the run's own, the new one renamed in, then the old one
// removed. A failure on the way leaves both files under names.
void NoRenameReplaces(Faults &f) {
  NothingRefusesToReplace(f);
  f.Replace(&system_calls.renameat, lacking::RenameAtNeverOver);
}

TEST_F(SystemCallsTest, ARenameThatCannotReplaceSetsTheOldFileAside) {
  WalkAll({
      {"a replacement", Start::kExisting, NoRenameReplaces, Outcome::kWritten, Kept::kNewFile},
      {"through a link", Start::kLink, NoRenameReplaces, Outcome::kWritten, Kept::kNewFile},
      {"through a link to nothing", Start::kLinkToNothing, NoRenameReplaces,
       Outcome::kWritten},
      {"a new file", Start::kFree, NoRenameReplaces, Outcome::kWritten},
  });
  // The old file's removal fails: the new file is in place, the old one
  // beside it, and the run says it failed.
  Make(Start::kExisting);
  bool committed = true;
  {
    Faults faults;
    NoRenameReplaces(faults);
    FailATemporarysRemovalOnce(faults);
    committed = Convert();
  }
  EXPECT_FALSE(committed);
  EXPECT_EQ(Snapshot()["out.fit"].bytes, NewContents());
  EXPECT_EQ(KeptBeside(), std::vector<std::string>{"the old file"});
}

// The last look at the name before a rename that may replace a file: a
// look that cannot tell (EACCES, EIO) is no free name, and a look never
// follows a symbolic link, so that a link put under the name meanwhile is
// seen for what it is, and stays: a link to nothing (which a look through
// it would take for a free name), or a link to the old file, moved away
// from the name (which a look through it would take for the old file).
int last_look_error = 0;

// The look at the output's name in its folder (through the folder's
// descriptor, as a place looks) fails with last_look_error.
int LookAtTheNameFailing(int dir, const char *path, struct stat *st, int flags) {
  if (dir != AT_FDCWD && std::strcmp(path, "out.fit") == 0) {
    errno = last_look_error;
    return -1;
  }
  return kRealSystemCalls.fstatat(dir, path, st, flags);
}

template <int Error>
void NothingRefusesAndTheLastLookFails(Faults &f) {
  NothingRefusesToReplace(f);
  last_look_error = Error;
  f.Replace(&system_calls.fstatat, LookAtTheNameFailing);
}

void AFileAppears(const fs::path &dir) {
  std::FILE *f = std::fopen((dir / "out.fit").c_str(), "wb");
  std::fputs("appeared", f);
  std::fclose(f);
}

void ALinkToNothingAppears(const fs::path &dir) {
  fs::create_symlink("nothing.fit", dir / "out.fit");
}

void TheOldFileMovedAndLinkedUnderItsName(const fs::path &dir) {
  fs::rename(dir / "out.fit", dir / "moved.fit");
  fs::create_symlink("moved.fit", dir / "out.fit");
}

TEST_F(SystemCallsTest, TheLookBeforeARenameTellsOrStops) {
  WalkAll({
      {"nothing refuses to replace, the last look fails (EACCES)", Start::kFree,
       NothingRefusesAndTheLastLookFails<EACCES>, Outcome::kNotCommitted},
      {"nothing refuses to replace, the last look fails (EIO)", Start::kFree,
       NothingRefusesAndTheLastLookFails<EIO>, Outcome::kNotCommitted},
      {"the last look fails (EIO), a file appeared at the name: it stays", Start::kFree,
       NothingRefusesAndTheLastLookFails<EIO>, Outcome::kNotCommitted, Kept::kEither,
       AFileAppears},
      {"nothing refuses to replace, a link to nothing appeared at the name: it stays",
       Start::kFree, NothingRefusesToReplace, Outcome::kNotCommitted, Kept::kEither,
       ALinkToNothingAppears},
      {"a link to the old file put under its name: both stay", Start::kExisting,
       [](Faults &) {}, Outcome::kNotCommitted, Kept::kEither,
       TheOldFileMovedAndLinkedUnderItsName},
#if CCDMORPH_HAVE_RENAMEAT2
      {"a link to the old file put under its name, no exchange of names: both stay",
       Start::kExisting, [](Faults &f) { f.Replace(&system_calls.renameat2, RenameNoExchange); },
       Outcome::kNotCommitted, Kept::kEither, TheOldFileMovedAndLinkedUnderItsName},
#endif
      {"a link to the old file put under its name, nothing refuses to replace: both stay",
       Start::kExisting, NothingRefusesToReplace, Outcome::kNotCommitted, Kept::kEither,
       TheOldFileMovedAndLinkedUnderItsName},
      {"a link to the old file put under its name, no rename replaces: both stay",
       Start::kExisting, NoRenameReplaces, Outcome::kNotCommitted, Kept::kEither,
       TheOldFileMovedAndLinkedUnderItsName},
  });
}

// The calls of the forced path once the old file is set aside, failed or
// cut short by a script: the n-th call of each kind (counted from the
// setting aside) fails with an errno, or the run is killed just before it.
namespace aside_script {

struct Step {
  std::string call;  // "look", "open folder", "fsync", "close folder", "rename"
  int nth;
  int error;  // 0: SIGKILL; -N: signal N raised, and the call made
};
std::vector<Step> steps;
bool set_aside = false;  // the old file is under a name of its own
std::map<std::string, int> seen;
int folder = -1;  // the folder opened to be flushed
output_system::SystemCalls below;  // the entries the script calls through

// Whether the call fails: -1 with errno set; 0 where it goes on.
int Scripted(const std::string &call) {
  if (!set_aside) return 0;
  int n = ++seen[call];
  for (const Step &step : steps) {
    if (step.call != call || step.nth != n) continue;
    if (step.error == 0) raise(SIGKILL);
    if (step.error < 0) {
      raise(-step.error);
      continue;
    }
    errno = step.error;
    return -1;
  }
  return 0;
}

int Rename(int from_dir, const char *from, int to_dir, const char *to) {
  if (Scripted("rename")) return -1;
  int result = below.renameat(from_dir, from, to_dir, to);
  if (result == 0 && std::strstr(to, ".ccdmorph-old-")) set_aside = true;
  return result;
}

int Look(int dir, const char *path, struct stat *st, int flags) {
  if (std::strstr(path, ".ccdmorph-old-") && Scripted("look")) return -1;
  return below.fstatat(dir, path, st, flags);
}

int OpenAt(int dir, const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  bool flush = std::strcmp(path, ".") == 0 && (flags & O_DIRECTORY);
  if (flush && Scripted("open folder")) return -1;
  int fd = below.openat(dir, path, flags, mode);
  if (flush && set_aside) folder = fd;
  return fd;
}

int Fsync(int fd) {
  if (fd == folder && Scripted("fsync")) return -1;
  return below.fsync(fd);
}

int Close(int fd) {
  int result = below.close(fd);
  if (fd != folder || result != 0) return result;
  folder = -1;
  return Scripted("close folder");
}

// Arms the script over a file system where no rename replaces a file.
void Arm(Faults &f, std::vector<Step> script) {
  NoRenameReplaces(f);
  steps = std::move(script);
  set_aside = false;
  seen.clear();
  folder = -1;
  below = system_calls;
  f.Replace(&system_calls.renameat, Rename);
  f.Replace(&system_calls.fstatat, Look);
  f.Replace(&system_calls.openat, OpenAt);
  f.Replace(&system_calls.fsync, Fsync);
  f.Replace(&system_calls.close, Close);
}

}  // namespace aside_script

// The names in the test's directory that begin with `prefix`, with what
// each holds ("the old file", "the new file", or its size).
std::map<std::string, std::string> Held(const World &world, const std::string &prefix) {
  std::map<std::string, std::string> held;
  for (const auto &[name, entry] : world)
    if (name.rfind(prefix, 0) == 0)
      held[name] = entry.bytes == kOld           ? "the old file"
                   : entry.bytes == NewContents() ? "the new file"
                                                  : std::to_string(entry.bytes.size()) + " bytes";
  return held;
}

// Where a rename will not replace a file, a step after the old file is set
// aside fails, and then the old file's return to its name fails too: the
// new file takes the name after all (or, where its rename fails as well,
// both stay), and the files left beside the output are said, under names
// that say what each holds. A failed flush after the new file's rename
// never lets the old file go.
#if !CCDMORPH_HAVE_F_GETPATH
void NoProcToSayWhere(Faults &f);  // (below)
#endif

TEST_F(SystemCallsTest, WhereNoRenameReplacesTheNameNeverEndsEmpty) {
  using aside_script::Step;
  struct Case {
    const char *what;
    std::vector<Step> script;
    const char *at_name;  // what out.fit holds after the run
    bool new_kept;        // the new file kept under its own name
  };
  // The old file's return is the second rename after the setting aside
  // where the new file's rename was the first.
  const std::vector<Case> cases = {
      {"the look at the old file set aside (EIO), then its return (EIO)",
       {{"look", 1, EIO}, {"rename", 1, EIO}}, "the new file", false},
      {"the folder's flush: its open (EIO), then the return (EIO)",
       {{"open folder", 1, EIO}, {"rename", 1, EIO}}, "the new file", false},
      {"the folder's flush: fsync (EIO), then the return (EACCES)",
       {{"fsync", 1, EIO}, {"rename", 1, EACCES}}, "the new file", false},
      {"the folder's flush: close (EIO), then the return (EIO)",
       {{"close folder", 1, EIO}, {"rename", 1, EIO}}, "the new file", false},
      {"the new file's rename (EIO), then the return (EIO)",
       {{"rename", 1, EIO}, {"rename", 2, EIO}}, "the new file", false},
      {"the new file's rename (ENOSPC), the return and the rename again (EIO)",
       {{"rename", 1, ENOSPC}, {"rename", 2, EIO}, {"rename", 3, EIO}}, nullptr, true},
      {"fsync after the new file's rename (EIO)", {{"fsync", 2, EIO}}, "the new file", false},
      {"the folder's open after the new file's rename (EIO)", {{"open folder", 2, EIO}},
       "the new file", false},
      {"the old file's removal (EIO)", {}, "the new file", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Make(Start::kExisting);
    bool committed = true;
    OutputFile::Kept kept;
    {
      Faults faults;
      aside_script::Arm(faults, c.script);
      if (c.script.empty()) FailATemporarysRemovalOnce(faults);
      OutputFile out(Path("out.fit"));
      ASSERT_TRUE(out.Look() && out.Open(kSize));
      std::string bytes = NewContents();
      committed = out.Commit(bytes);
      kept = out.kept();
    }
    EXPECT_FALSE(committed);
    World after = Snapshot();
    std::map<std::string, std::string> name = Held(after, "out.fit");
    std::map<std::string, std::string> old_files = Held(after, "out.fit.ccdmorph-old-");
    std::map<std::string, std::string> new_files = Held(after, ".ccdmorph-new-");
    for (const auto &[n, what] : old_files) name.erase(n);
    if (c.at_name) {
      EXPECT_EQ(name, (std::map<std::string, std::string>{{"out.fit", c.at_name}}));
    } else {
      EXPECT_EQ(name, (std::map<std::string, std::string>{}));
    }
    ASSERT_EQ(old_files.size(), 1u);
    EXPECT_EQ(old_files.begin()->second, "the old file");
    EXPECT_EQ(kept.old_file, Path(old_files.begin()->first));
    if (c.new_kept) {
      ASSERT_EQ(new_files.size(), 1u);
      EXPECT_EQ(new_files.begin()->second, "the new file");
      EXPECT_EQ(kept.new_file, Path(new_files.begin()->first));
    } else {
      EXPECT_EQ(new_files.size(), 0u);
      EXPECT_EQ(kept.new_file, "");
    }
  }
#if !CCDMORPH_HAVE_F_GETPATH
  // Where nothing says where a file lives (no /proc), the output named
  // from its own folder: what is kept is named as the output was, from
  // there ("./" added to nothing).
  SCOPED_TRACE("named from its folder, no /proc");
  Make(Start::kExisting);
  struct InFolder {
    fs::path was = fs::current_path();
    explicit InFolder(const fs::path &dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(was); }
  };
  OutputFile::Kept kept;
  {
    InFolder here(dir_);
    Faults faults;
    NoProcToSayWhere(faults);
    aside_script::Arm(faults, {});
    FailATemporarysRemovalOnce(faults);
    OutputFile out("out.fit");
    ASSERT_TRUE(out.Look() && out.Open(kSize));
    std::string bytes = NewContents();
    EXPECT_FALSE(out.Commit(bytes));
    kept = out.kept();
  }
  EXPECT_EQ(kept.old_file.rfind("out.fit.ccdmorph-old-", 0), 0u) << kept.old_file;
  EXPECT_EQ(ReadAll(Path(kept.old_file)), kOld);
#endif
}

// SIGKILL between the setting aside and the new file's rename, which no
// program can hold off: the name is empty, and the two files beside it say
// what each holds: NAME.ccdmorph-old-XXXXXX the old file, whole;
// .ccdmorph-new-XXXXXX the new one, whole.
TEST_F(SystemCallsTest, AKillWhileTheOldFileIsAsideLeavesNamesThatSayWhatTheyHold) {
  using aside_script::Step;
  const std::vector<Step> kills = {
      {"look", 1, 0}, {"open folder", 1, 0}, {"fsync", 1, 0}, {"close folder", 1, 0},
      {"rename", 1, 0},
  };
  for (const Step &kill : kills) {
    SCOPED_TRACE("killed before " + kill.call);
    Make(Start::kExisting);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Faults faults;
      aside_script::Arm(faults, {kill});
      OutputFile out(Path("out.fit"));
      if (out.Look() && out.Open(kSize)) {
        std::string bytes = NewContents();
        out.Commit(bytes);
      }
      _exit(0);  // not killed: the test below says so
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "never killed";
    World after = Snapshot();
    EXPECT_EQ(after.count("out.fit"), 0u);
    std::map<std::string, std::string> old_files = Held(after, "out.fit.ccdmorph-old-");
    std::map<std::string, std::string> new_files = Held(after, ".ccdmorph-new-");
    ASSERT_EQ(old_files.size(), 1u);
    EXPECT_EQ(old_files.begin()->second, "the old file");
    ASSERT_EQ(new_files.size(), 1u);
    EXPECT_EQ(new_files.begin()->second, "the new file");
    EXPECT_EQ(after.size(), 3u);  // the two and sub/: nothing else
  }
}

// One of this user's groups other than its own, in *gid: false where it has
// none.
bool SecondGroup(gid_t *gid) {
  gid_t groups[64];
  int n = getgroups(64, groups);
  for (int i = 0; i < n; ++i) {
    if (groups[i] == getegid()) continue;
    *gid = groups[i];
    return true;
  }
  return false;
}

// An owner or group that this user may not give a new file (EPERM; EINVAL
// for an ID outside the user namespace), or that the file system cannot
// hold (ENOSYS, EOPNOTSUPP: a FUSE server without the call): rewritten in
// place, the owner kept.
TEST_F(SystemCallsTest, OwnerRefusedRewritesInPlace) {
  // The old file needs an owner or group other than a new file's: another
  // user's where this is root, else another of this user's groups.
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    uid = 4321;
  } else if (!SecondGroup(&gid)) {
    GTEST_SKIP() << "this user has no second group";
  }
  for (int error : {EPERM, EINVAL, ENOSYS, EOPNOTSUPP}) {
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
      EXPECT_TRUE(Convert());
    }
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Inode("out.fit"), inode) << "not rewritten in place";
  }
}

// An old file whose group alone is another than a new file's (one of this
// user's other groups; for root, any) is replaced by a new file with that
// group; root keeps another user's file theirs the same way.
TEST_F(SystemCallsTest, OwnerAndGroupGivenToTheNewFile) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    gid = 4321;
  } else if (!SecondGroup(&gid)) {
    GTEST_SKIP() << "this user has no second group";
  }
  struct Owner {
    const char *what;
    uid_t uid;
    gid_t gid;
  };
  std::vector<Owner> owners = {{"the group alone another", uid, gid}};
  if (uid == 0) owners.push_back({"another user's, as root", 4321, 4321});
  for (const Owner &o : owners) {
    SCOPED_TRACE(o.what);
    Make(Start::kExisting);
    ASSERT_EQ(chown(Path("out.fit").c_str(), o.uid, o.gid), 0);
    ASSERT_EQ(chmod(Path("out.fit").c_str(), kOldMode), 0);
    World expected = Snapshot();
    expected["out.fit"].bytes = NewContents();
    ino_t inode = Inode("out.fit");
    EXPECT_TRUE(Convert());
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_NE(Inode("out.fit"), inode) << "not replaced by a rename";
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
      {"through a chain of as many links as the system follows (40)", Start::kFortyLinks,
       no_proc, Outcome::kWritten, Kept::kNewFile},
      {"through a link to nothing: the file made", Start::kLinkToNothing, no_proc,
       Outcome::kWritten},
      {"a link that cannot be read (EIO): not opened", Start::kLink,
       [](Faults &f) { f.Refuse<EIO>(&system_calls.readlink); }, Outcome::kNotOpened},
  });
#endif
}

// A file that this user may not open to hold (EACCES: macOS's O_EVTONLY
// needs the right to read; EPERM: a security module may refuse O_PATH) is
// seen by stat only; any other failure of the hold (EIO) cannot tell what
// the name leads to, and the run stops there.
#if CCDMORPH_HAVE_O_PATH
constexpr int kHoldFlag = O_PATH;
#elif CCDMORPH_HAVE_O_EVTONLY
constexpr int kHoldFlag = O_EVTONLY;
#else
constexpr int kHoldFlag = 0;
#endif

template <int Error = EACCES>
int OpenRefusingHolds(const char *path, int flags, mode_t mode) {
  if (kHoldFlag != 0 && (flags & kHoldFlag) && !(flags & O_DIRECTORY)) {
    errno = Error;
    return -1;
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
  struct Refusal {
    const char *what;
    void (*refuse)(Faults &);
  };
  const Refusal refusals[] = {
      {"EACCES", [](Faults &f) { f.Replace(&system_calls.open, WithMode<OpenRefusingHolds<EACCES>>); }},
      {"EPERM", [](Faults &f) { f.Replace(&system_calls.open, WithMode<OpenRefusingHolds<EPERM>>); }},
  };
  for (const auto &[what, refuse] : refusals) {
    SCOPED_TRACE(what);
    WalkAll({
        {"a file: replaced", Start::kExisting, refuse, Outcome::kWritten, Kept::kNewFile},
        {"a file with a second link: rewritten in place", Start::kTwin, refuse,
         Outcome::kWritten, Kept::kSameFile},
        {"through a link", Start::kLink, refuse, Outcome::kWritten, Kept::kNewFile},
        {"through a link to nothing", Start::kLinkToNothing, refuse, Outcome::kWritten},
        {"a free name", Start::kFree, refuse, Outcome::kWritten},
    });
  }
  for (Start start : {Start::kExisting, Start::kLink, Start::kFree}) {
    SCOPED_TRACE("EIO, start " + std::to_string(static_cast<int>(start)));
    Make(start);
    World before = Snapshot();
    {
      Faults faults;
      faults.Replace(&system_calls.open, WithMode<OpenRefusingHolds<EIO>>);
      OutputFile out(Path("out.fit"));
      EXPECT_FALSE(out.Look());
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// A file found is held from then on where the system can hold it (O_PATH,
// O_EVTONLY), and known by that: a change meanwhile (of its change time,
// here by a chmod to its own mode, as any writer or a change of its
// attributes would) leaves it the file found, replaced. A file seen by stat
// only is known by its change and birth times as well as its numbers, which
// a file made anew under its number cannot keep: the same change counts as
// another file, refused.
void MoveTheChangeTime(const std::string &path) {
  struct stat before {}, now {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  for (int tries = 0; tries < 2000; ++tries) {
    ASSERT_EQ(chmod(path.c_str(), before.st_mode & 07777), 0);
    ASSERT_EQ(stat(path.c_str(), &now), 0);
#if CCDMORPH_HAVE_ST_CTIMESPEC
    const struct timespec &a = before.st_ctimespec, &b = now.st_ctimespec;
#else
    const struct timespec &a = before.st_ctim, &b = now.st_ctim;
#endif
    if (a.tv_sec != b.tv_sec || a.tv_nsec != b.tv_nsec) return;
    usleep(1000);  // the clock of file times may move in ticks
  }
  ADD_FAILURE() << path << ": its change time never moved";
}

// Standard input closed for the life of the object, so that the next file
// opened takes descriptor 0, as in a program started without one.
struct InputClosed {
  int saved = dup(0);
  InputClosed() { close(0); }
  InputClosed(const InputClosed &) = delete;
  InputClosed &operator=(const InputClosed &) = delete;
  ~InputClosed() {
    if (saved >= 0) {
      dup2(saved, 0);
      close(saved);
    }
  }
};

TEST_F(SystemCallsTest, AHeldFileIsKnownByItsHoldASeenOneByItsTimes) {
  WriteFile("probe", kOld, kOldMode);
  if (!StatAndFstatAgree(Path("probe")))
    GTEST_SKIP() << "fstat drops the nanoseconds of the times that stat gives (an emulator's"
                    " fault): no file seen by stat only can be known again";
  struct Case {
    const char *what;
    bool held, changed, opened;
    bool on_zero = false;  // held on descriptor 0
  };
  const Case cases[] = {
      {"held, its change time moved: the file found, replaced", true, true, true},
      {"held on descriptor 0 (standard input closed), its change time moved: replaced", true,
       true, true, true},
      {"seen by stat only, its change time moved: another file, refused", false, true, false},
      {"seen by stat only, unchanged: replaced", false, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.held && kHoldFlag == 0) {
      std::printf("skipped \"%s\": this build holds no file\n", c.what);
      continue;
    }
    Make(Start::kExisting);
    World before = Snapshot();
    ino_t inode = Inode("out.fit");
    bool opened = false, committed = false;
    {
      Faults faults;
      if (!c.held) faults.Replace(&system_calls.open, WithMode<OpenRefusingHolds<>>);
      std::optional<InputClosed> closed;
      if (c.on_zero) closed.emplace();
      OutputFile out(Path("out.fit"));
      ASSERT_TRUE(out.Look());
      if (c.on_zero) {
        ASSERT_NE(fcntl(0, F_GETFD), -1) << "nothing held on descriptor 0";
      }
      if (c.changed) MoveTheChangeTime(Path("out.fit"));
      opened = out.Open(kSize);
      if (opened) {
        std::string bytes = NewContents();
        committed = out.Commit(bytes);
      }
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(committed, c.opened);
    World expected = before;
    if (c.opened) {
      expected["out.fit"].bytes = NewContents();
      EXPECT_NE(Inode("out.fit"), inode) << "not replaced by a rename";
    }
    EXPECT_EQ(Snapshot(), expected);
  }
}

#if !CCDMORPH_HAVE_F_GETPATH
// What /proc/self/fd says of a descriptor is a path only where it begins
// with "/": "pipe:[...]", "anon_inode:[...]", "socket:[...]" name no place,
// and are never taken for a name in the working folder. The file's place is
// then learnt as where /proc cannot say, by following the name.
const char *const kNotPaths[] = {"pipe:[4026532]", "anon_inode:[eventfd]", "socket:[31337]"};
const char *proc_fd_says = nullptr;

ssize_t ReadlinkProcFdSays(const char *path, char *buf, std::size_t size) {
  if (std::strncmp(path, "/proc/self/fd/", 14) != 0)
    return kRealSystemCalls.readlink(path, buf, size);
  std::size_t n = std::min(std::strlen(proc_fd_says), size);
  std::memcpy(buf, proc_fd_says, n);
  return static_cast<ssize_t>(n);
}

template <int K>
void ProcFdSaysNoPath(Faults &f) {
  proc_fd_says = kNotPaths[K];
  f.Replace(&system_calls.readlink, ReadlinkProcFdSays);
}
#endif

TEST_F(SystemCallsTest, WhatIsNoPathIsNoPlace) {
#if CCDMORPH_HAVE_F_GETPATH
  GTEST_SKIP() << "this system says where a file lives without /proc (F_GETPATH)";
#else
  WalkAll({
      {"pipe:[...]: the file itself replaced", Start::kExisting, ProcFdSaysNoPath<0>,
       Outcome::kWritten, Kept::kNewFile},
      {"pipe:[...]: through a link to nothing, the file made", Start::kLinkToNothing,
       ProcFdSaysNoPath<0>, Outcome::kWritten},
      {"anon_inode:[...]: through a link, the file replaced", Start::kLink,
       ProcFdSaysNoPath<1>, Outcome::kWritten, Kept::kNewFile},
      {"socket:[...]: through a link to a link in another folder", Start::kLinkChain,
       ProcFdSaysNoPath<2>, Outcome::kWritten, Kept::kNewFile},
  });
#endif
}

// An output in a folder whose absolute path is longer than a first guess of
// a buffer for it (256 bytes; here over 600, past two doublings): replaced
// as anywhere, where the kernel says where the file lives (the answer of
// /proc/self/fd is as long as the path; the output's link then cannot be
// read by hand, which would hide a shortened answer), and where it cannot
// (no /proc: the links followed by hand, an absolute one as long).
bool InProcFs(const char *path) { return std::strncmp(path, "/proc/", 6) == 0; }

#if !CCDMORPH_HAVE_F_GETPATH
void OnlyTheKernelSaysWhere(Faults &f) {
  f.Replace(&system_calls.readlink, [](const char *path, char *buf, std::size_t size) {
    if (!InProcFs(path)) {
      errno = EIO;
      return ssize_t{-1};
    }
    return kRealSystemCalls.readlink(path, buf, size);
  });
}
#endif

void NoProcToSayWhere(Faults &f) {
  f.Replace(&system_calls.readlink, [](const char *path, char *buf, std::size_t size) {
    if (InProcFs(path)) {
      errno = ENOENT;
      return ssize_t{-1};
    }
    return kRealSystemCalls.readlink(path, buf, size);
  });
}

TEST_F(SystemCallsTest, AFolderPathLongerThanAFirstGuess) {
  fs::path top = dir_;
  fs::path deep = top / std::string(200, 'd') / std::string(200, 'e') / std::string(200, 'f');
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 600u);
  // The cases run in the deep folder; the test's own is removed at its end.
  struct Restore {
    fs::path &dir, top;
    ~Restore() { dir = top; }
  } restore{dir_, top};
  dir_ = deep;
  std::vector<Case> cases = {
#if !CCDMORPH_HAVE_F_GETPATH
      {"the kernel says where: through an absolute link", Start::kAbsoluteLink,
       OnlyTheKernelSaysWhere, Outcome::kWritten, Kept::kNewFile},
      {"the kernel says where: through a link to nothing", Start::kLinkToNothing,
       OnlyTheKernelSaysWhere, Outcome::kWritten},
#endif
      {"no /proc: the file itself", Start::kExisting, NoProcToSayWhere, Outcome::kWritten,
       Kept::kNewFile},
      {"no /proc: through an absolute link", Start::kAbsoluteLink, NoProcToSayWhere,
       Outcome::kWritten, Kept::kNewFile},
      {"no /proc: through a link to a link in another folder", Start::kLinkChain,
       NoProcToSayWhere, Outcome::kWritten, Kept::kNewFile},
      {"no /proc: through a link to nothing", Start::kLinkToNothing, NoProcToSayWhere,
       Outcome::kWritten},
  };
  WalkAll(cases);
}

// With standard input closed, the first descriptor a run opens is 0 (the
// folder of a new file, the file found): closed at the run's end too.
TEST_F(SystemCallsTest, NoDescriptorOutlivesARunWithStandardInputClosed) {
  for (Start start : {Start::kFree, Start::kExisting, Start::kLinkToNothing}) {
    SCOPED_TRACE(static_cast<int>(start));
    InputClosed closed;
    Walk({"standard input closed", start, [](Faults &) {}, Outcome::kWritten});
  }
}

// Two files through two mounts, each mount's point and root read from the
// kernel's mount table, where a blank is written \040 (a card labelled NO
// NAME, which udisks mounts at /media/USER/NO NAME): "A space" a mount of
// the file system's folder /A, "B" one of /B/C. From the file system's
// root the two paths differ in length, so the output is another file than
// the input; read without the escape, the point of "A space" would lead
// nowhere, and the comparison could not be told. A read of the table that
// is interrupted is made again, and its end is its end whatever errno
// still holds. (Where the system gives mounts' IDs by
// name_to_handle_at: Linux.)
#if CCDMORPH_HAVE_NAME_TO_HANDLE_AT
std::string blank_mounts;  // the mount table that the open of /proc/self/mountinfo reads

// Reads as the system does, but that the first read of each open of the
// table is interrupted (EINTR), to be made again, and that an EINTR is left
// in errno where a read finds the end (a successful call leaves errno as
// an earlier interrupted one set it): the end is the end all the same.
// After 100 ends, errno is cleared, so that a reader that takes one for an
// interruption stops.
int table_fd = -1;
bool table_interrupted = false;
int ends_read = 0;
ssize_t ReadTheTable(int fd, void *buf, std::size_t size) {
  if (fd == table_fd && !table_interrupted) {
    table_interrupted = true;
    errno = EINTR;
    return -1;
  }
  ssize_t n = kRealSystemCalls.read(fd, buf, size);
  if (n == 0) errno = ++ends_read <= 100 ? EINTR : 0;
  return n;
}

int OpenTheMountTableWithABlank(const char *path, int flags, mode_t mode) {
  if (std::strcmp(path, "/proc/self/mountinfo") == 0) {
    table_fd = kRealSystemCalls.open(blank_mounts.c_str(), flags);
    table_interrupted = false;
    return table_fd;
  }
  return kRealSystemCalls.open(path, flags, mode);
}

// The mount of a file in "A space" is 1001, of one in "B" 1002.
int MountsOfTwoFolders(int dir, const char *path, struct file_handle *handle, int *mount,
                       int flags) {
  int result = kRealSystemCalls.name_to_handle_at(dir, path, handle, mount, flags);
  char buf[4096];
  ssize_t n = kRealSystemCalls.readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), buf,
                                        sizeof buf - 1);
  std::string at = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  if (at.find("/A space/") != std::string::npos) *mount = 1001;
  if (at.find("/B/") != std::string::npos) *mount = 1002;
  return result;
}

TEST_F(SystemCallsTest, AMountPointWithABlank) {
  fs::create_directories(dir_ / "A space");
  fs::create_directories(dir_ / "B");
  WriteFile("A space/out.fit", kOld, kOldMode);
  WriteFile("B/in.st4", "the input", kOldMode);
  std::string top = fs::canonical(dir_).string();
  blank_mounts = top + ".mountinfo";
  {
    std::FILE *f = std::fopen(blank_mounts.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "1001 1 0:99 /A %s/A\\040space rw - ext4 /dev/x rw\n", top.c_str());
    std::fprintf(f, "1002 1 0:99 /B/C %s/B rw - ext4 /dev/x rw\n", top.c_str());
    ASSERT_EQ(std::fclose(f), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(Path("B/in.st4").c_str(), &st), 0);
  FileId input{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  {
    Faults faults;
    faults.Replace(&system_calls.open, WithMode<OpenTheMountTableWithABlank>);
    faults.Replace(&system_calls.name_to_handle_at, MountsOfTwoFolders);
    faults.Replace(&system_calls.read, ReadTheTable);
    ends_read = 0;
    OutputFile out(Path("A space/out.fit"));
    ASSERT_TRUE(out.Look());
    EXPECT_FALSE(out.Is(input, Path("B/in.st4")));
    EXPECT_LE(ends_read, 2) << "the table's end read again";
  }
  std::remove(blank_mounts.c_str());
  // Without the table (no /proc, the mounts' IDs still known from their
  // handles) where each mount's root lies is not known: two paths through
  // two mounts cannot be told apart, which the rules take for the input.
  {
    SCOPED_TRACE("no mount table");
    Faults faults;
    faults.Replace(&system_calls.open, WithMode<OpenTheMountTableWithABlank>);
    faults.Replace(&system_calls.name_to_handle_at, MountsOfTwoFolders);
    OutputFile out(Path("A space/out.fit"));
    ASSERT_TRUE(out.Look());
    EXPECT_TRUE(out.Is(input, Path("B/in.st4")));
  }
}
#endif

// The output compared with another file (Is), where the kernel says where
// each lives, where it cannot (no /proc: the C library resolves the
// paths), and where the file system makes no handles (each file's mount
// read from /proc): another file, and nothing the comparison opened
// outlives the run, descriptor 0 neither, where standard input is closed
// (a build that holds no file opens each path to resolve it first).
TEST_F(SystemCallsTest, AnotherFileIsAnotherAndLeavesNoDescriptor) {
  struct Case {
    const char *what;
    Start start;
    void (*arm)(Faults &);
    bool input_closed = false;
    const char *other = "other.fit";  // the other file's name
  };
  const Case cases[] = {
      {"the file itself", Start::kExisting, [](Faults &) {}},
      {"through a link", Start::kLink, [](Faults &) {}},
      {"no /proc", Start::kExisting, NoProcToSayWhere},
#if CCDMORPH_HAVE_NAME_TO_HANDLE_AT
      {"no handles (EOPNOTSUPP)", Start::kExisting,
       [](Faults &f) { f.Refuse<EOPNOTSUPP>(&system_calls.name_to_handle_at); }},
#endif
      {"standard input closed", Start::kExisting, [](Faults &) {}, true},
      // A name that folds as the output's: the folder's listing says
      // whether the file system keeps the two apart.
      {"standard input closed, the other's name the output's in capitals", Start::kExisting,
       [](Faults &) {}, true, "OUT.FIT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.start);
    WriteFile(c.other, "another file", kOldMode);
    struct stat st {};
    ASSERT_EQ(stat(Path(c.other).c_str(), &st), 0);
    FileId other{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::optional<InputClosed> closed;
    if (c.input_closed) closed.emplace();
    std::vector<int> descriptors = OpenDescriptors();
    {
      Faults faults;
      c.arm(faults);
      OutputFile out(Path("out.fit"));
      ASSERT_TRUE(out.Look());
      EXPECT_FALSE(out.Is(other, Path(c.other)));
      ASSERT_TRUE(out.Open(kSize));
      std::string bytes = NewContents();
      EXPECT_TRUE(out.Commit(bytes));
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor outlived the run";
    EXPECT_EQ(ReadAll(Path(c.other)), "another file");
  }
}

// Through a link to nothing, the creating open follows the link as the
// system would, and what it reaches is taken for the run's own only if the
// run could have made it: empty, this user's, with no other name. Anything
// else appeared between the look and the open (here, made by the open's
// replacement just before it) and stays as it was; the run is not opened.
struct Appearing {
  std::string bytes;
  bool theirs = false;       // another user's
  bool second_name = false;  // with a second hard link, sub/twin.fit
};
Appearing appearing;
fs::path appearing_dir;
bool appeared = false;

int OpenCreatingAfterAFileAppears(const char *path, int flags, mode_t mode) {
  if ((flags & O_CREAT) && !appeared) {
    appeared = true;
    fs::path target = appearing_dir / "sub/real.fit";
    std::FILE *f = std::fopen(target.c_str(), "wb");
    if (f) {
      std::fputs(appearing.bytes.c_str(), f);
      std::fclose(f);
    }
    chmod(target.c_str(), 0644);
    if (appearing.theirs && chown(target.c_str(), 4321, 4321) != 0) appeared = false;
    if (appearing.second_name) fs::create_hard_link(target, appearing_dir / "sub/twin.fit");
  }
  return kRealSystemCalls.open(path, flags, mode);
}

TEST_F(SystemCallsTest, ThroughALinkToNothingOnlyWhatTheRunCouldHaveMade) {
  struct Case {
    const char *what;
    Appearing file;
    bool taken;
  };
  const Case cases[] = {
      {"a file with bytes: it stays", {"another program's", false, false}, false},
      {"another user's empty file: it stays", {"", true, false}, false},
      {"an empty file with a second name: it stays", {"", false, true}, false},
      {"this user's empty file with one name: taken, replaced", {"", false, false}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file.theirs && geteuid() != 0) {
      std::printf("skipped \"%s\": needs root, to give a file to another user\n", c.what);
      continue;
    }
    Make(Start::kLinkToNothing);
    appearing = c.file;
    appearing_dir = dir_;
    appeared = false;
    bool opened = false, committed = false;
    {
      Faults faults;
      faults.Replace(&system_calls.open, WithMode<OpenCreatingAfterAFileAppears>);
      OutputFile out(Path("out.fit"));
      ASSERT_TRUE(out.Look());
      opened = out.Open(kSize);
      if (opened) {
        std::string bytes = NewContents();
        committed = out.Commit(bytes);
      }
    }
    ASSERT_TRUE(appeared) << "no creating open, or the file could not be made";
    EXPECT_EQ(opened, c.taken);
    EXPECT_EQ(committed, c.taken);
    World expected;
    expected["sub"] = Entry{'d', "", 0755, geteuid(), getegid()};
    expected["out.fit"] = Entry{'l', "sub/real.fit", 0, geteuid(), getegid()};
    Entry file{'f', c.file.bytes, 0644, c.file.theirs ? 4321u : geteuid(),
               c.file.theirs ? 4321u : getegid()};
    if (c.taken) file = Entry{'f', NewContents(), new_mode_, geteuid(), getegid()};
    expected["sub/real.fit"] = file;
    if (c.file.second_name) expected["sub/twin.fit"] = file;
    World after = Snapshot();
    expected["sub"].mode = after["sub"].mode;  // as the umask made it
    EXPECT_EQ(after, expected);
  }
}

// Where the handler cannot be set for one of the signals that interrupt a
// run (sigaction refused), no temporary is made that such a signal would
// leave behind: the replacement is not opened, and the signal, raised once
// the run has tried, leaves the old file whole and nothing beside it. In a
// child, for each signal: the handlers are set once a process.
int refused_signal = 0;

int SigactionRefusing(int number, const struct sigaction *action, struct sigaction *before) {
  if (number == refused_signal && action) {
    errno = EINVAL;
    return -1;
  }
  return kRealSystemCalls.sigaction(number, action, before);
}

TEST_F(SystemCallsTest, NoTemporaryWhereAnInterruptCannotBeCaught) {
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)
    GTEST_SKIP() << "this process catches the interrupts already (an earlier test in it)";
  // The first of them, one among them, a real-time one (where there are).
  std::vector<int> signals = {SIGINT, SIGUSR1};
#ifdef SIGRTMIN
  signals.push_back(SIGRTMIN + 1);
#endif
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    Make(Start::kExisting);
    World before = Snapshot();
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      refused_signal = sig;
      ScopedSystemCall<decltype(system_calls.sigaction)> refuse(&system_calls.sigaction,
                                                                 SigactionRefusing);
      OutputFile out(Path("out.fit"));
      bool opened = out.Look() && out.Open(kSize);
      raise(sig);
      _exit(opened ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "opened";
    EXPECT_EQ(Snapshot(), before);
  }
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

// An interrupt (SIGTERM) during a replacement that then cannot finish waits
// until the caller has said where the old file is: Commit() returns with
// kept() set while the process lives, and the signal ends it at the
// object's end, the files as Commit() left them.
TEST_F(SystemCallsTest, AnInterruptWaitsUntilWhatIsKeptIsSaid) {
  Make(Start::kExisting);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(said[0]);
    Faults faults;
    // SIGTERM as the old file is looked at once set aside; the flush after
    // the new file's rename fails.
    aside_script::Arm(faults, {{"look", 1, -SIGTERM}, {"fsync", 2, EIO}});
    {
      OutputFile out(Path("out.fit"));
      if (out.Look() && out.Open(kSize)) {
        std::string bytes = NewContents();
        if (!out.Commit(bytes)) {
          std::string kept = out.kept().old_file + "\n";
          if (write(said[1], kept.data(), kept.size()) < 0) _exit(3);
        }
      }
    }
    _exit(0);  // the signal never came: the test below says so
  }
  close(said[1]);
  std::string kept;
  char buf[512];
  for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) kept.append(buf, n);
  close(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  World after = Snapshot();
  std::map<std::string, std::string> old_files = Held(after, "out.fit.ccdmorph-old-");
  ASSERT_EQ(old_files.size(), 1u);
  EXPECT_EQ(kept, Path(old_files.begin()->first) + "\n");
  EXPECT_EQ(after["out.fit"].bytes, NewContents());
}
