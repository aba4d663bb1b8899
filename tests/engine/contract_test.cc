// The POSIX operations held to the table of tests/shared/contract.h, in a
// folder of the test's own; each capability taken away through the table of
// system calls (output/system/system_calls.h) as a file system without it
// refuses it, with its errno. The same table holds the rules tests' file
// system in memory (tests/rules/contract_test.cc).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "contract.h"
#include "lacking_file_system.h"
#include "posix_features.h"
#include "scoped_system_call.h"
#include "system_calls.h"

namespace fs = std::filesystem;
using output_system::kRealSystemCalls;
using output_system::system_calls;

namespace {

using contract::Lacking;
using lacking::IsUnnamed;

// A new file refused (EACCES), as in a folder this user may not write.
int OpenAtRefusingNewFiles(int dir, const char *path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) || IsUnnamed(flags) ? static_cast<mode_t>(va_arg(rest, unsigned))
                                                     : 0;
  va_end(rest);
  // O_CREAT is refused even where the file already exists. Opens that cannot create anything still
  // go through, so the old files and the folder stay within reach.
  if ((flags & O_CREAT) || IsUnnamed(flags)) {
    errno = EACCES;
    return -1;
  }
  return kRealSystemCalls.openat(dir, path, flags, mode);
}

#if CCDMORPH_HAVE_RENAMEAT2
// renameat2 refusing the flags of `Flag` (EINVAL), as NFS and many FUSE
// servers refuse them.
template <unsigned Flag>
int RenameAt2Refusing(int from_dir, const char *from, int to_dir, const char *to,
                      unsigned flags) {
  // Only the one flag is refused; a call without it reaches the system. That way the exchange can
  // be missing while the rename that refuses to replace still works, and the other way round.
  if (flags & Flag) {
    errno = EINVAL;
    return -1;
  }
  return kRealSystemCalls.renameat2(from_dir, from, to_dir, to, flags);
}
#endif

