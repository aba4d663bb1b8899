// Writing the new contents and putting the file in place under the output's
// name: never over a file that appeared since the name was found free, and
// over the file found only while the name still leads to it; where a rename
// cannot replace a file, with the old one set aside; each name on the disk
// before the run says it is done.
#include <string>
#include <string_view>

#include "rules.h"
#include "temporary_name.h"

using rules::Holds;
using rules::Result;
using rules::Since;
namespace sys = output_system;

// Writes `bytes`, the new contents, to their file and puts it in place.
bool OutputFile::State::Write(std::string_view bytes) {
  // Exactly the bytes promised, or nothing: a caller that gives more or
  // less gets no file, and the old one stays as it was.
  if (bytes.size() != size) return false;
  if (!WriteFile(bytes)) return false;
  switch (PutInPlace()) {
    case Result::kDone: break;
    case Result::kUnsupported:
      // An unnamed file that the system will not name: the contents go
      // under a temporary name instead, as where there are no unnamed files.
      if (!unnamed) return false;
      unnamed = false;
      written.reset();
      if (MakeTemporary(sys::Access::kAsNew, &written) != Result::kDone ||
          !WriteFile(bytes) || PutInPlace() != Result::kDone)
        return false;
      break;
    case Result::kRefused:
    case Result::kTaken:
    case Result::kFailed: return false;
  }
  // The new name on the disk too: until the directory is flushed, a power
  // cut may bring back the old file, or no file. This cannot be undone: a
  // failure here leaves the new file in place, and says so.
  return way == Way::kRewrite || way == Way::kStream || Flushed();
}

// Writes `bytes` to the file the new contents go to, and closes it.
bool OutputFile::State::WriteFile(std::string_view bytes) {
  // The whole file reaches the system in one write: the shortest time in
  // which a file rewritten in place is neither the old one nor the new, for
  // what nothing can hold off (a crash, SIGKILL).
  bool ok = sys::WriteAll(*written, bytes) == Result::kDone;
  // What is left of a longer old file goes, only now that the new contents
  // are written over it.
  if (ok && way == Way::kRewrite && sys::FactsOf(*written).size > size)
    ok = sys::CutAt(*written, size) == Result::kDone;
  if (ok && way != Way::kStream) ok = KeepIdentity();
  // Every regular file reaches the disk before status 0, and a new one
  // before a name leads to it, so that a power cut leaves the old file or
  // the new one, never an empty or a partial one. (A device or a FIFO
  // cannot be flushed.)
  if (ok && way != Way::kStream) ok = sys::FlushToDisk(*written) == Result::kDone;
  // An interrupt from here on waits until the new file is in place or gone:
  // one that came during the rename would leave it in place all the same.
  if (way != Way::kStream) ok = Defer() && ok;
  // Closed before the rename: a file system may report a failed write only
  // when the file is closed.
  return sys::Close(*written) == Result::kDone && ok;
}

// Whether the names in the place's directory are on the disk, or the file
// system cannot flush a directory (then it cannot be had).
bool OutputFile::State::Flushed() {
  return sys::FlushFolder(*place) != Result::kFailed;
}

Result OutputFile::State::PutInPlace() {
  switch (way) {
    case Way::kNew: return unnamed ? sys::LinkUnnamed(*place, target) : NameNew();
    case Way::kThroughLink: {
      Result replaced = Replace(*placeholder);
      if (replaced == Result::kDone) owned = false;
      return replaced;
    }
    case Way::kReplace: return Replace(*held);
    case Way::kRewrite:
    case Way::kStream: return Result::kDone;
  }
  return Result::kFailed;
}

