/*
 * Keeps the interrupt record in step with what a drawn name holds. Create records each name before
 * trying it and draws again only while names are taken; the later moves change state and record
 * together.
 */
#include "temporary.h"

#include "interrupts.h"
#include "temporary_name.h"

namespace sys = output_system;

sys::Result Temporary::Create(sys::Place &place, sys::Access access, sys::FilePtr *file) {
  if (state_ != State::kNone) return sys::Result::kFailed;
  place_ = &place;
  TemporaryNames names(NewFilePrefix(), sys::NameSeed());
  for (std::string name; names.Next(&name);) {
    name_ = name;
    if (!Record()) return sys::Result::kFailed;
    sys::Result made = sys::Create(place, name_, access, file);
    if (made == sys::Result::kDone) {
      state_ = State::kMade;
      interrupts::Arm(this);
      return made;
    }
    // No file was made under this name, so its record goes before another is drawn.
    Forget();
    name_.clear();
    if (made != sys::Result::kTaken) return made;
  }
  return sys::Result::kFailed;
}

void Temporary::Gone() {
  Forget();
  state_ = State::kNone;
  name_.clear();
}

void Temporary::Exchanged() {
  if (state_ == State::kMade) {
    Forget();
    state_ = State::kOut;
  } else if (state_ == State::kOut) {
    // Back to the run's own file: recorded again, and armed. Where the
    // record cannot be made, an interrupt leaves it, as a crash would.
    state_ = State::kMade;
    if (Record()) interrupts::Arm(this);
  }
}

// Unlike Gone, this keeps name_, so name() still answers afterwards.
void Temporary::Left() {
  Forget();
  state_ = State::kNone;
}

bool Temporary::Record() {
  recorded_ = interrupts::Record(this, sys::FolderHandle(*place_), name_);
  return recorded_;
}

void Temporary::Forget() {
  // Already false after an exchange out, so a later Gone or Left skips this call.
  if (recorded_) interrupts::Forget(this);
  recorded_ = false;
}
