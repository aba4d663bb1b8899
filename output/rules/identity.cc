// A file's identity beside its contents (its owner, group, mode, extended
// attributes; on Windows its flags and access list), given from an old
// file to the new one that takes its place, and given back after writing
// takes some of it away; and the kernel's protection of other users' files
// in shared folders, which decides whether the file found may be written.
#include <string>

#include "rules.h"

namespace rules {
namespace {

// The POSIX mode bits the rules read: the set-user-ID and set-group-ID
// bits, which a write takes away; a folder's sticky bit, and its bits that
// let its group or anyone write it.
constexpr unsigned kSetIds = 06000;
constexpr unsigned kSticky = 01000;
constexpr unsigned kGroupWrites = 0020;
constexpr unsigned kOthersWrite = 0002;

// Linux takes a file capability away on any write to the file.
constexpr char kCapability[] = "security.capability";

// A change of identity that the system or this user cannot make, as the
// rules take it: the identity cannot be kept (kRefused); a failure stays
// one.
Result NotKept(Result change) {
  return change == Result::kUnsupported ? Result::kRefused : change;
}

// Gives `to` the extended attributes of `from` (user attributes, POSIX
// ACLs, security labels), and takes away those it got from its folder (a
// default ACL) that `from` has not. A value already equal is left alone,
// so that an attribute this user may not set stops a rename only when it
// would change.
Result CopyAttributes(const sys::Attributes &from, sys::File &to) {
  sys::Attributes mine;
  if (!AttributesRead(sys::AttributesOf(to, &mine))) return Result::kFailed;
  for (const auto &[name, value] : from) {
    auto it = mine.find(name);
    if (it != mine.end() && it->second == value) continue;
    Result set = sys::SetAttribute(to, name, value);
    if (set != Result::kDone) return NotKept(set);
  }
  for (const auto &[name, value] : mine) {
    if (from.count(name)) continue;
    Result removed = sys::RemoveAttribute(to, name);
    if (removed != Result::kDone) return NotKept(removed);
  }
  return Result::kDone;
}

}  // namespace

// Whether a file's attributes were read: a file system without them has
// none to read.
bool AttributesRead(Result attributes) {
  return attributes == Result::kDone || attributes == Result::kUnsupported;
}

// Gives the new file `temp` the identity of `old`: its owner and group,
// its extended attributes and its mode (on Windows its flags), or says
// that it cannot (kRefused) or failed. Called before anything is written,
// so that a file that cannot be replaced whole is known before any change.
Result TakeIdentity(sys::File &temp, const sys::File &old, const sys::Attributes &attributes) {
  sys::Facts theirs = sys::FactsOf(old);
  if (sys::Refresh(temp) != Result::kDone) return Result::kFailed;
  sys::Facts mine = sys::FactsOf(temp);
  // Windows gives a new file the owner, group and access list of the user
  // and the folder, whatever is asked; a file with others keeps them only
  // in place.
  if (!theirs.access_known || theirs.access != mine.access) return Result::kRefused;
  if (theirs.owner != mine.owner || theirs.group != mine.group) {
    Result given = sys::SetOwner(temp, theirs.owner, theirs.group);
    if (given != Result::kDone) return NotKept(given);
  }
  Result copied = CopyAttributes(attributes, temp);
  if (copied != Result::kDone) return copied;
  // The mode last: a change of owner clears the set-user-ID and
  // set-group-ID bits, and an ACL set above carries permission bits of its
  // own. A mode or flags that the file system cannot hold (FAT: every file
  // has the same) are no identity to keep: what the new file ended up with
  // decides.
  if (sys::SetMode(temp, theirs.mode) == Result::kFailed) return Result::kFailed;
  if (theirs.flags != mine.flags && sys::SetFlags(temp, theirs.flags) == Result::kFailed)
    return Result::kFailed;
  if (sys::Refresh(temp) != Result::kDone) return Result::kFailed;
  mine = sys::FactsOf(temp);
  return mine.mode == theirs.mode && mine.flags == theirs.flags ? Result::kDone
                                                                : Result::kRefused;
}

// Whether Linux would refuse a creating open of `found` (which `name` led
// to): another user's regular file or FIFO in a sticky folder that others
// may write, unless the folder is the file's owner's, by the level of the
// kernel's setting. The open for writing does not create, so that a file
// gone meanwhile is never made anew, empty; the kernel's rule is applied
// here instead.
Protected ProtectionOf(const sys::File &found, const std::string &name) {
  sys::Facts file = sys::FactsOf(found);
  if ((!file.regular && !file.fifo) || file.mine) return Protected::kAllowed;
  sys::Protection protection;
  Result known = sys::ProtectionOf(file.fifo ? sys::Kind::kFifo : sys::Kind::kRegular,
                                   &protection);
  if (known == Result::kUnsupported) return Protected::kAllowed;
  sys::PlacePtr place;
  std::string target;
  sys::FilePtr folder;
  if (sys::PlaceOf(name, &found, &place, &target) != Result::kDone ||
      sys::Look(place.get(), ".", sys::Links::kNotFollowed, &folder) != sys::Found::kFile)
    return Protected::kUnknown;
  sys::Facts dir = sys::FactsOf(*folder);
  bool others = dir.mode & kOthersWrite, group = dir.mode & kGroupWrites;
  if (!(dir.mode & kSticky) || dir.owner == file.owner || !(others || group))
    return Protected::kAllowed;
  if (known != Result::kDone) return Protected::kUnknown;
  // Without /proc the kernel applies a setting nobody can see: the
  // strictest is assumed.
  int level = protection.readable ? protection.level : 2;
  return (level >= 1 && others) || (level >= 2 && group) ? Protected::kRefused
                                                         : Protected::kAllowed;
}

}  // namespace rules

// After the last write the file gets back what writing took from its
// identity: Linux clears the set-user-ID and set-group-ID bits on a write by
// a user without CAP_FSETID, and a file capability on any write. A file
// rewritten in place keeps what the system leaves it where this user may
// not give the rest back (another user's set-user-ID file loses the bit),
// as for any write by this user; a new file must have all of its old
// file's identity.
bool OutputFile::State::KeepIdentity() {
  using namespace rules;
  auto restored = [this](Result given) {
    return given == Result::kDone ||
           (given != Result::kFailed && way == Way::kRewrite);
  };
  if ((identity.mode & kSetIds) && !restored(sys::SetMode(*written, identity.mode)))
    return false;
  auto capability = identity.attributes.find(kCapability);
  return capability == identity.attributes.end() ||
         restored(sys::SetAttribute(*written, kCapability, capability->second));
}

