// The rules for writing the output file, the same on every system; what the
// system does for them is in output_system.h.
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
#include "output_system.h"
#include "temporary_name.h"

namespace sys = output_system;

namespace {

// Creates a temporary file beside the place's file with interrupts held, so
// that it is one an interrupt removes from the moment it exists.
sys::Created MakeTemporary(sys::Place &place, sys::Access access,
                           sys::FilePtr *file) {
  sys::InterruptHold hold;
  if (!hold.held()) return sys::Created::kFailed;
  return sys::CreateTemporary(place, access, file);
}

// Undoes what the run made at the place with interrupts held, so that none
// comes between a removal and the system's forgetting it.
void UndoHeld(sys::Place &place) {
  sys::InterruptHold hold;
  sys::Undo(place);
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
  sys::PlacePtr place;       // where a temporary is renamed into place, and
                             // what the run made there until it is
  sys::FilePtr placeholder;  // the empty file made through a link, until
                             // the new contents replace it
  sys::FilePtr written;      // the file the new contents go to
  sys::MemoryPtr memory;     // the caller's stream: the new contents
  Way way = Way::kNew;
  bool unnamed = false;  // `written` has no name until it is put in place
  std::unique_ptr<sys::InterruptHold> hold;  // until Abandon

  bool Hold();
  bool Attach(sys::FilePtr file, Way how);
  bool OpenNew();
  bool OpenThroughLink();
  bool OpenExisting();
  enum class Choice { kRename, kInPlace, kFail };
  Choice ReadyReplacement(const sys::File &old, sys::FilePtr *temp);
  bool Write();
  bool WriteFile(std::string_view bytes);
  bool KeepIdentity();
  sys::Result PutInPlace();
  void Abandon();
};

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() { s_->Abandon(); }

bool OutputFile::Look() {
  s_->found = sys::Look(s_->name, &s_->held);
  if (s_->found == sys::Found::kFile && sys::FactsOf(*s_->held).directory)
    return false;
  return s_->found != sys::Found::kUnknown;
}

bool OutputFile::exists() const { return s_->found == sys::Found::kFile; }

namespace {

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

// Whether the resolved paths `a` and `b` lead to one directory entry: each
// pair of components names one entry in the directory that the components
// before lead to. Two spellings of a component are one entry where the
// directory's listing takes both for one name; two names it lists as they
// are spelt are two entries.
Entries CompareEntries(const std::vector<std::string> &a,
                       const std::vector<std::string> &b) {
  if (a.size() != b.size() || a.empty() || a[0] != b[0]) return Entries::kTwo;
  std::vector<std::string> dir(1, a[0]), names;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      if (!sys::ListNames(dir, &names)) return Entries::kUnknown;
      std::string x = AsListed(names, a[i]), y = AsListed(names, b[i]);
      if (x.empty() || y.empty()) return Entries::kUnknown;
      if (x != y) return Entries::kTwo;
    }
    dir.push_back(a[i]);
  }
  return Entries::kOne;
}

}  // namespace

bool OutputFile::Is(const FileId &id, const std::string &name) const {
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  if (facts.identified && facts.id == id) return true;
  // A file system that ignores case may number each spelling of a name as
  // a file of its own, a folder's too (exFAT, and FAT through FUSE): there
  // an identity proves two names one file, never two. The two paths decide,
  // component by component; what cannot be told counts as one file, which
  // is never replaced.
  std::vector<std::string> mine, theirs;
  if (!sys::Resolve(s_->name, &mine) || !sys::Resolve(name, &theirs)) return true;
  return CompareEntries(mine, theirs) != Entries::kTwo;
}

// A limit on the size of the files the process writes (which applies to
// regular files alone) is checked before anything is made or written, so
// that it stops the run before the first change rather than part of the
// way.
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
  return s_->memory ? sys::StreamOf(*s_->memory) : nullptr;
}

bool OutputFile::Commit() {
  State &s = *s_;
  bool ok = s.memory && s.Write();
  s.Abandon();
  return ok;
}

