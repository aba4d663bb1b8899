// The rules for writing the output file, the same on every system: every
// decision of the output engine is one of these, made here or in the files
// beside this one (same_file.cc, identity.cc, put_in_place.cc), over the
// operations of output_system.h, which act and report, and the interrupts
// of interrupts.h. The run's state is OutputFile::State (rules.h); the
// temporary's own states are in temporary.h.
//
// The rules, in the order a run meets them:
//
//  1. The name is looked at once, as opening it would follow links, and
//     what is found is held from then on (Look, LookThrough): nothing, a
//     link to nothing, a file, or a failure, which ends the run (as does a
//     directory, never written as a file).
//  2. The file found is the input, and never replaced, where their
//     identities are equal; or, on one file system, where their paths from
//     that file system's root lead to one entry, two spellings being one
//     where the folder's listing takes both for one name; or where that
//     cannot be told (Is, SameEntry).
//  3. The way the new contents reach the name is chosen by what was found
//     (Open, Way): a free name takes a new file (OpenNew), a link to
//     nothing a file made through it (OpenThroughLink), a file a
//     replacement (OpenExisting).
//  4. A file is replaced only while the name still leads to the file found
//     (SameFile, Holds); one that went leaves a free name (OpenExisting).
//  5. Another user's file in a shared sticky folder is written only where
//     the kernel would let a creating open write it (ProtectionOf).
//  6. The file found is opened as it stands, so that the system decides
//     whether this user may write it, and only the file that open reached
//     is replaced; a read-only file never is (OpenExisting).
//  7. A device or a FIFO is written as it is (Way::kStream).
//  8. A regular file is replaced by a rename only where the new file can
//     have all of its identity: its one name, its folder writable, its
//     owner, group, attributes and mode given; else it is rewritten in
//     place (ReadyReplacement, TakeIdentity).
//  9. Nothing is made or written past the file-size limit
//     (WithinSizeLimit), and a rewrite in place starts only where the room
//     is reserved or counted and a longer file can be cut (OpenExisting,
//     HasRoom).
// 10. A new file has no name until it is whole where the system can
//     (CreateUnnamed), else a temporary one; through a link to nothing, the
//     file the creating open reaches must be empty, this user's, of one
//     name and of the attributes a new file gets there, and is replaced
//     whole (OpenThroughLink).
// 11. Exactly the promised bytes are written, in one write, then what
//     writing took from the identity is given back, the file flushed and
//     closed (Write, WriteFile, KeepIdentity).
// 12. A new file is named never over a file (NameNew); a replacement
//     exchanges names and looks at what came out, else renames after a
//     last look, else sets the old file aside first (Replace,
//     AfterExchange, ReplaceAside): the name ends with the old file or the
//     new one, a file is removed only while it does, and what is left
//     beside it is said (Leave).
// 13. Status 0 waits until the new name is on the disk (Flushed).
// 14. Whatever ends the run, what it made goes, with interrupts deferred,
//     and the file made through a link only while the name still leads to
//     it (Abandon); an interrupt waits through every step that must not be
//     cut short (Defer), and removes the temporary otherwise (Temporary).
#include "output_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rules.h"

using rules::Holds;
using rules::Result;
using rules::Since;
using rules::Target;
namespace sys = output_system;

namespace {

// Whether the file system can hold `size` bytes beyond what `file` has,
// as it reports its room now: where nothing can be reserved, the blocks
// are counted instead. This can race with another writer, but a disk
// already full is met here.
bool HasRoom(const sys::File &file, std::uint64_t size) {
  sys::Room room;
  if (sys::RoomOf(file, &room) != Result::kDone || room.block == 0) return false;
  std::uint64_t need = (size + room.block - 1) / room.block * room.block;
  return need <= room.held || need - room.held <= room.free;
}

}  // namespace

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() {
  s_->Abandon();
  s_->deferred.reset();
}

bool OutputFile::Look() {
  s_->found = rules::LookThrough(s_->name, &s_->held);
  if (s_->found == Target::kFile && sys::FactsOf(*s_->held).directory) return false;
  return s_->found != Target::kUnknown;
}

bool OutputFile::exists() const { return s_->found == Target::kFile; }

const OutputFile::Kept &OutputFile::kept() const { return s_->kept; }

bool OutputFile::FoundSize(std::uint64_t *size) const {
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  if (!facts.regular || facts.directory) return false;
  *size = facts.size;
  return true;
}

bool OutputFile::Open(std::uint64_t size) {
  s_->size = size;
  switch (s_->found) {
    case Target::kFile: return s_->OpenExisting();
    case Target::kLinkToNothing: return s_->OpenThroughLink();
    case Target::kNothing: return s_->OpenNew();
    case Target::kUnknown: break;
  }
  return false;
}