// Names a new file, never over a file that has appeared since the name was
// found free: a rename that refuses to replace, else a second name (which
// the system refuses where the name is taken) and the first one removed,
// else, where the file system can do neither (FAT and exFAT through FUSE),
// a last look just before a plain rename. That leaves the instant between
// the look and the rename.
Result OutputFile::State::NameNew() {
  const std::string temporary = temp.name();
  switch (sys::Rename(*place, temporary, target, sys::How::kNotReplacing)) {
    case Result::kDone: temp.Gone(); return Result::kDone;
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kTaken:
    case Result::kFailed: return Result::kFailed;
  }
  switch (sys::Link(*place, temporary, target)) {
    case Result::kDone: {
      if (sys::Remove(*place, temporary) == Result::kDone) {
        temp.Gone();
        return Result::kDone;
      }
      // The file must not stay under two names: the new one goes again, if
      // it is still this file.
      sys::FilePtr there, mine;
      if (sys::Look(place.get(), target, sys::Links::kNotFollowed, &there) == sys::Found::kFile &&
          sys::Look(place.get(), temporary, sys::Links::kNotFollowed, &mine) == sys::Found::kFile &&
          sys::FactsOf(*there).id == sys::FactsOf(*mine).id)
        sys::Remove(*place, target);
      return Result::kFailed;
    }
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kTaken:
    case Result::kFailed: return Result::kFailed;
  }
  sys::FilePtr there;
  if (sys::Look(place.get(), target, sys::Links::kNotFollowed, &there) != sys::Found::kNothing)
    return Result::kFailed;
  if (sys::Rename(*place, temporary, target, sys::How::kReplacing) != Result::kDone)
    return Result::kFailed;
  temp.Gone();
  return Result::kDone;
}

// Replaces `over`, the file under the target, and only it, looked at first:
// where the system can exchange two names, by exchanging them and looking
// at what came out; else by a plain rename after a last look, which leaves
// the instant between the two; where a rename will not replace a file at
// all, by setting the old file aside first.
Result OutputFile::State::Replace(const sys::File &over) {
  if (!Holds(*place, target, over, Since::kUntouched)) return Result::kFailed;
  switch (sys::Rename(*place, temp.name(), target, sys::How::kExchanging)) {
    case Result::kDone: temp.Exchanged(); return AfterExchange(over);
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kTaken:
    case Result::kFailed: return Result::kFailed;
  }
  if (!Holds(*place, target, over, Since::kUntouched)) return Result::kFailed;
  switch (sys::Rename(*place, temp.name(), target, sys::How::kReplacing)) {
    case Result::kDone: temp.Gone(); return Result::kDone;
    case Result::kUnsupported: return ReplaceAside(over);
    case Result::kRefused:
    case Result::kTaken:
    case Result::kFailed: return Result::kFailed;
  }
  return Result::kFailed;
}

// After the exchange the temporary's name holds what was under the target:
// it goes if it is `over`, the new name on the disk first, so that a power
// cut finds one of the two there. Another file, moved under the name at the
// last moment, gets its name back, and so does the old file where the flush
// or its removal fails. Should the exchange back fail too, nothing is
// removed that the run did not make: the new file stays under the target,
// and what came out beside it, under a name that says it is the old file
// where it can be given one (the temporary's, where it cannot), for the
// user to find. (exFAT through FUSE on Debian 13 says it exchanged, and
// renamed over the file instead: nothing is left under the temporary's
// name, and the old file, looked at just before, went as by a plain
// rename.)
Result OutputFile::State::AfterExchange(const sys::File &over) {
  const std::string temporary = temp.name();
  sys::FilePtr there;
  if (Holds(*place, temporary, over, Since::kRenamed)) {
    if (Flushed() && sys::Remove(*place, temporary) == Result::kDone) {
      temp.Gone();
      return Result::kDone;
    }
  } else if (sys::Look(place.get(), temporary, sys::Links::kNotFollowed, &there) ==
             sys::Found::kNothing) {
    temp.Gone();
    return Flushed() ? Result::kDone : Result::kFailed;
  }
  if (sys::Rename(*place, temporary, target, sys::How::kExchanging) == Result::kDone) {
    temp.Exchanged();
    return Result::kFailed;
  }
  // What came out stays, and is said, where something is there; renamed
  // only where nothing can be replaced by it.
  if (sys::Look(place.get(), temporary, sys::Links::kNotFollowed, &there) ==
      sys::Found::kNothing) {
    temp.Gone();
    return Result::kFailed;
  }
  if (SetAside(temporary, Aside::kNeverOver) == Result::kDone) {
    temp.Gone();
  } else {
    kept.old_file = sys::PathOf(*place, temporary);
    temp.Left();
  }
  return Leave();
}

