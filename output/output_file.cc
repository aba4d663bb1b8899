// The rules for writing the output file, the same on every system: every
// decision of the output engine is here. What the system does for them is
// in output_system.h, which acts and reports; interrupts are deferred
// through interrupts.h.
#include "output_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "case_fold.h"
#include "interrupts.h"
#include "output_system.h"

namespace sys = output_system;
using sys::Name;
using sys::Result;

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

// The name in `names`, a directory's listing, that the file system takes
// `name` for: `name` itself where the listing has it so, else the one
// listed name that folds alike. Empty where that cannot be told (none, or
// more than one).
std::string AsListed(const std::vector<std::string> &names, const std::string &name) {
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  std::string folded = FoldCase(name), listed;
  for (const std::string &other : names) {
    if (FoldCase(other) != folded) continue;
    if (!listed.empty()) return "";
    listed = other;
  }
  return listed;
}

enum class Entries { kOne, kTwo, kUnknown };

// The path that `r` leads to inside its file system, from that file
// system's root, where the system says where its mount's root lies there.
std::vector<std::string> Inside(const sys::Resolved &r) {
  std::vector<std::string> path = r.root;
  path.insert(path.end(), r.path.begin() + static_cast<std::ptrdiff_t>(r.mount), r.path.end());
  return path;
}

// The directory `inside` (a path inside the file system of `r`) as a path
// that the system can list: through the mount of `r`, where `inside` lies
// below its root. Empty where it does not.
std::vector<std::string> Through(const sys::Resolved &r, const std::vector<std::string> &inside) {
  if (inside.size() < r.root.size() || !std::equal(r.root.begin(), r.root.end(), inside.begin()))
    return {};
  std::vector<std::string> dir(r.path.begin(), r.path.begin() + static_cast<std::ptrdiff_t>(r.mount));
  dir.insert(dir.end(), inside.begin() + static_cast<std::ptrdiff_t>(r.root.size()), inside.end());
  return dir;
}

// Whether `a` and `b`, paths inside one file system, lead to one directory
// entry: each pair of components names one entry in the directory that the
// components before lead to. Two spellings of a component are one entry
// where the directory's listing takes both for one name; two names it lists
// as they are spelt are two entries. `list` gives the path through which a
// directory of the file system is listed (empty: none reaches it).
template <typename List>
Entries CompareEntries(const std::vector<std::string> &a, const std::vector<std::string> &b,
                       List list) {
  if (a.size() != b.size() || a.empty() || a[0] != b[0]) return Entries::kTwo;
  std::vector<std::string> dir(1, a[0]), names;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      std::vector<std::string> listed = list(dir);
      if (listed.empty() || !sys::ListNames(listed, &names)) return Entries::kUnknown;
      std::string x = AsListed(names, a[i]), y = AsListed(names, b[i]);
      if (x.empty() || y.empty()) return Entries::kUnknown;
      if (x != y) return Entries::kTwo;
    }
    dir.push_back(a[i]);
  }
  return Entries::kOne;
}

// Whether the resolved paths `a` and `b`, on one file system, lead to one
// directory entry. Each is compared from the root of the file system it is
// on, whichever of its mounts it was reached through (a bind mount, as a
// container or a user makes one, shows one file system at two places).
// Where the system cannot say where a mount's root lies in its file system
// (no /proc/self/mountinfo), two paths through one mount are still
// compared, from that mount's point; through two mounts they cannot be.
// Where the system says nothing of mounts at all, the paths are compared as
// they stand.
Entries SameEntry(const sys::Resolved &a, const sys::Resolved &b) {
  if (a.root_known && b.root_known) {
    return CompareEntries(Inside(a), Inside(b), [&a, &b](const std::vector<std::string> &dir) {
      std::vector<std::string> path = Through(a, dir);
      return path.empty() ? Through(b, dir) : path;
    });
  }
  if (a.mount_known != b.mount_known || (a.mount_known && a.mount_id != b.mount_id))
    return Entries::kUnknown;
  return CompareEntries(a.path, b.path,
                        [](const std::vector<std::string> &dir) { return dir; });
}

// Whether the file system can hold `size` bytes beyond what `file` has,
// as it reports its room now: where nothing can be reserved, the blocks
// are counted instead. This can race with another writer, but a disk
// already full is met here.
bool HasRoom(const sys::File &file, std::uint64_t size) {
  sys::Room room;
  if (!sys::RoomOf(file, &room) || room.block == 0) return false;
  std::uint64_t need = (size + room.block - 1) / room.block * room.block;
  return need <= room.held || need - room.held <= room.free;
}