// Writes the new contents to their file and puts it in place.
bool OutputFile::State::Write() {
  // Exactly the bytes promised, or nothing: a caller that wrote more or
  // less gets no file, and the old one stays as it was.
  std::string_view bytes;
  if (!sys::Contents(*memory, &bytes) || bytes.size() != size) return false;
  if (!WriteFile(bytes)) return false;
  switch (PutInPlace()) {
    case sys::Result::kDone: break;
    case sys::Result::kRefused:
      // An unnamed file that the system will not name: the contents go
      // under a temporary name instead, as where there are no unnamed files.
      if (!unnamed) return false;
      unnamed = false;
      written.reset();
      if (MakeTemporary(*place, sys::Access::kAsNew, &written) !=
              sys::Created::kDone ||
          !WriteFile(bytes) || PutInPlace() != sys::Result::kDone)
        return false;
      break;
    case sys::Result::kFailed: return false;
  }
  // The new name on the disk too: until the directory is flushed, a power
  // cut may bring back the old file, or no file. This cannot be undone: a
  // failure here leaves the new file in place, and says so.
  return way == Way::kRewrite || way == Way::kStream || sys::FlushDirectory(*place);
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
  if (way != Way::kStream) ok = Hold() && ok;
  // Closed before the rename: a file system may report a failed write only
  // when the file is closed.
  return sys::Close(*written) && ok;
}

bool OutputFile::State::Hold() {
  if (!hold) hold.reset(new sys::InterruptHold);
  return hold->held();
}

bool OutputFile::State::Attach(sys::FilePtr file, Way how) {
  way = how;
  written = std::move(file);
  memory = sys::OpenMemory();
  return memory != nullptr;
}

bool OutputFile::State::OpenNew() {
  if (!sys::WithinSizeLimit(size)) return false;
  place = sys::PlaceOfName(name);
  if (!place) return false;
  // Unnamed until it is whole and on the disk, where the system can: then
  // nothing, not even SIGKILL or a power cut, leaves a part of it.
  sys::FilePtr temp;
  switch (sys::CreateUnnamed(*place, &temp)) {
    case sys::Created::kDone:
      unnamed = true;
      return Attach(std::move(temp), Way::kNew);
    case sys::Created::kRefused: break;
    case sys::Created::kFailed: return false;
  }
  return MakeTemporary(*place, sys::Access::kAsNew, &temp) == sys::Created::kDone &&
         Attach(std::move(temp), Way::kNew);
}

bool OutputFile::State::OpenThroughLink() {
  // Interrupts wait until the placeholder made below has been replaced or
  // removed again, so that none leaves it behind.
  if (!sys::WithinSizeLimit(size) || !Hold()) return false;
  // A creating open lets the system follow the link under its own rules.
  // What it reaches must be a file this run can have made: empty, this
  // user's, with no other name; anything else appeared unasked (another
  // user's empty file, which anyone may write, among them) and stays as it
  // is.
  sys::FilePtr file = sys::OpenCreating(name);
  if (!file) return false;
  sys::Facts facts = sys::FactsOf(*file);
  if (!facts.regular || facts.size != 0 || facts.links != 1 || !facts.mine)
    return false;
  placeholder = std::move(file);
  // The new contents go beside it and replace it whole, so that the name
  // never leads to a part of them; should anything fail, the placeholder
  // goes again (Abandon), also where its directory could not be opened.
  sys::Result located = sys::Locate(*placeholder, name, &place);
  if (located != sys::Result::kDone) {
    if (place) sys::Own(*place, *placeholder);
    return false;
  }
  sys::FilePtr temp;
  bool made = MakeTemporary(*place, sys::Access::kAsNew, &temp) == sys::Created::kDone;
  // A new file made beside it has every attribute that one made by this
  // run would have (a default ACL, a security label): one more is another
  // program's doing, and the file not this run's, which stays as it is.
  sys::Result beside = made ? sys::AttributesBeside(*placeholder, *temp) : sys::Result::kFailed;
  if (beside == sys::Result::kRefused) return false;
  sys::Own(*place, *placeholder);
  return beside == sys::Result::kDone && sys::StillThere(*place, *placeholder) &&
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
  // Opened for writing through the name, as a plain write would open it but
  // without truncating, so that the system decides whether this user may
  // write the file; and only the file this open reached is replaced. The
  // open never creates: a file gone since leaves nothing behind.
  sys::FilePtr file = sys::OpenForWriting(name, *held);
  if (!file || !sys::Same(*file, *held)) return false;
  // A device or a FIFO stays interruptible: writing to it may wait for ever.
  if (!sys::FactsOf(*file).regular) return Attach(std::move(file), Way::kStream);
  if (!sys::WithinSizeLimit(size)) return false;
  sys::FilePtr temp;
  switch (ReadyReplacement(*file, &temp)) {
    case Choice::kRename: return Attach(std::move(temp), Way::kReplace);
    case Choice::kInPlace: break;
    case Choice::kFail: return false;
  }
  // Room for the whole file first, where the file system can promise it, so
  // that a full disk stops the run before the old contents are touched.
  // Interrupts wait from before the first write until the file is whole.
  switch (sys::Reserve(*file, size)) {
    case sys::Result::kDone: break;
    // Where nothing can be reserved, the blocks are counted instead: this
    // can race with another writer, but a disk already full is met here.
    case sys::Result::kRefused:
      if (!sys::HasRoom(*file, size)) return false;
      break;
    case sys::Result::kFailed: return false;
  }
  // A longer old file must be cut after the write: one that cannot be (FAT
  // through FUSE refuses every change of length) is known now, by a cut to
  // its own length, before anything is written.
  std::uint64_t old_size = sys::FactsOf(*file).size;
  if (old_size > size && !sys::CutAt(*file, old_size)) return false;
  return Hold() && Attach(std::move(file), Way::kRewrite);
}

