// The output engine's operations (output/system/output_system.h) held to
// one table of cases, run against the system's own (tests/engine) and
// against the file system in memory that stands for them in the rules'
// tests (tests/rules), so that the fake cannot drift from the system: each
// case is an operation in a folder of known files, with one capability of
// the file system or the system taken away or none, and the outcome it must
// end with, and the names it must leave.
//
// The folder starts with: "a", a file holding "A"; "b", a file holding
// "B"; "l", a symbolic link to "a"; "n", a symbolic link to "missing".
#ifndef CCDMORPH_TESTS_CONTRACT_H
#define CCDMORPH_TESTS_CONTRACT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output_system.h"

namespace contract {

namespace sys = output_system;
using sys::Result;

// What a backend can take away, as a file system without it does.
enum class Lacking {
  kNothing,
  kNoReplace,     // a rename that refuses to replace (NFS, FUSE: EINVAL)
  kExchange,      // an exchange of two names (EINVAL)
  kRenameOver,    // a plain rename over a file (FUSE on Debian 13: EEXIST)
  kHardLinks,     // a second name (FAT: EPERM)
  kUnnamed,       // files without a name (FUSE, NFS: EOPNOTSUPP)
  kFolderFlush,   // a flush of a folder (EINVAL)
  kModes,         // the permission bits (FUSE without the call: ENOSYS)
  kAttributes,    // extended attributes (ENOTSUP)
  kReservation,   // room reserved for a file (EOPNOTSUPP)
  // And what fails where the file system has it:
  kWriting,       // the folder may not be written by this user (EACCES)
  kNames,         // every change of a name fails (EIO)
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Whether the system or the file system under the folder lacks `what`
  // itself, so that a case that needs it cannot run (it skips, and says so).
  virtual bool Lacks(Lacking what) = 0;
  // A fresh folder with the files above, and nothing taken away.
  virtual void Reset() = 0;
  // Takes `what` away until the next Reset.
  virtual void Lack(Lacking what) = 0;
  // `name` in the folder as the program would name it.
  virtual std::string Path(const std::string &name) = 0;
  // What each name in the folder holds: a file's contents, "-> target" for
  // a link.
  virtual std::map<std::string, std::string> Names() = 0;
};

// The folder's place.
inline sys::PlacePtr PlaceIn(Backend &b) {
  sys::PlacePtr place;
  std::string target;
  EXPECT_EQ(sys::PlaceOf(b.Path("a"), nullptr, &place, &target), Result::kDone);
  EXPECT_EQ(target, "a");
  return place;
}

// An open file of the folder's.
inline sys::FilePtr Opened(Backend &b, const std::string &name) {
  sys::FilePtr file;
  EXPECT_EQ(sys::Open(b.Path(name), sys::Opening::kExisting, &file), Result::kDone);
  return file;
}

const std::map<std::string, std::string> kStart = {
    {"a", "A"}, {"b", "B"}, {"l", "-> a"}, {"n", "-> missing"}};

// What a name that a case takes away holds afterwards.
constexpr char kGone[] = "(gone)";

struct Case {
  const char *what;
  Lacking lacking;
  std::function<Result(Backend &)> call;
  Result result;
  // The names that change: name -> what it holds afterwards, or kGone.
  std::map<std::string, std::string> after = {};
  // What the case needs of the system where it takes nothing away.
  Lacking needs = Lacking::kNothing;
};

// A look's answer as a Result, for the table: kDone a file, kUnsupported a
// link, kTaken nothing there, kFailed anything else.
inline Result Seen(sys::Found found) {
  switch (found) {
    case sys::Found::kFile: return Result::kDone;
    case sys::Found::kLink: return Result::kUnsupported;
    case sys::Found::kNothing: return Result::kTaken;
    case sys::Found::kUnknown: break;
  }
  return Result::kFailed;
}

inline std::vector<Case> Cases() {
  using L = Lacking;
  auto rename = [](const char *from, const char *to, sys::How how) {
    return [=](Backend &b) { return sys::Rename(*PlaceIn(b), from, to, how); };
  };
  auto look = [](const char *name, sys::Links links) {
    return [=](Backend &b) {
      sys::FilePtr file;
      return Seen(sys::Look(PlaceIn(b).get(), name, links, &file));
    };
  };
  // A file made without a name, closed, then named `name`.
  auto name_unnamed = [](const char *name) {
    return [=](Backend &b) {
      sys::PlacePtr place = PlaceIn(b);
      sys::FilePtr file;
      Result made = sys::CreateUnnamed(*place, &file);
      if (made != Result::kDone) return made;
      sys::Close(*file);
      return sys::LinkUnnamed(*place, name);
    };
  };
  return {
      // Names made and renamed, never over a file unless asked.
      {"a new file", L::kNothing,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Create(*PlaceIn(b), "c", sys::Access::kAsNew, &file);
       },
       Result::kDone, {{"c", ""}}},
      {"a new file under a taken name", L::kNothing,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Create(*PlaceIn(b), "a", sys::Access::kPrivate, &file);
       },
       Result::kTaken},
      {"a rename to a free name, never over one", L::kNothing,
       rename("a", "c", sys::How::kNotReplacing), Result::kDone, {{"a", kGone}, {"c", "A"}},
       L::kNoReplace},
      {"a rename never over one, to a taken name", L::kNothing,
       rename("a", "b", sys::How::kNotReplacing), Result::kTaken, {}, L::kNoReplace},
      {"a rename never over one, where none is", L::kNoReplace,
       rename("a", "c", sys::How::kNotReplacing), Result::kUnsupported},
      {"a rename over a file", L::kNothing, rename("a", "b", sys::How::kReplacing),
       Result::kDone, {{"a", kGone}, {"b", "A"}}},
      {"a rename over a file, where none replaces", L::kRenameOver,
       rename("a", "b", sys::How::kReplacing), Result::kUnsupported},
      {"a plain rename to a free name, where none replaces", L::kRenameOver,
       rename("a", "c", sys::How::kReplacing), Result::kDone, {{"a", kGone}, {"c", "A"}}},
      {"a rename of nothing", L::kNothing, rename("missing", "c", sys::How::kReplacing),
       Result::kFailed},
      {"two names exchanged", L::kNothing, rename("a", "b", sys::How::kExchanging),
       Result::kDone, {{"a", "B"}, {"b", "A"}}, L::kExchange},
      {"two names exchanged, where they cannot be", L::kExchange,
       rename("a", "b", sys::How::kExchanging), Result::kUnsupported},
      {"a second name", L::kNothing,
       [](Backend &b) { return sys::Link(*PlaceIn(b), "a", "c"); }, Result::kDone,
       {{"c", "A"}}, L::kHardLinks},
      {"a second name, taken", L::kNothing,
       [](Backend &b) { return sys::Link(*PlaceIn(b), "a", "b"); }, Result::kTaken, {},
       L::kHardLinks},
      {"a second name, where there are none", L::kHardLinks,
       [](Backend &b) { return sys::Link(*PlaceIn(b), "a", "c"); }, Result::kUnsupported},
      {"a name removed", L::kNothing,
       [](Backend &b) { return sys::Remove(*PlaceIn(b), "a"); }, Result::kDone,
       {{"a", kGone}}},
      {"nothing removed", L::kNothing,
       [](Backend &b) { return sys::Remove(*PlaceIn(b), "missing"); }, Result::kFailed},
      // A file without a name, named.
      {"a file without a name, named", L::kNothing,
       name_unnamed("c"),
       Result::kDone, {{"c", ""}}, L::kUnnamed},
      {"a file without a name, under a taken name", L::kNothing,
       name_unnamed("a"),
       Result::kTaken, {}, L::kUnnamed},
      {"a file without a name, where there are none", L::kUnnamed,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::CreateUnnamed(*PlaceIn(b), &file);
       },
       Result::kUnsupported},
      // Looks at names in the place, which never follow a link unless asked.
      {"a look at nothing", L::kNothing, look("missing", sys::Links::kNotFollowed),
       Result::kTaken},
      {"a look at a file", L::kNothing, look("a", sys::Links::kNotFollowed), Result::kDone},
      {"a look at a link", L::kNothing, look("l", sys::Links::kNotFollowed),
       Result::kUnsupported},
      {"a look through a link", L::kNothing, look("l", sys::Links::kFollowed), Result::kDone},
      {"a look through a link to nothing", L::kNothing, look("n", sys::Links::kFollowed),
       Result::kTaken},
      {"a look at the folder itself", L::kNothing, look(".", sys::Links::kNotFollowed),
       Result::kDone},
      // The folder flushed.
      {"the folder flushed", L::kNothing,
       [](Backend &b) { return sys::FlushFolder(*PlaceIn(b)); }, Result::kDone, {},
       L::kFolderFlush},
      {"the folder flushed, where it cannot be", L::kFolderFlush,
       [](Backend &b) { return sys::FlushFolder(*PlaceIn(b)); }, Result::kUnsupported},
      // Opening.
      {"an existing file opened", L::kNothing,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Open(b.Path("a"), sys::Opening::kExisting, &file);
       },
       Result::kDone},
      {"an open that never creates, of nothing", L::kNothing,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Open(b.Path("missing"), sys::Opening::kExisting, &file);
       },
       Result::kFailed},
      {"a creating open through a link to nothing", L::kNothing,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Open(b.Path("n"), sys::Opening::kCreating, &file);
       },
       Result::kDone, {{"missing", ""}}},
      {"the place of a name in no folder", L::kNothing,
       [](Backend &b) {
         sys::PlacePtr place;
         std::string target;
         return sys::PlaceOf(b.Path("nowhere/c"), nullptr, &place, &target);
       },
       Result::kFailed},
      // A file's identity.
      {"a mode given", L::kNothing,
       [](Backend &b) { return sys::SetMode(*Opened(b, "a"), 0600); }, Result::kDone, {},
       L::kModes},
      {"a mode given, where there are none", L::kModes,
       [](Backend &b) { return sys::SetMode(*Opened(b, "a"), 0600); }, Result::kUnsupported},
      {"an attribute given", L::kNothing,
       [](Backend &b) { return sys::SetAttribute(*Opened(b, "a"), "user.contract", "1"); },
       Result::kDone, {}, L::kAttributes},
      {"an attribute given, where there are none", L::kAttributes,
       [](Backend &b) { return sys::SetAttribute(*Opened(b, "a"), "user.contract", "1"); },
       Result::kUnsupported},
      {"the attributes read, where there are none", L::kAttributes,
       [](Backend &b) {
         sys::Attributes attributes;
         return sys::AttributesOf(*Opened(b, "a"), &attributes);
       },
       Result::kUnsupported},
      // What fails, and how it is said.
      {"a new file in a folder that may not be written", L::kWriting,
       [](Backend &b) {
         sys::FilePtr file;
         return sys::Create(*PlaceIn(b), "c", sys::Access::kAsNew, &file);
       },
       Result::kRefused},
      {"a rename that fails", L::kNames, rename("a", "c", sys::How::kReplacing),
       Result::kFailed},
      {"a rename never over a file, that fails", L::kNames,
       rename("a", "c", sys::How::kNotReplacing), Result::kFailed, {}, L::kNoReplace},
      {"a second name that fails", L::kNames,
       [](Backend &b) { return sys::Link(*PlaceIn(b), "a", "c"); }, Result::kFailed, {},
       L::kHardLinks},
      {"a removal that fails", L::kNames,
       [](Backend &b) { return sys::Remove(*PlaceIn(b), "a"); }, Result::kFailed},
      // Room.
      {"room reserved", L::kNothing,
       [](Backend &b) { return sys::Reserve(*Opened(b, "a"), 4096); }, Result::kDone, {},
       L::kReservation},
      {"room reserved, where it cannot be", L::kReservation,
       [](Backend &b) { return sys::Reserve(*Opened(b, "a"), 4096); }, Result::kUnsupported},
  };
}

// Runs every case over `b`.
inline void Run(Backend &b) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.what);
    if (c.needs != Lacking::kNothing && b.Lacks(c.needs)) {
      std::printf("contract: \"%s\" skipped: this system or file system lacks it\n", c.what);
      continue;
    }
    b.Reset();
    b.Lack(c.lacking);
    EXPECT_EQ(static_cast<int>(c.call(b)), static_cast<int>(c.result));
    std::map<std::string, std::string> expected = kStart;
    for (const auto &[name, holds] : c.after) {
      if (holds == kGone)
        expected.erase(name);
      else
        expected[name] = holds;
    }
    EXPECT_EQ(b.Names(), expected);
  }
}

}  // namespace contract

#endif