// Whether a file's attributes were read: a file system without them has
// none to read.
bool AttributesRead(Result attributes) {
  return attributes == Result::kDone || attributes == Result::kUnsupported;
}

// A change of identity that the system or this user cannot make, as the
// rules take it: the identity cannot be kept (kRefused); a failure stays
// one.
Result NotKept(Result change) {
  return change == Result::kUnsupported ? Result::kRefused : change;
}

// What a file that took `old`'s place must keep of it, or a file
// rewritten in place of its own, beyond its contents: what writing takes
// away is given back from here after the last write.
struct Identity {
  unsigned mode = 0;
  sys::Attributes attributes;
};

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
bool Protected(const sys::File &found, const std::string &name, bool *refused) {
  sys::Facts file = sys::FactsOf(found);
  *refused = false;
  if ((!file.regular && !file.fifo) || file.mine) return true;
  sys::Protection protection = sys::ProtectionOf(file.fifo);
  if (protection.kind == sys::Protection::Kind::kNone) return true;
  sys::PlacePtr place;
  sys::Facts folder;
  if (sys::Locate(found, name, &place) != Result::kDone ||
      sys::FactsOfFolder(*place, &folder) != Result::kDone)
    return false;
  bool others = folder.mode & kOthersWrite, group = folder.mode & kGroupWrites;
  if (!(folder.mode & kSticky) || folder.owner == file.owner || !(others || group))
    return true;
  int level = protection.level;
  switch (protection.kind) {
    case sys::Protection::Kind::kNone:
    case sys::Protection::Kind::kLevel: break;
    // Without /proc the kernel applies a setting nobody can see: the
    // strictest is assumed.
    case sys::Protection::Kind::kHidden: level = 2; break;
    case sys::Protection::Kind::kUnknown: return false;
  }
  *refused = (level >= 1 && others) || (level >= 2 && group);
  return true;
}

}  // namespace

struct OutputFile::State {
  // How the new contents reach the name.
  enum class Way {
    kNew,          // a temporary renamed to a free name, never over a file
    kThroughLink,  // a temporary renamed over the empty file that a creating
                   // open made through a link to nothing
    kReplace,      // a temporary renamed over the file found
    kRewrite,      // the regular file found, rewritten through its own open
    kStream,       // a device or a FIFO, written as it is
  };

  std::string name;
  std::uint64_t size = 0;
  sys::Found found = sys::Found::kNothing;
  sys::FilePtr held;         // what Look() found, held from then on
  sys::PlacePtr place;       // where a temporary is renamed into place
  sys::FilePtr placeholder;  // the empty file made through a link, until
                             // the new contents replace it
  sys::FilePtr written;      // the file the new contents go to
  sys::MemoryPtr memory;     // the caller's stream: the new contents
  Way way = Way::kNew;
  bool unnamed = false;    // `written` has no name until it is linked in
  bool temporary = false;  // the place's temporary name holds the run's file
  bool owned = false;      // the target holds the placeholder, the run's own
  bool set_aside = false;  // the place's aside name holds what was under the
                           // target
  Kept kept;               // what a failed Commit() left beside the output
  Identity identity;       // what the written file must keep
  std::unique_ptr<interrupts::Deferred> deferred;  // until Abandon

  bool Defer();
  bool Fits() const;
  bool Attach(sys::FilePtr file, Way how);
  Result MakeTemporary(sys::Access access, sys::FilePtr *file);
  void RemoveTemporary();
  bool OpenNew();
  bool OpenThroughLink();
  bool OpenExisting();
  enum class Choice { kRename, kInPlace, kFail };
  Choice ReadyReplacement(sys::File &old, sys::FilePtr *temp);
  bool Write();
  bool WriteFile(std::string_view bytes);
  bool KeepIdentity();
  Result PutInPlace();
  Result NameNew();
  Result Replace(const sys::File &over);
  Result AfterExchange(const sys::File &over);
  Result ReplaceAside(const sys::File &over);
  Result RenameToFree(Name from, Name to);
  Result Leave();
  bool Flushed();
  void Abandon();
};

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() {
  s_->Abandon();
  s_->deferred.reset();
}

bool OutputFile::Look() {
  s_->found = sys::Look(s_->name, &s_->held);
  if (s_->found == sys::Found::kFile && sys::FactsOf(*s_->held).directory)
    return false;
  return s_->found != sys::Found::kUnknown;
}