// Readies in *temp a new file that can take the place of `old` with its
// identity, or says why it cannot: where a rename cannot keep what the old
// file is, it is rewritten in place, as an editor does.
OutputFile::State::Choice OutputFile::State::ReadyReplacement(
    const sys::File &old, sys::FilePtr *temp) {
  // Every other name of the file must see the new contents; a file mounted
  // over its name cannot be renamed over.
  sys::Facts facts = sys::FactsOf(old);
  if (facts.links != 1 || facts.mount_root) return Choice::kInPlace;
  switch (sys::Locate(old, name, &place)) {
    case sys::Result::kDone: break;
    case sys::Result::kRefused: place.reset(); return Choice::kInPlace;
    case sys::Result::kFailed: return Choice::kFail;
  }
  // The file is replaced where it lives, and only while its name there
  // still leads to it.
  if (!sys::StillThere(*place, *held)) return Choice::kFail;
  switch (MakeTemporary(*place, sys::Access::kPrivate, temp)) {
    case sys::Created::kDone: break;
    case sys::Created::kRefused: place.reset(); return Choice::kInPlace;
    case sys::Created::kFailed: return Choice::kFail;
  }
  sys::Result identity = sys::TakeIdentity(*place, **temp, old);
  if (identity == sys::Result::kDone) return Choice::kRename;
  temp->reset();  // closed before it is removed, as Windows needs
  UndoHeld(*place);
  place.reset();
  return identity == sys::Result::kRefused ? Choice::kInPlace : Choice::kFail;
}

// What writing took from the file's identity goes back before it is flushed
// and renamed. A file rewritten in place keeps what the system leaves it
// where this user may not give the rest back (another user's set-user-ID
// file loses the bit), as for any write by this user; a new file must have
// all that TakeIdentity gave it.
bool OutputFile::State::KeepIdentity() {
  switch (sys::KeepIdentity(*written)) {
    case sys::Result::kDone: return true;
    case sys::Result::kRefused: return way == Way::kRewrite;
    case sys::Result::kFailed: break;
  }
  return false;
}

sys::Result OutputFile::State::PutInPlace() {
  switch (way) {
    case Way::kNew:
      // The name was free when looked at; a file that has appeared since is
      // not replaced unasked.
      return sys::PutInPlace(*place, sys::Rename::kNoReplace, nullptr);
    case Way::kThroughLink:
      if (!sys::StillThere(*place, *placeholder)) return sys::Result::kFailed;
      return sys::PutInPlace(*place, sys::Rename::kOver, placeholder.get());
    case Way::kReplace:
      if (!sys::StillThere(*place, *held)) return sys::Result::kFailed;
      return sys::PutInPlace(*place, sys::Rename::kOver, held.get());
    case Way::kRewrite:
    case Way::kStream: return sys::Result::kDone;
  }
  return sys::Result::kFailed;
}

void OutputFile::State::Abandon() {
  // What this run made goes with interrupts held, so that none cuts that
  // short; one that came while they were held takes effect at the end, with
  // nothing left behind.
  memory.reset();  // the caller's stream: no file of its own
  if (place) Hold();
  written.reset();  // closed before its temporary is removed, as Windows needs
  if (place) sys::Undo(*place);
  place.reset();
  placeholder.reset();
  held.reset();
  hold.reset();
}