// fsync refusing a folder (EINVAL), as a file system that cannot flush one.
int FsyncNoFolders(int fd) {
  struct stat st;
  // Asks through the real table, so replaced entries have no say in it. If fstat fails, the
  // descriptor goes on to the real fsync, which reports the error itself.
  if (kRealSystemCalls.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return kRealSystemCalls.fsync(fd);
}

// Runs the contract in a real folder and takes capabilities away by replacing entries of
// system_calls. The replacements are held in undo_ until Reset or the destructor clears it, so
// several calls of Lack in between add up.
class PosixBackend : public contract::Backend {
 public:
  PosixBackend() {
    std::string pattern = (fs::temp_directory_path() / "ccdmorph-contract-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
    Probe();
  }
  ~PosixBackend() override {
    undo_.clear();
    std::error_code ec;
    // The overload with an error code does not throw for a file system error; an exception leaving
    // the destructor would end the whole test program.
    fs::remove_all(dir_, ec);
  }

  // Tells what the system lacks by itself, as Probe found it, not what Lack took away. Values
  // without a probe, such as kFolderFlush or kModes, count as present.
  bool Lacks(Lacking what) override {
    switch (what) {
      case Lacking::kNoReplace: return !no_replace_;
      case Lacking::kExchange: return !exchange_;
      case Lacking::kHardLinks: return !links_;
      case Lacking::kUnnamed: return !unnamed_;
      case Lacking::kAttributes: return !attributes_;
      case Lacking::kReservation: return !reservation_;
      default: return false;
    }
  }

  // Each file holds a different letter, so Names shows which file a name leads to: after an
  // exchange, "a" reads "B". "l" is a link to a file and "n" a link to nothing; the name "c" stays
  // free.
  void Reset() override {
    undo_.clear();
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    std::ofstream(dir_ / "a") << "A";
    std::ofstream(dir_ / "b") << "B";
    fs::create_symlink("a", dir_ / "l");
    fs::create_symlink("missing", dir_ / "n");
  }

  void Lack(Lacking what) override {
    switch (what) {
      case Lacking::kNothing: break;
      // In a build without renameat2 there is nothing to replace: no_replace_ is then still false,
      // and Lacks reports the capability as missing.
      case Lacking::kNoReplace:
#if CCDMORPH_HAVE_RENAMEAT2
        Replace(&system_calls.renameat2, RenameAt2Refusing<RENAME_NOREPLACE>);
#endif
        break;
      case Lacking::kExchange:
#if CCDMORPH_HAVE_RENAMEAT2
        Replace(&system_calls.renameat2, RenameAt2Refusing<RENAME_EXCHANGE>);
#endif
        break;
      case Lacking::kRenameOver: Replace(&system_calls.renameat, lacking::RenameAtNeverOver); break;
      case Lacking::kHardLinks:
        Replace(&system_calls.linkat, [](int, const char *, int, const char *, int) {
          errno = EPERM;
          return -1;
        });
        break;
      case Lacking::kUnnamed: Replace(&system_calls.openat, lacking::OpenAtNoUnnamed<>); break;
      case Lacking::kFolderFlush: Replace(&system_calls.fsync, FsyncNoFolders); break;
      case Lacking::kModes:
        Replace(&system_calls.fchmod, [](int, mode_t) {
          errno = ENOSYS;
          return -1;
        });
        break;
      case Lacking::kAttributes:
        Replace(&system_calls.fsetxattr, [](int, const char *, const void *, std::size_t, int) {
          errno = ENOTSUP;
          return -1;
        });
        // The return type is spelled out because -1 alone would make the lambda return int, and it
        // would not convert to the type of this slot.
        Replace(&system_calls.flistxattr, [](int, char *, std::size_t) -> ssize_t {
          errno = ENOTSUP;
          return -1;
        });
        break;
      case Lacking::kWriting: Replace(&system_calls.openat, OpenAtRefusingNewFiles); break;
      // The calls here that give, move or remove a name all fail, while opening and writing still
      // work, so a file can be filled but not put in place or cleared away.
      case Lacking::kNames:
        Replace(&system_calls.renameat, [](int, const char *, int, const char *) {
          errno = EIO;
          return -1;
        });
#if CCDMORPH_HAVE_RENAMEAT2
        Replace(&system_calls.renameat2, [](int, const char *, int, const char *, unsigned) {
          errno = EIO;
          return -1;
        });
#endif
        Replace(&system_calls.linkat, [](int, const char *, int, const char *, int) {
          errno = EIO;
          return -1;
        });
        Replace(&system_calls.unlinkat, [](int, const char *, int) {
          errno = EIO;
          return -1;
        });
        break;
      case Lacking::kReservation:
#if CCDMORPH_HAVE_FALLOCATE
        Replace(&system_calls.fallocate, [](int, int, off_t, off_t) {
          errno = EOPNOTSUPP;
          return -1;
        });
#endif
        break;
    }
  }

  std::string Path(const std::string &name) override { return (dir_ / name).string(); }

  std::map<std::string, std::string> Names() override {
    std::map<std::string, std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      // Tested first, because reading through the link would show "l" with the contents of "a" and
      // hide whether the link itself survived.
      if (entry.is_symlink()) {
        names[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else {
        std::ifstream in(entry.path());
        std::stringstream bytes;
        bytes << in.rdbuf();
        names[name] = bytes.str();
      }
    }
    return names;
  }

 private:
  // type_identity_t leaves the deduction of Call to the slot alone, so a lambda without captures
  // converts to the slot's function pointer.
  template <typename Call>
  void Replace(Call *slot, std::type_identity_t<Call> call) {
    undo_.push_back(std::make_shared<ScopedSystemCall<Call>>(slot, call));
  }

  // What the system and the folder's file system have, tried once through
  // the system's own calls.
  void Probe() {
    const output_system::SystemCalls &real = kRealSystemCalls;
    Reset();
    std::string a = Path("a"), c = Path("c");
#if CCDMORPH_HAVE_RENAMEAT2
    // Success moves "a" away to "c", so each later probe that relies on the starting names comes
    // after another Reset.
    no_replace_ = real.renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE) == 0;
#endif
#if CCDMORPH_HAVE_RENAME_EXCHANGE
    Reset();
    exchange_ = real.renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, Path("b").c_str(),
                               RENAME_EXCHANGE) == 0;
#endif
    Reset();
    links_ = real.linkat(AT_FDCWD, a.c_str(), AT_FDCWD, c.c_str(), 0) == 0;
#if CCDMORPH_HAVE_O_TMPFILE
    // O_TMPFILE takes the folder's path, not a file's; the file has no name and is gone once
    // closed.
    int unnamed = real.open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0600);
    unnamed_ = unnamed >= 0;
    if (unnamed >= 0) real.close(unnamed);
#endif
    int fd = real.open(a.c_str(), O_WRONLY);
    attributes_ = fd >= 0 && real.fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
#if CCDMORPH_HAVE_FALLOCATE
    // FALLOC_FL_KEEP_SIZE reserves the 4096 bytes without changing the length of "a", which stays
    // one byte.
    reservation_ = fd >= 0 && real.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
#endif
    if (fd >= 0) real.close(fd);
  }

  fs::path dir_;
  // shared_ptr<void> remembers how to destroy the real type, so replacements of differently typed
  // calls fit in one list.
  std::vector<std::shared_ptr<void>> undo_;
  // False until a probe succeeds, so a capability whose probe is not compiled in counts as
  // missing.
  bool no_replace_ = false, exchange_ = false, links_ = false, unnamed_ = false,
       attributes_ = false, reservation_ = false;
};

TEST(OperationsContract, ThePosixOperations) {
  PosixBackend backend;
  contract::Run(backend);
}

}  // namespace