bool OutputFile::exists() const { return s_->found == sys::Found::kFile; }

const OutputFile::Kept &OutputFile::kept() const { return s_->kept; }

bool OutputFile::FoundSize(std::uint64_t *size) const {
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  if (!facts.regular || facts.directory) return false;
  *size = facts.size;
  return true;
}

bool OutputFile::Is(const FileId &id, const std::string &name) const {
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  if (facts.identified && facts.id == id) return true;
  // A file system that ignores case may number each spelling of a name as
  // a file of its own, a folder's too (exFAT, and FAT through FUSE): there
  // an identity proves two names one file, never two. The two paths decide,
  // component by component; what cannot be told counts as one file, which
  // is never replaced. (Such file systems hold no devices or FIFOs.)
  if (!facts.regular) return false;
  // Files on two file systems are two files, whatever their numbers; on
  // one, the paths are compared from its own root.
  if (facts.identified && facts.id.volume != id.volume) return false;
  sys::Resolved mine, theirs;
  if (!sys::Resolve(s_->name, &mine) || !sys::Resolve(name, &theirs)) return true;
  return SameEntry(mine, theirs) != Entries::kTwo;
}

bool OutputFile::Open(std::uint64_t size) {
  s_->size = size;
  switch (s_->found) {
    case sys::Found::kFile: return s_->OpenExisting();
    case sys::Found::kLinkToNothing: return s_->OpenThroughLink();
    case sys::Found::kNothing: return s_->OpenNew();
    case sys::Found::kUnknown: break;
  }
  return false;
}

std::FILE *OutputFile::stream() const {
  return s_->memory ? sys::MemoryStream(*s_->memory) : nullptr;
}

bool OutputFile::Commit() {
  State &s = *s_;
  bool ok = s.memory && s.Write();
  s.Abandon();
  return ok;
}

bool OutputFile::State::Defer() {
  if (!deferred) deferred.reset(new interrupts::Deferred);
  return deferred->deferred();
}

// A limit on the size of the files the process writes (which applies to
// regular files alone) is checked before anything is made or written, so
// that it stops the run before the first change rather than part of the
// way.
bool OutputFile::State::Fits() const {
  std::uint64_t limit;
  return sys::SizeLimit(&limit) && size <= limit;
}

bool OutputFile::State::Attach(sys::FilePtr file, Way how) {
  way = how;
  written = std::move(file);
  memory = sys::OpenMemory();
  return memory != nullptr;
}

// Creates a temporary file beside the target with interrupts deferred, so
// that it is one an interrupt removes from the moment it exists.
Result OutputFile::State::MakeTemporary(sys::Access access, sys::FilePtr *file) {
  interrupts::Deferred deferral;
  if (!deferral.deferred()) return Result::kFailed;
  Result made = sys::CreateTemporary(*place, access, file);
  temporary = made == Result::kDone;
  return made;
}

// Removes the temporary, closed already (as Windows needs), with
// interrupts deferred, so that none comes between its removal and the
// record's forgetting it.
void OutputFile::State::RemoveTemporary() {
  interrupts::Deferred deferral;
  if (temporary && sys::Remove(*place, Name::kTemporary) == Result::kDone) temporary = false;
}

bool OutputFile::State::OpenNew() {
  if (!Fits()) return false;
  place = sys::PlaceOfName(name);
  if (!place) return false;
  // Unnamed until it is whole and on the disk, where the system can: then
  // nothing, not even SIGKILL or a power cut, leaves a part of it.
  sys::FilePtr temp;
  switch (sys::CreateUnnamed(*place, &temp)) {
    case Result::kDone:
      unnamed = true;
      return Attach(std::move(temp), Way::kNew);
    case Result::kUnsupported:
    case Result::kRefused: break;
    case Result::kFailed: return false;
  }
  return MakeTemporary(sys::Access::kAsNew, &temp) == Result::kDone &&
         Attach(std::move(temp), Way::kNew);
}

