// The output file's rules: the state of one output file from Look() to its
// end, shared by the files that carry the rules out (output_file.cc, which
// lists them, same_file.cc, identity.cc, put_in_place.cc). Nothing here
// calls the system but through output_system.h, and interrupts.h.
#ifndef CCDMORPH_RULES_H
#define CCDMORPH_RULES_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "interrupts.h"
#include "output_file.h"
#include "output_system.h"
#include "temporary.h"

namespace rules {

namespace sys = output_system;
using sys::Result;

// What a name leads to, as opening it would follow links.
enum class Target {
  kNothing,        // no such file: the name is free
  kFile,           // a file (or a device, a FIFO), held
  kLinkToNothing,  // a symbolic link whose file does not exist
  kUnknown,        // any other failure: a link the system will not follow,
                   // a loop, an I/O error
};
// Looks at `name` as opening it would, and holds what it finds in *file.
// The name itself first, and through a link only if it is one, so that a
// link whose file does not exist is known for one.
Target LookThrough(const std::string &name, sys::FilePtr *file);

// Since a file was seen, what the run did to it.
enum class Since {
  kUntouched,
  kRenamed,  // the run renamed it, which changed its change time
};
// Whether `now` is the file `then`, looked at earlier: the same numbers,
// and, where those may have passed to a file made since (`then` was seen,
// not held), the same birth and, unless the run renamed it, the same last
// change.
bool SameFile(const sys::Facts &now, const sys::Facts &then, Since since);
// Whether `name` itself in the place (a link there is not followed) leads
// to `file`.
bool Holds(const sys::Place &place, const std::string &name, const sys::File &file,
           Since since);

// What a file that took `old`'s place must keep of it, or a file
// rewritten in place of its own, beyond its contents: what writing takes
// away is given back from here after the last write.
struct Identity {
  unsigned mode = 0;
  sys::Attributes attributes;
};
// Whether a file's attributes were read: a file system without them has
// none to read.
bool AttributesRead(Result attributes);
// Gives the new file `temp` the identity of `old` (see identity.cc).
Result TakeIdentity(sys::File &temp, const sys::File &old, const sys::Attributes &attributes);

// What Linux's protection of files in sticky folders would make of a
// creating open of the file found.
enum class Protected { kAllowed, kRefused, kUnknown };
Protected ProtectionOf(const sys::File &found, const std::string &name);

// Whether the file system can hold `size` bytes beyond what `file` has.
bool HasRoom(const sys::File &file, std::uint64_t size);

}  // namespace rules

struct OutputFile::State {
  // How the new contents reach the name: the ways, one chosen by Open().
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
  rules::Target found = rules::Target::kNothing;
  rules::sys::FilePtr held;         // what Look() found, held from then on
  rules::sys::PlacePtr place;       // where a temporary is renamed into place
  std::string target;               // the name there that the new file takes
  rules::sys::FilePtr placeholder;  // the empty file made through a link,
                                    // until the new contents replace it
  rules::sys::FilePtr written;      // the file the new contents go to
  Way way = Way::kNew;
  bool unnamed = false;    // `written` has no name until it is linked in
  Temporary temp;          // the run's own file beside the target
  bool owned = false;      // the target holds the placeholder, the run's own
  std::string aside;       // the name that holds what was under the target
                           // while it is set aside
  Kept kept;               // what a failed Commit() left beside the output
  rules::Identity identity;  // what the written file must keep
  std::unique_ptr<interrupts::Deferred> deferred;  // until Abandon

  bool Defer();
  bool WithinSizeLimit() const;
  bool Attach(rules::sys::FilePtr file, Way how);
  rules::Result MakeTemporary(rules::sys::Access access, rules::sys::FilePtr *file);
  void RemoveTemporary();
  bool OpenNew();
  bool OpenThroughLink();
  bool OpenExisting();
  enum class Choice { kRename, kInPlace, kFail };
  Choice ReadyReplacement(rules::sys::File &old, rules::sys::FilePtr *temp);
  bool Write(std::string_view bytes);
  bool WriteFile(std::string_view bytes);
  bool KeepIdentity();
  rules::Result PutInPlace();
  rules::Result NameNew();
  rules::Result Replace(const rules::sys::File &over);
  rules::Result AfterExchange(const rules::sys::File &over);
  rules::Result ReplaceAside(const rules::sys::File &over);
  enum class Aside { kNeverOver, kOrPlain };
  rules::Result SetAside(const std::string &from, Aside how);
  rules::Result RenameToFree(const std::string &from, const std::string &to);
  rules::Result Leave();
  bool Flushed();
  void Abandon();
};

#endif
