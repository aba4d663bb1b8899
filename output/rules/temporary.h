// The run's own file beside the output, under a name of its own
// (temporary_name.h), while the new contents are written to it: the one file
// that an interrupt removes (interrupts.h). This object alone records it
// there, arms the record and forgets it; the operations beneath know
// nothing of it. Its states, and the moves between them:
//
//   none  --Create-->         made   the name holds the run's new file, and
//                                    an interrupt removes it; recorded
//                                    before the file is made, so that no
//                                    interrupt finds it unrecorded
//   made  --Gone-->           none   renamed to the output's name, or
//                                    removed: nothing is under the name
//   made  --Exchanged-->      out    exchanged with the output's name: the
//                                    name holds what was there, no file of
//                                    the run's
//   out   --Exchanged-->      made   exchanged back
//   out   --Gone-->           none   what it held went, or was renamed
//   any   --Left-->           none   left as it is, for the user or because
//                                    it cannot be removed: the name stays
//
// Each move but Create is made just after the operation that changes what
// the name holds, with interrupts deferred, so that the handler never acts
// on a record that says otherwise than the name.
#ifndef CCDMORPH_TEMPORARY_H
#define CCDMORPH_TEMPORARY_H

#include <string>

#include "output_system.h"

class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary &) = delete;
  Temporary &operator=(const Temporary &) = delete;
  ~Temporary() { Left(); }

  // Creates a new file in `place` under a name drawn afresh while one is
  // taken (".ccdmorph-new-XXXXXX"), open in *file. To be called with
  // interrupts deferred. The place must outlive the record: Left() before
  // it is released. kFailed also where a temporary is made already or the
  // interrupt handlers cannot be set.
  output_system::Result Create(output_system::Place &place, output_system::Access access,
                               output_system::FilePtr *file);
  // Its name, while it has one (made, out, and after Left).
  const std::string &name() const { return name_; }
  // Whether the name holds the run's new file.
  bool made() const { return state_ == State::kMade; }
  // Whether the name holds what an exchange brought out of the output's.
  bool out() const { return state_ == State::kOut; }

  void Gone();
  void Exchanged();
  void Left();

 private:
  enum class State { kNone, kMade, kOut };
  bool Record();
  void Forget();

  output_system::Place *place_ = nullptr;
  std::string name_;
  State state_ = State::kNone;
  bool recorded_ = false;
};

#endif