// Where a rename will not replace a file (FAT and exFAT through FUSE on
// Debian 13): the old file is set aside under a name that says so
// (NAME.ccdmorph-old-XXXXXX), the new one renamed to the target, and only
// then the old one removed, each name on the disk before the next step.
// That leaves an instant in which the name holds no file, which a crash or
// SIGKILL may find: then both files are under names that say what they
// hold. Whatever fails, the run ends with the old file or the new one under
// the name, and a file is removed only while the name holds one of them:
//  1. The new file cannot take the name: the file set aside gets it back;
//     where that fails too, the new file takes it after all, and the one
//     set aside stays beside it (it may be another program's, moved under
//     the name at the last moment: it is never removed).
//  2. Neither can: both stay, under their names.
//  3. The new file has the name but its flush fails: the rename may not be
//     on the disk, so the old file is never removed then.
//  4. The old file cannot be removed: it stays beside the new one.
// Every file left beside the output is said (Kept).
Result OutputFile::State::ReplaceAside(const sys::File &over) {
  if (SetAside(target, Aside::kOrPlain) != Result::kDone) return Result::kFailed;
  if (Holds(*place, aside, over, Since::kRenamed) && Flushed() &&
      sys::Rename(*place, temp.name(), target, sys::How::kReplacing) == Result::kDone) {
    temp.Gone();
    if (!Flushed() || sys::Remove(*place, aside) != Result::kDone) return Leave();
    aside.clear();
    return Flushed() ? Result::kDone : Result::kFailed;
  }
  if (RenameToFree(aside, target) == Result::kDone) {
    aside.clear();
    return Result::kFailed;
  }
  if (RenameToFree(temp.name(), target) == Result::kDone) {
    temp.Gone();
    Flushed();  // the run fails whatever the flush says
  }
  return Leave();
}

// Renames `from` in the place to a new name of the run's own that says it
// holds the target's old file (temporary_name.h), never over a file, drawn
// afresh while one is taken: by a rename that refuses to replace; or, where
// the system has none, kOrPlain, by a plain rename, which is asked only
// where a rename never replaces a file.
Result OutputFile::State::SetAside(const std::string &from, Aside how) {
  std::size_t longest = 255;
  sys::LongestName(*place, &longest);
  TemporaryNames names(OldFilePrefix(target, longest), sys::NameSeed() + 1);
  for (std::string name; names.Next(&name);) {
    Result renamed = sys::Rename(*place, from, name, sys::How::kNotReplacing);
    // Such a file system refuses a rename over a taken name (EEXIST), which
    // the plain rename says as a replacing rename it will not make.
    if (renamed == Result::kUnsupported && how == Aside::kOrPlain) {
      renamed = sys::Rename(*place, from, name, sys::How::kReplacing);
      if (renamed == Result::kUnsupported) renamed = Result::kTaken;
    }
    if (renamed == Result::kTaken) continue;
    if (renamed == Result::kDone) aside = name;
    return renamed;
  }
  return Result::kFailed;
}

// Renames `from` in the place to `to`, which is free, never over a file:
// by a rename that refuses to replace, else by a plain one where that is
// all there is (which, where this is called, refuses too).
Result OutputFile::State::RenameToFree(const std::string &from, const std::string &to) {
  Result renamed = sys::Rename(*place, from, to, sys::How::kNotReplacing);
  return renamed == Result::kUnsupported ? sys::Rename(*place, from, to, sys::How::kReplacing)
                                         : renamed;
}

// Keeps what a failed replacement leaves beside the output for the user,
// and says where (Kept): the file set aside, and the new file where it
// could not be given the output's name, which is then no longer the run's
// to remove. Always kFailed.
Result OutputFile::State::Leave() {
  // The empty file made through a link to nothing is the run's own, no old
  // file of the user's: it goes.
  if (!aside.empty() && way == Way::kThroughLink &&
      Holds(*place, aside, *placeholder, Since::kRenamed) &&
      sys::Remove(*place, aside) == Result::kDone)
    aside.clear();
  if (!aside.empty()) kept.old_file = sys::PathOf(*place, aside);
  if (temp.made()) {
    kept.new_file = sys::PathOf(*place, temp.name());
    temp.Left();
  }
  return Result::kFailed;
}
