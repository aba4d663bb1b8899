// What the output file's rules (output_file.cc) ask of the system: a small
// set of operations, one implementation per system (output_system-*.cc).
// The operations act and report; the rules decide. Names are UTF-8, as
// everywhere in the converter.
//
// A File is a file as the system holds it: open, where the system can hold
// it, or what it was seen to be. A Place is where a file is put in place:
// its directory (held open where the system can, so that a rename reaches
// the directory that was checked), its name there, and what the run has
// made there and would undo: the temporary file beside it while there is
// one, and a file the run created under the name itself. A Memory is the
// new contents, written by the caller, until they go to the file at once.
#ifndef CCDMORPH_OUTPUT_SYSTEM_H
#define CCDMORPH_OUTPUT_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_id.h"

namespace output_system {

struct File;
struct Place;

struct Memory;

// Closes what the system holds for it. Releasing a place removes nothing:
// what it would undo goes by Undo, with interrupts held.
void Release(File *file);
void Release(Place *place);
void Release(Memory *memory);

struct Releaser {
  void operator()(File *file) const { Release(file); }
  void operator()(Place *place) const { Release(place); }
  void operator()(Memory *memory) const { Release(memory); }
};
using FilePtr = std::unique_ptr<File, Releaser>;
using PlacePtr = std::unique_ptr<Place, Releaser>;
using MemoryPtr = std::unique_ptr<Memory, Releaser>;

// How an operation that the rules can work around ended.
enum class Result {
  kDone,
  kRefused,  // the system does not let this user do it this way
  kFailed,   // anything else: an I/O error, a file that changed
};

// What a name leads to.
enum class Found {
  kNothing,        // no such file: the name is free
  kFile,           // a file (or a device, a FIFO), held in *file
  kLinkToNothing,  // a symbolic link whose file does not exist
  kUnknown,        // any other failure: a link the system will not follow,
                   // a loop, an I/O error
};

// Looks at `name`, links followed as opening it would follow them (the
// system's own rules on links apply), and holds what it finds in *file.
Found Look(const std::string &name, FilePtr *file);

struct Facts {
  FileId id;
  bool identified = false;  // `id` names the file: not so for a Windows device
  bool regular = false;     // a regular file, which may be replaced whole;
                            // anything else is written in place
  std::uint64_t links = 0;  // its hard links
  std::uint64_t size = 0;
  bool mine = false;  // owned by the user the program runs as; false where
                      // the system cannot say
  bool directory = false;
  bool mount_root = false;  // a file mounted over its name (a bind mount),
                            // which no rename can replace
};
Facts FactsOf(const File &file);

// Whether `now` is `found`, a file seen or opened earlier.
bool Same(const File &now, const File &found);

// Opens for writing, as it stands (neither truncated nor created), the file
// that `name` leads to, which Look() found as `found`. The system's rules for
// writing it through this name decide (permissions, read-only media,
// protected links), and so do those it adds for a creating open of an
// existing file (Linux's protected files in shared directories), as for a
// plain open for writing; but a file gone since is never created anew. Null
// when the system refuses or fails.
FilePtr OpenForWriting(const std::string &name, const File &found);

// Opens `name` for writing by a creating open, neither exclusive nor
// truncating, so that the system follows a link to nothing under its own
// rules and creates the file it names. The open never waits: a FIFO found
// there without a reader is refused, one with a reader is opened (and is no
// regular file). Null when the system refuses or fails.
FilePtr OpenCreating(const std::string &name);

// The place of a new file called `name`: the directory its path names and
// its last component, as written. Null when the name has no last component
// or the directory cannot be opened.
PlacePtr PlaceOfName(const std::string &name);

// Learns from the open `file` where it lives: the directory and the name it
// has there. Where the system cannot say, `name`, by which it was opened,
// is followed to it. The rules check the answer with StillThere before
// they act on it. Where the file's path is known but its directory cannot
// be opened (kRefused, kFailed), *place is still set, to a place known by
// its path only: good for StillThere and Undo, never for a temporary.
Result Locate(const File &file, const std::string &name, PlacePtr *place);

// Whether the place's name itself (a link there is not followed) is `file`.
bool StillThere(const Place &place, const File &file);

// How a temporary file starts out.
enum class Access {
  kAsNew,    // as a plain create makes a new file (the umask applies)
  kPrivate,  // this user's alone, until it takes an old file's identity
};
enum class Created { kDone, kRefused, kFailed };
// Creates a temporary file beside the place's file, under a name of its
// own (temporary_name.h) that no file has: one that is already there is
// never opened, and another name is drawn. The place remembers it: from
// then on an interrupt removes it (see HoldInterrupts), until PutInPlace
// or Undo. To be called with interrupts held, so that none comes between
// its creation and that. One temporary at a time in a process: what an
// interrupt removes is one file, and a second fails (kFailed) while the
// first is there.
Created CreateTemporary(Place &place, Access access, FilePtr *file);
// Creates a new file beside the place's file that has no name at all until
// PutInPlace gives it the place's (Linux's O_TMPFILE), so that nothing is
// left of it however the run ends before then: no interrupt, crash or
// power cut finds a half-made file under any name. kRefused where the
// system or the file system has no such files; a temporary with a name
// serves then. As a plain create makes a new file (the umask applies).
Created CreateUnnamed(Place &place, FilePtr *file);

// Whether `file` has no extended attribute that `fresh`, a new file made
// beside it, lacks (kDone), has one (kRefused), or cannot be read (kFailed).
Result AttributesBeside(const File &file, const File &fresh);

// Marks the file under the place's name, which this run has made (through
// a link to nothing), as the run's own: Undo removes it while the name
// still leads to it; PutInPlace replaces it. `file` stays held until then.
void Own(Place &place, const File &file);

// Gives the new file `temp` the identity of `old` (owner, group, mode and
// whatever else the system keeps of a file beside its contents), or says
// that it cannot (kRefused) or failed. Called before anything is written,
// so that a file that cannot be replaced whole is known before any change.
Result TakeIdentity(const Place &place, File &temp, const File &old);

// After the last write to `file`: gives the file back what writing it has
// taken from its identity (Linux clears the set-user-ID and set-group-ID
// bits on a write by a user without CAP_FSETID, and a file capability on
// any write): the old file's, for a new file that took its identity, else
// the file's own. kRefused: this user may not.
Result KeepIdentity(File &file);

// Reserves room for `size` bytes in `file` without changing its contents.
// kRefused: the file system cannot promise room (no such call there);
// kFailed: there is no room, or another failure.
Result Reserve(File &file, std::uint64_t size);
// Where nothing can be reserved: whether the file system has the blocks
// that `file` needs beyond its own to hold `size` bytes, as it reports
// them now. False when it cannot say.
bool HasRoom(const File &file, std::uint64_t size);
// Whether the process may write a file of `size` bytes: a limit on the
// size of files it writes (RLIMIT_FSIZE) below it stops the write part of
// the way.
bool WithinSizeLimit(std::uint64_t size);

// The path that `name` leads to, as its components: absolute, with ".",
// ".." and every symbolic link resolved (the last component's too) as the
// system resolves them. The first component is the root ("/", or a
// Windows volume); each other is a name in the directory before it, spelt
// as the path spells it, which a file system that ignores case may have
// matched to another spelling. False where it cannot be told.
bool Resolve(const std::string &name, std::vector<std::string> *path);
// The names in the listing of the directory `path` (components, as Resolve
// gives them), spelt as the directory spells them. False where it cannot
// be read.
bool ListNames(const std::vector<std::string> &path, std::vector<std::string> *names);

// Writes all of `bytes` to the open `file` from its start (a device or a
// FIFO: as it takes them), in as few calls as the system allows: one for a
// file on a disk. False on any failure, some bytes perhaps written.
bool WriteAll(File &file, std::string_view bytes);
// Cuts the file to `size` bytes, what is left of a longer old file.
bool CutAt(File &file, std::uint64_t size);
// Waits until the file's contents are on the disk.
bool FlushToDisk(File &file);
// Closes the open `file`, saying whether the system reported a failure
// (some file systems report a failed write only then). What is known of
// it stays.
bool Close(File &file);

// A stream that keeps in memory what is written to it: none of it reaches a
// file until the rules write it there. Null on failure.
MemoryPtr OpenMemory();
std::FILE *StreamOf(Memory &memory);
// What has been written to the memory's stream, flushed first; valid until
// the next write or the memory's release. False on a stream error.
bool Contents(Memory &memory, std::string_view *bytes);

enum class Rename {
  kOver,       // replaces `over`, the file under the place's name
  kNoReplace,  // fails if the name has come to be taken
};
// Gives the place's new file (its temporary, or the unnamed file) the
// place's name; an interrupt no longer removes it, nor Undo the file it
// replaces. kOver replaces `over` alone: where the system can exchange two
// names, it exchanges them and looks at what came out, which goes if it is
// `over` (the directory flushed first) and is exchanged back if it is not
// (kFailed, both files as they were); elsewhere the rules' look just
// before is the last. kRefused: an unnamed file that the system will not
// name; the rules write the file under a temporary name instead. To be
// called with interrupts held, as is Undo.
Result PutInPlace(Place &place, Rename how, const File *over);
// Waits until the names in the place's directory are on the disk, so that
// a rename or a new name survives a power cut. True where the file system
// cannot flush a directory (EINVAL); false on a failure.
bool FlushDirectory(const Place &place);
// Removes what the place holds of this run and has not put in place: its
// temporary file, and the file under its name that the run made (Own), if
// the name still leads to it.
void Undo(Place &place);

// Interrupts: on POSIX systems every asynchronous signal whose default
// action ends the process, as far as the system has it: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
// SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time signals
// a program may catch (one ignored when the program started stays ignored); Ctrl-C,
// Ctrl-Break and the console closing on Windows. Whatever ends the run, a
// temporary file goes with it: on POSIX systems a handler of those signals
// removes it and ends the run by the same signal; on Windows the system
// deletes it when it is closed, which it is however the process ends,
// until PutInPlace keeps it, and the console's handler ends the run with
// STATUS_CONTROL_C_EXIT.
//
// What no handler can act on is left as it falls: SIGKILL and SIGSTOP,
// which no program can catch, and the signals of a fault in the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, and SIGABRT,
// which abort() raises), after which
// it may do nothing more. Then a temporary file may stay (named
// .ccdmorph-*), and a rewrite in place be cut short in its one write.
//
// Holds interrupts until as many ReleaseInterrupts: one that comes
// meanwhile takes effect then, and ends the run as it would have. False
// when they cannot be held. The rules hold them through InterruptHold.
bool HoldInterrupts();
void ReleaseInterrupts();

// Interrupts held for the life of the object, where they could be held.
class InterruptHold {
 public:
  InterruptHold() : held_(HoldInterrupts()) {}
  InterruptHold(const InterruptHold &) = delete;
  InterruptHold &operator=(const InterruptHold &) = delete;
  ~InterruptHold() {
    if (held_) ReleaseInterrupts();
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace output_system

#endif