bool OutputFile::State::OpenThroughLink() {
  // Interrupts wait until the placeholder made below has been replaced or
  // removed again, so that none leaves it behind.
  if (!Fits() || !Defer()) return false;
  // A creating open lets the system follow the link under its own rules.
  // What it reaches must be a file this run can have made: empty, this
  // user's, with no other name; anything else appeared unasked (another
  // user's empty file, which anyone may write, among them) and stays as it
  // is.
  sys::FilePtr file = sys::OpenCreating(name);
  if (!file) return false;
  sys::Facts facts = sys::FactsOf(*file);
  if (!facts.regular || facts.size != 0 || facts.links != 1 || !facts.mine) return false;
  placeholder = std::move(file);
  // The new contents go beside it and replace it whole, so that the name
  // never leads to a part of them; should anything fail, the placeholder
  // goes again (Abandon), also where its directory could not be opened.
  Result located = sys::Locate(*placeholder, name, &place);
  if (located != Result::kDone) {
    owned = place != nullptr;
    return false;
  }
  sys::FilePtr temp;
  if (MakeTemporary(sys::Access::kAsNew, &temp) != Result::kDone) {
    owned = true;
    return false;
  }
  // A new file made beside it has every attribute that one made by this
  // run would have (a default ACL, a security label): one more is another
  // program's doing, and the file not this run's, which stays as it is.
  sys::Attributes theirs, mine;
  if (!AttributesRead(sys::AttributesOf(*placeholder, &theirs)) ||
      !AttributesRead(sys::AttributesOf(*temp, &mine))) {
    owned = true;
    return false;
  }
  for (const auto &[attribute, value] : theirs)
    if (!mine.count(attribute)) return false;
  owned = true;
  return sys::Holds(*place, Name::kTarget, *placeholder) &&
         Attach(std::move(temp), Way::kThroughLink);
}

bool OutputFile::State::OpenExisting() {
  // The name is looked at again: it must still lead to the file found, or
  // to nothing, which makes it a free name again (the file went while the
  // question waited).
  sys::FilePtr now;
  switch (sys::Look(name, &now)) {
    case sys::Found::kNothing: return OpenNew();
    case sys::Found::kLinkToNothing: return OpenThroughLink();
    case sys::Found::kUnknown: return false;
    case sys::Found::kFile:
      if (!sys::Same(*now, *held)) return false;
      break;
  }
  now.reset();
  bool refused;
  if (!Protected(*held, name, &refused) || refused) return false;
  // Opened for writing through the name, as a plain write would open it but
  // without truncating, so that the system decides whether this user may
  // write the file; and only the file this open reached is replaced. The
  // open never creates: a file gone since leaves nothing behind.
  sys::FilePtr file = sys::OpenForWriting(name);
  if (!file || !sys::Same(*file, *held)) return false;
  sys::Facts facts = sys::FactsOf(*file);
  // A device or a FIFO stays interruptible: writing to it may wait for ever.
  if (!facts.regular) return Attach(std::move(file), Way::kStream);
  if (!Fits()) return false;
  // What the file keeps beside its contents, whichever way it is written.
  identity.mode = facts.mode;
  if (!AttributesRead(sys::AttributesOf(*file, &identity.attributes))) return false;
  sys::FilePtr temp;
  switch (ReadyReplacement(*file, &temp)) {
    case Choice::kRename: return Attach(std::move(temp), Way::kReplace);
    case Choice::kInPlace: break;
    case Choice::kFail: return false;
  }
  // Room for the whole file first, where the file system can promise it, so
  // that a full disk stops the run before the old contents are touched.
  switch (sys::Reserve(*file, size)) {
    case Result::kDone: break;
    case Result::kUnsupported:
      if (!HasRoom(*file, size)) return false;
      break;
    case Result::kRefused:
    case Result::kFailed: return false;
  }
  // A longer old file must be cut after the write: one that cannot be (FAT
  // through FUSE refuses every change of length) is known now, by a cut to
  // its own length, before anything is written.
  if (facts.size > size && !sys::CutAt(*file, facts.size)) return false;
  // Interrupts wait from before the first write until the file is whole.
  return Defer() && Attach(std::move(file), Way::kRewrite);
}

