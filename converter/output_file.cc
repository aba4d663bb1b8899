// The rules for writing the output file, the same on every system; what the
// system does for them is in output_system.h.
#include "output_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "output_system.h"
#include "temporary_name.h"

namespace sys = output_system;

namespace {

// Creates a temporary file beside the place's file under a name no one
// uses. The name need not be secret: the system never opens a file that is
// already there, and another name is drawn.
sys::Created CreateTemporary(sys::Place &place, sys::Access access,
                             sys::FilePtr *file) {
  std::uint64_t seed = sys::TemporarySeed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    sys::Created created =
        sys::CreateTemporary(place, TemporaryName(&seed), access, file);
    if (created != sys::Created::kTaken) return created;
  }
  return sys::Created::kFailed;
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
  sys::Found found = sys::Found::kNothing;
  sys::FilePtr held;         // what Look() found, held from then on
  sys::PlacePtr place;       // where a temporary is renamed into place
  sys::FilePtr placeholder;  // the empty file made through a link, until
                             // the new contents replace it
  std::FILE *stream = nullptr;
  Way way = Way::kNew;

  bool Attach(sys::FilePtr file, Way how);
  bool OpenNew();
  bool OpenThroughLink();
  bool OpenExisting(std::uint64_t size);
  enum class Choice { kRename, kInPlace, kFail };
  Choice ReadyReplacement(const sys::File &old, sys::FilePtr *temp);
  bool PutInPlace();
  void Abandon();
};

OutputFile::OutputFile(std::string name) : s_(new State) {
  s_->name = std::move(name);
}

OutputFile::~OutputFile() { s_->Abandon(); }

bool OutputFile::Look() {
  s_->found = sys::Look(s_->name, &s_->held);
  return s_->found != sys::Found::kUnknown;
}

bool OutputFile::exists() const { return s_->found == sys::Found::kFile; }

bool OutputFile::Is(const FileId &id) const {
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  return facts.identified && facts.id == id;
}

bool OutputFile::Open(std::uint64_t size) {
  switch (s_->found) {
    case sys::Found::kFile: return s_->OpenExisting(size);
    case sys::Found::kLinkToNothing: return s_->OpenThroughLink();
    case sys::Found::kNothing: return s_->OpenNew();
    case sys::Found::kUnknown: break;
  }
  return false;
}

std::FILE *OutputFile::stream() const { return s_->stream; }

bool OutputFile::Commit() {
  State &s = *s_;
  if (!s.stream) return false;
  bool ok = std::fflush(s.stream) == 0 && !std::ferror(s.stream);
  // What is left of a longer old file goes.
  if (ok && s.way == State::Way::kRewrite) ok = sys::CutAtEnd(s.stream);
  // The new contents reach the disk before the rename makes them the file's,
  // so that a crash leaves the old file or the new one, never an empty one.
  if (ok && s.way == State::Way::kReplace) ok = sys::FlushToDisk(s.stream);
  // Closed before the rename: a file system may report a failed write only
  // when the file is closed.
  ok = std::fclose(s.stream) == 0 && ok;
  s.stream = nullptr;
  ok = ok && s.PutInPlace();
  s.Abandon();
  return ok;
}

bool OutputFile::State::Attach(sys::FilePtr file, Way how) {
  way = how;
  stream = sys::OpenStream(std::move(file));
  return stream != nullptr;
}

bool OutputFile::State::OpenNew() {
  place = sys::PlaceOfName(name);
  sys::FilePtr temp;
  return place && CreateTemporary(*place, sys::Access::kAsNew, &temp) ==
                      sys::Created::kDone &&
         Attach(std::move(temp), Way::kNew);
}