bool OutputFile::Commit(std::string_view bytes) {
  State &s = *s_;
  bool ok = s.written && s.Write(bytes);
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
bool OutputFile::State::WithinSizeLimit() const {
  std::uint64_t limit;
  return sys::SizeLimit(&limit) == Result::kDone && size <= limit;
}

bool OutputFile::State::Attach(sys::FilePtr file, Way how) {
  way = how;
  written = std::move(file);
  return true;
}

// Creates a temporary file beside the target with interrupts deferred, so
// that it is one an interrupt removes from the moment it exists.
Result OutputFile::State::MakeTemporary(sys::Access access, sys::FilePtr *file) {
  interrupts::Deferred deferral;
  if (!deferral.deferred()) return Result::kFailed;
  return temp.Create(*place, access, file);
}

// Removes the temporary, closed already (as Windows needs), with
// interrupts deferred, so that none comes between its removal and the
// record's forgetting it.
void OutputFile::State::RemoveTemporary() {
  interrupts::Deferred deferral;
  if (temp.made() && sys::Remove(*place, temp.name()) == Result::kDone) temp.Gone();
}

bool OutputFile::State::OpenNew() {
  if (!WithinSizeLimit()) return false;
  if (sys::PlaceOf(name, nullptr, &place, &target) != Result::kDone) return false;
  // Unnamed until it is whole and on the disk, where the system can: then
  // nothing, not even SIGKILL or a power cut, leaves a part of it.
  sys::FilePtr file;
  switch (sys::CreateUnnamed(*place, &file)) {
    case Result::kDone:
      unnamed = true;
      return Attach(std::move(file), Way::kNew);
    case Result::kUnsupported:
    case Result::kRefused: break;
    case Result::kTaken:
    case Result::kFailed: return false;
  }
  return MakeTemporary(sys::Access::kAsNew, &file) == Result::kDone &&
         Attach(std::move(file), Way::kNew);
}

bool OutputFile::State::OpenThroughLink() {
  // What a creating open makes must be shown to be this user's, which a
  // system that says nothing of owners cannot show: the link is left as it
  // is, and nothing made through it.
  if (!sys::CapabilitiesOf().owners) return false;
  // Interrupts wait until the placeholder made below has been replaced or
  // removed again, so that none leaves it behind.
  if (!WithinSizeLimit() || !Defer()) return false;
  // A creating open lets the system follow the link under its own rules.
  // What it reaches must be a file this run can have made: empty, this
  // user's, with no other name; anything else appeared unasked (another
  // user's empty file, which anyone may write, among them) and stays as it
  // is.
  sys::FilePtr file;
  if (sys::Open(name, sys::Opening::kCreating, &file) != Result::kDone) return false;
  sys::Facts facts = sys::FactsOf(*file);
  if (!facts.regular || facts.size != 0 || facts.links != 1 || !facts.mine ||
      facts.read_only)
    return false;
  placeholder = std::move(file);
  // The new contents go beside it and replace it whole, so that the name
  // never leads to a part of them; should anything fail, the placeholder
  // goes again (Abandon), also where its directory could not be opened.
  Result located = sys::PlaceOf(name, placeholder.get(), &place, &target);
  if (located != Result::kDone) {
    owned = place != nullptr;
    return false;
  }
  sys::FilePtr made;
  if (MakeTemporary(sys::Access::kAsNew, &made) != Result::kDone) {
    owned = true;
    return false;
  }
  // A new file made beside it has every attribute that one made by this
  // run would have (a default ACL, a security label): one more is another
  // program's doing, and the file not this run's, which stays as it is.
  sys::Attributes theirs, mine;
  if (!rules::AttributesRead(sys::AttributesOf(*placeholder, &theirs)) ||
      !rules::AttributesRead(sys::AttributesOf(*made, &mine))) {
    owned = true;
    return false;
  }
  for (const auto &[attribute, value] : theirs)
    if (!mine.count(attribute)) return false;
  owned = true;
  return Holds(*place, target, *placeholder, Since::kUntouched) &&
         Attach(std::move(made), Way::kThroughLink);
}

bool OutputFile::State::OpenExisting() {
  // The name is looked at again: it must still lead to the file found, or
  // to nothing, which makes it a free name again (the file went while the
  // question waited).
  sys::FilePtr now;
  switch (rules::LookThrough(name, &now)) {
    case Target::kNothing: return OpenNew();
    case Target::kLinkToNothing: return OpenThroughLink();
    case Target::kUnknown: return false;
    case Target::kFile:
      if (!rules::SameFile(sys::FactsOf(*now), sys::FactsOf(*held), Since::kUntouched))
        return false;
      break;
  }
  now.reset();
  if (rules::ProtectionOf(*held, name) != rules::Protected::kAllowed) return false;
  // Opened for writing through the name, as a plain write would open it but
  // without truncating, so that the system decides whether this user may
  // write the file; and only the file this open reached is replaced. The
  // open never creates: a file gone since leaves nothing behind. A file
  // marked read-only is never written, whoever may open it (root through
  // wine may).
  sys::FilePtr file;
  if (sys::Open(name, sys::Opening::kExisting, &file) != Result::kDone ||
      !rules::SameFile(sys::FactsOf(*file), sys::FactsOf(*held), Since::kUntouched))
    return false;
  sys::Facts facts = sys::FactsOf(*file);
  if (facts.read_only) return false;
  // A device or a FIFO stays interruptible: writing to it may wait for ever.
  if (!facts.regular) return Attach(std::move(file), Way::kStream);
  if (!WithinSizeLimit()) return false;
  // What the file keeps beside its contents, whichever way it is written.
  identity.mode = facts.mode;
  if (!rules::AttributesRead(sys::AttributesOf(*file, &identity.attributes))) return false;
  sys::FilePtr made;
  switch (ReadyReplacement(*file, &made)) {
    case Choice::kRename: return Attach(std::move(made), Way::kReplace);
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
    case Result::kTaken:
    case Result::kFailed: return false;
  }
  // A longer old file must be cut after the write: one that cannot be (FAT
  // through FUSE refuses every change of length) is known now, by a cut to
  // its own length, before anything is written.
  if (facts.size > size && sys::CutAt(*file, facts.size) != Result::kDone) return false;
  // Interrupts wait from before the first write until the file is whole.
  return Defer() && Attach(std::move(file), Way::kRewrite);
}

// Readies in *made a new file that can take the place of `old` with its
// identity, or says why it cannot: where a rename cannot keep what the old
// file is, it is rewritten in place, as an editor does.
OutputFile::State::Choice OutputFile::State::ReadyReplacement(sys::File &old,
                                                              sys::FilePtr *made) {
  // Every other name of the file must see the new contents; a file mounted
  // over its name cannot be renamed over. (Where the system cannot say
  // whether it is mounted over, the rename finds out: it fails, and the
  // file is left as it was.)
  sys::Facts facts = sys::FactsOf(old);
  if (facts.links != 1 || facts.mounted == sys::Mounted::kYes) return Choice::kInPlace;
  switch (sys::PlaceOf(name, &old, &place, &target)) {
    case Result::kDone: break;
    // A folder this user may not open: there is no writing beside the file.
    case Result::kRefused: place.reset(); return Choice::kInPlace;
    case Result::kUnsupported:
    case Result::kTaken:
    case Result::kFailed: return Choice::kFail;
  }
  // The file is replaced where it lives, and only while its name there
  // still leads to it.
  if (!Holds(*place, target, *held, Since::kUntouched)) return Choice::kFail;
  switch (MakeTemporary(sys::Access::kPrivate, made)) {
    case Result::kDone: break;
    // A folder this user may not write, or no file made there: the file is
    // written in place.
    case Result::kUnsupported:
    case Result::kRefused: place.reset(); return Choice::kInPlace;
    case Result::kTaken:
    case Result::kFailed: return Choice::kFail;
  }
  Result identity_taken = rules::TakeIdentity(**made, old, identity.attributes);
  if (identity_taken == Result::kDone) return Choice::kRename;
  made->reset();  // closed before it is removed, as Windows needs
  RemoveTemporary();
  temp.Left();
  place.reset();
  return identity_taken == Result::kRefused ? Choice::kInPlace : Choice::kFail;
}

void OutputFile::State::Abandon() {
  // What this run made goes with interrupts deferred, so that none cuts
  // that short; one that came while they were deferred takes effect at the
  // end, with nothing left behind.
  if (place) Defer();
  written.reset();  // closed before its temporary is removed, as Windows needs
  if (place) RemoveTemporary();
  // The placeholder made through a link goes while the name still leads to
  // it.
  if (place && owned && Holds(*place, target, *placeholder, Since::kUntouched))
    sys::Remove(*place, target);
  owned = false;
  // Forgotten before the place's folder is closed: the handler never acts
  // on a closed one.
  temp.Left();
  place.reset();
  placeholder.reset();
  held.reset();
  // An interrupt that came meanwhile waits, where a file is left beside the
  // output, until the caller has said where (the object's end).
  if (kept.old_file.empty() && kept.new_file.empty()) deferred.reset();
}