// Readies in *temp a new file that can take the place of `old` with its
// identity, or says why it cannot: where a rename cannot keep what the old
// file is, it is rewritten in place, as an editor does.
OutputFile::State::Choice OutputFile::State::ReadyReplacement(sys::File &old,
                                                              sys::FilePtr *temp) {
  // Every other name of the file must see the new contents; a file mounted
  // over its name cannot be renamed over.
  sys::Facts facts = sys::FactsOf(old);
  if (facts.links != 1 || facts.mount_root) return Choice::kInPlace;
  switch (sys::Locate(old, name, &place)) {
    case Result::kDone: break;
    // A folder this user may not open: there is no writing beside the file.
    case Result::kRefused: place.reset(); return Choice::kInPlace;
    case Result::kUnsupported:
    case Result::kFailed: return Choice::kFail;
  }
  // The file is replaced where it lives, and only while its name there
  // still leads to it.
  if (!sys::Holds(*place, Name::kTarget, *held)) return Choice::kFail;
  switch (MakeTemporary(sys::Access::kPrivate, temp)) {
    case Result::kDone: break;
    // A folder this user may not write, or no file made there: the file is
    // written in place.
    case Result::kUnsupported:
    case Result::kRefused: place.reset(); return Choice::kInPlace;
    case Result::kFailed: return Choice::kFail;
  }
  Result identity_taken = TakeIdentity(**temp, old, identity.attributes);
  if (identity_taken == Result::kDone) return Choice::kRename;
  temp->reset();  // closed before it is removed, as Windows needs
  RemoveTemporary();
  place.reset();
  return identity_taken == Result::kRefused ? Choice::kInPlace : Choice::kFail;
}

// Writes the new contents to their file and puts it in place.
bool OutputFile::State::Write() {
  // Exactly the bytes promised, or nothing: a caller that wrote more or
  // less gets no file, and the old one stays as it was.
  std::string_view bytes;
  if (!sys::Contents(*memory, &bytes) || bytes.size() != size) return false;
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
          !WriteFile(bytes) ||
          PutInPlace() != Result::kDone)
        return false;
      break;
    case Result::kRefused:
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
  bool ok = sys::WriteAll(*written, bytes);
  // What is left of a longer old file goes, only now that the new contents
  // are written over it.
  if (ok && way == Way::kRewrite && sys::FactsOf(*written).size > size)
    ok = sys::CutAt(*written, size);
  if (ok && way != Way::kStream) ok = KeepIdentity();
  // Every regular file reaches the disk before status 0, and a new one
  // before a name leads to it, so that a power cut leaves the old file or
  // the new one, never an empty or a partial one. (A device or a FIFO
  // cannot be flushed.)
  if (ok && way != Way::kStream) ok = sys::FlushToDisk(*written);
  // An interrupt from here on waits until the new file is in place or gone:
  // one that came during the rename would leave it in place all the same.
  if (way != Way::kStream) ok = Defer() && ok;
  // Closed before the rename: a file system may report a failed write only
  // when the file is closed.
  return sys::Close(*written) && ok;
}

// After the last write the file gets back what writing took from its
// identity: Linux clears the set-user-ID and set-group-ID bits on a write by
// a user without CAP_FSETID, and a file capability on any write. A file
// rewritten in place keeps what the system leaves it where this user may
// not give the rest back (another user's set-user-ID file loses the bit),
// as for any write by this user; a new file must have all of its old
// file's identity.
bool OutputFile::State::KeepIdentity() {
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

// Whether the names in the place's directory are on the disk, or the file
// system cannot flush a directory (then it cannot be had).
bool OutputFile::State::Flushed() {
  return sys::FlushDirectory(*place) != Result::kFailed;
}

Result OutputFile::State::PutInPlace() {
  switch (way) {
    case Way::kNew: return unnamed ? sys::LinkUnnamed(*place) : NameNew();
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
  switch (sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kNotReplacing)) {
    case Result::kDone: temporary = false; return Result::kDone;
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kFailed: return Result::kFailed;
  }
  switch (sys::Link(*place, Name::kTemporary, Name::kTarget)) {
    case Result::kDone:
      if (sys::Remove(*place, Name::kTemporary) == Result::kDone) {
        temporary = false;
        return Result::kDone;
      }
      // The file must not stay under two names: the new one goes again, if
      // it is still this file.
      if (sys::OneFile(*place, Name::kTemporary, Name::kTarget))
        sys::Remove(*place, Name::kTarget);
      return Result::kFailed;
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kFailed: return Result::kFailed;
  }
  if (sys::LookAt(*place, Name::kTarget) != sys::Found::kNothing) return Result::kFailed;
  if (sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kReplacing) !=
      Result::kDone)
    return Result::kFailed;
  temporary = false;
  return Result::kDone;
}