bool OutputFile::State::OpenThroughLink() {
  // A creating open lets the system follow the link under its own rules.
  // What it reaches must be empty: the file it has just made, or an empty
  // file; anything else appeared unasked and stays as it is.
  sys::FilePtr file = sys::OpenForWriting(name);
  if (!file) return false;
  sys::Facts facts = sys::FactsOf(*file);
  if (!facts.regular || facts.size != 0) return false;
  placeholder = std::move(file);
  // The new contents go beside it and replace it whole, so that the name
  // never leads to a part of them; should anything fail, the placeholder
  // goes again (Abandon).
  sys::FilePtr temp;
  return sys::Locate(*placeholder, name, &place) == sys::Result::kDone &&
         sys::StillThere(*place, *placeholder) &&
         CreateTemporary(*place, sys::Access::kAsNew, &temp) ==
             sys::Created::kDone &&
         Attach(std::move(temp), Way::kThroughLink);
}

bool OutputFile::State::OpenExisting(std::uint64_t size) {
  // The name is looked at again: it must still lead to the file found, or
  // to nothing, which makes it a free name again (the file went while the
  // question waited). Only so can the creating open below never make an
  // empty file where the old one was.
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
  // write the file; and only the file this open reached is replaced.
  sys::FilePtr file = sys::OpenForWriting(name);
  if (!file || !sys::Same(*file, *held)) return false;
  if (!sys::FactsOf(*file).regular) return Attach(std::move(file), Way::kStream);
  sys::FilePtr temp;
  switch (ReadyReplacement(*file, &temp)) {
    case Choice::kRename: return Attach(std::move(temp), Way::kReplace);
    case Choice::kInPlace: break;
    case Choice::kFail: return false;
  }
  // Room for the whole file first, where the file system can promise it, so
  // that a full disk stops the run before the old contents are touched.
  return sys::Reserve(*file, size) && Attach(std::move(file), Way::kRewrite);
}

// Readies in *temp a new file that can take the place of `old` with its
// identity, or says why it cannot: where a rename cannot keep what the old
// file is, it is rewritten in place, as an editor does.
OutputFile::State::Choice OutputFile::State::ReadyReplacement(
    const sys::File &old, sys::FilePtr *temp) {
  // Every other name of the file must see the new contents.
  if (sys::FactsOf(old).links != 1) return Choice::kInPlace;
  switch (sys::Locate(old, name, &place)) {
    case sys::Result::kDone: break;
    case sys::Result::kRefused: return Choice::kInPlace;
    case sys::Result::kFailed: return Choice::kFail;
  }
  // The file is replaced where it lives, and only while its name there
  // still leads to it.
  if (!sys::StillThere(*place, *held)) return Choice::kFail;
  switch (CreateTemporary(*place, sys::Access::kPrivate, temp)) {
    case sys::Created::kDone: break;
    case sys::Created::kRefused: return Choice::kInPlace;  // the directory
    case sys::Created::kTaken:
    case sys::Created::kFailed: return Choice::kFail;
  }
  sys::Result identity = sys::TakeIdentity(*place, **temp, old);
  if (identity == sys::Result::kDone) return Choice::kRename;
  temp->reset();  // closed before it is removed, as Windows needs
  sys::RemoveTemporary(*place);
  return identity == sys::Result::kRefused ? Choice::kInPlace : Choice::kFail;
}

bool OutputFile::State::PutInPlace() {
  switch (way) {
    case Way::kNew:
      // The name was free when looked at; a file that has appeared since is
      // not replaced unasked.
      return sys::PutInPlace(*place, sys::Rename::kNoReplace);
    case Way::kThroughLink:
      if (!sys::StillThere(*place, *placeholder) ||
          !sys::PutInPlace(*place, sys::Rename::kOver))
        return false;
      placeholder.reset();  // replaced: nothing to remove
      return true;
    case Way::kReplace:
      return sys::StillThere(*place, *held) &&
             sys::PutInPlace(*place, sys::Rename::kOver);
    case Way::kRewrite:
    case Way::kStream: return true;
  }
  return false;
}

void OutputFile::State::Abandon() {
  if (stream) std::fclose(stream);
  stream = nullptr;
  if (place) {
    sys::RemoveTemporary(*place);
    if (placeholder) sys::RemoveIfStill(*place, *placeholder);
  }
  placeholder.reset();
  place.reset();
  held.reset();
}