// Replaces `over`, the file under the target, and only it, looked at first:
// where the system can exchange two names, by exchanging them and looking
// at what came out; else by a plain rename after a last look, which leaves
// the instant between the two; where a rename will not replace a file at
// all, by setting the old file aside first.
Result OutputFile::State::Replace(const sys::File &over) {
  if (!sys::Holds(*place, Name::kTarget, over)) return Result::kFailed;
  switch (sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kExchanging)) {
    case Result::kDone: return AfterExchange(over);
    case Result::kUnsupported: break;
    case Result::kRefused:
    case Result::kFailed: return Result::kFailed;
  }
  if (!sys::Holds(*place, Name::kTarget, over)) return Result::kFailed;
  switch (sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kReplacing)) {
    case Result::kDone: temporary = false; return Result::kDone;
    case Result::kUnsupported: return ReplaceAside(over);
    case Result::kRefused:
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
  temporary = false;
  if (sys::Holds(*place, Name::kTemporary, over, true)) {
    if (Flushed() && sys::Remove(*place, Name::kTemporary) == Result::kDone)
      return Result::kDone;
  } else if (sys::LookAt(*place, Name::kTemporary) == sys::Found::kNothing) {
    return Flushed() ? Result::kDone : Result::kFailed;
  }
  if (sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kExchanging) ==
      Result::kDone) {
    temporary = true;
    return Result::kFailed;
  }
  // Renamed only where nothing can be replaced by it.
  if (sys::SetAside(*place, Name::kTemporary, sys::How::kNotReplacing) == Result::kDone)
    set_aside = true;
  else
    kept.old_file = sys::PathOf(*place, Name::kTemporary);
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
  // Renames that never replace a file have been refused already: a plain
  // one never replaces here either.
  if (sys::SetAside(*place, Name::kTarget, sys::How::kReplacing) != Result::kDone)
    return Result::kFailed;
  set_aside = true;
  if (sys::Holds(*place, Name::kAside, over, true) && Flushed() &&
      sys::Rename(*place, Name::kTemporary, Name::kTarget, sys::How::kReplacing) ==
          Result::kDone) {
    temporary = false;
    if (!Flushed() || sys::Remove(*place, Name::kAside) != Result::kDone) return Leave();
    set_aside = false;
    return Flushed() ? Result::kDone : Result::kFailed;
  }
  if (RenameToFree(Name::kAside, Name::kTarget) == Result::kDone) {
    set_aside = false;
    return Result::kFailed;
  }
  if (RenameToFree(Name::kTemporary, Name::kTarget) == Result::kDone) {
    temporary = false;
    Flushed();  // the run fails whatever the flush says
  }
  return Leave();
}

// Renames the place's name `from` to its name `to`, which is free, never
// over a file: by a rename that refuses to replace, else by a plain one
// where that is all there is (which, where this is called, refuses too).
Result OutputFile::State::RenameToFree(Name from, Name to) {
  Result renamed = sys::Rename(*place, from, to, sys::How::kNotReplacing);
  return renamed == Result::kUnsupported
             ? sys::Rename(*place, from, to, sys::How::kReplacing)
             : renamed;
}

// Keeps what a failed replacement leaves beside the output for the user,
// and says where (Kept): the file set aside, and the new file where it
// could not be given the output's name, which is then no longer the run's
// to remove. Always kFailed.
Result OutputFile::State::Leave() {
  // The empty file made through a link to nothing is the run's own, no old
  // file of the user's: it goes.
  if (set_aside && way == Way::kThroughLink &&
      sys::Holds(*place, Name::kAside, *placeholder, true) &&
      sys::Remove(*place, Name::kAside) == Result::kDone)
    set_aside = false;
  if (set_aside) kept.old_file = sys::PathOf(*place, Name::kAside);
  if (temporary) {
    kept.new_file = sys::PathOf(*place, Name::kTemporary);
    temporary = false;
    interrupts::Forget(place.get());
  }
  return Result::kFailed;
}

void OutputFile::State::Abandon() {
  // What this run made goes with interrupts deferred, so that none cuts
  // that short; one that came while they were deferred takes effect at the
  // end, with nothing left behind.
  memory.reset();  // the caller's stream: no file of its own
  if (place) Defer();
  written.reset();  // closed before its temporary is removed, as Windows needs
  if (place) RemoveTemporary();
  temporary = false;
  // The placeholder made through a link goes while the name still leads to
  // it.
  if (place && owned && sys::Holds(*place, Name::kTarget, *placeholder))
    sys::Remove(*place, Name::kTarget);
  owned = false;
  place.reset();
  placeholder.reset();
  held.reset();
  // An interrupt that came meanwhile waits, where a file is left beside the
  // output, until the caller has said where (the object's end).
  if (kept.old_file.empty() && kept.new_file.empty()) deferred.reset();
}
