// What the output file's rules (output_file.cc) ask of the system: small
// operations, one implementation per system (output_system-*.cc). Each
// makes one change through the system, or reports facts, and says how it
// ended; every "if that happened, then" is the rules'. Where a system has
// two ways of doing one thing (linking a file without a name by its
// descriptor, else through /proc/self/fd; learning where an open file lives
// from the kernel, else by following the links of its name), the operation
// tries them itself. Names are UTF-8.
//
// A File is a file as the system holds it: open, where the system can hold
// it, or what it was seen to be. A Place is where a file is put in place:
// its directory (held open where the system can, so that a rename reaches
// the directory that was checked) and three names there: the target, the
// name the new file is to have; the temporary, under which the new file is
// written; and the aside, where an old file is set while the new one takes
// its name. A Memory is the new contents, written by the caller, until the
// rules write them to the file at once.
//
// Interrupts (interrupts.h) are deferred by the rules; the operations that
// create, rename or remove a temporary record and forget it there.
#ifndef CCDMORPH_OUTPUT_SYSTEM_H
#define CCDMORPH_OUTPUT_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_id.h"

namespace output_system {

struct File;
struct Place;
struct Memory;

// Closes what the system holds for it. Releasing a place removes nothing.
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

// How an operation ended.
enum class Result {
  kDone,
  kUnsupported,  // the system or this file system has no such thing
  kRefused,      // not for this user: permissions, a read-only medium
  kFailed,       // anything else: an I/O error, a name taken, a file changed
};

// ---- Looking at files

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

// What the system says of a file, as it was when it was looked at, opened,
// created or refreshed.
struct Facts {
  FileId id;
  bool identified = false;  // `id` names the file: not so for a Windows device
  bool regular = false;     // a regular file, which may be replaced whole;
                            // anything else is written in place
  bool directory = false;
  bool fifo = false;
  std::uint64_t links = 0;  // its hard links
  std::uint64_t size = 0;
  // POSIX's owner, group and permission bits (07777); 0 on Windows.
  std::uint64_t owner = 0, group = 0;
  unsigned mode = 0;
  bool mine = false;        // owned by the user the program runs as; false
                            // where the system cannot say
  bool mount_root = false;  // mounted over its name (a bind mount), which
                            // no rename can replace
  // Windows: the attributes that a user sets and those of how the file is
  // stored (`flags`), and its owner, group and access list as a whole
  // (`access`), which a new file takes from the user and the folder;
  // `access_known` false where they could not be read. 0 and empty
  // elsewhere.
  std::uint32_t flags = 0;
  std::string access;
  bool access_known = true;
};
Facts FactsOf(const File &file);
// Learns the open file's facts again, after a change.
Result Refresh(File &file);

// Whether `now` is `found`, a file seen or opened earlier.
bool Same(const File &now, const File &found);

// Where `name` leads, as the rules compare two paths: the path, as its
// components, absolute, with ".", ".." and every symbolic link resolved
// (the last component's too) as the system resolves them. The first
// component is the root ("/", or a Windows volume); each other is a name in
// the directory before it, spelt as the path spells it, which a file system
// that ignores case may have matched to another spelling. And the mount it
// is reached through, where the system says: the first `mount` components
// are its mount point; `root`, where `root_known`, is the path (components,
// "/" first) of the mounted directory inside its file system, so that
// `root` and what follows the mount point in `path` are the path from that
// file system's own root, whatever mount it was reached through; `mount_id`,
// where `mount_known`, tells that mount from the others.
struct Resolved {
  std::vector<std::string> path;
  std::size_t mount = 1;
  bool root_known = false;
  std::vector<std::string> root;
  bool mount_known = false;
  std::uint64_t mount_id = 0;
};
// False where the path cannot be told.
bool Resolve(const std::string &name, Resolved *resolved);
// The names in the listing of the directory `path` (components, as in
// Resolved::path), spelt as the directory spells them. False where it cannot
// be read.
bool ListNames(const std::vector<std::string> &path, std::vector<std::string> *names);

// The extended attributes of a file that this user may see, by name: user
// attributes, POSIX ACLs, security labels and capabilities. kUnsupported
// (and none) where the file system or the system has none; kRefused where
// one may not be read.
using Attributes = std::map<std::string, std::string>;
Result AttributesOf(const File &file, Attributes *attributes);

// Linux's protection of files in folders that others may write and that
// have the sticky bit: the kernel refuses a creating open of another
// user's regular file (fs.protected_regular) or FIFO (fs.protected_fifos)
// there, at level 1 where anyone may write the folder, at level 2 also
// where its group may.
struct Protection {
  enum class Kind {
    kNone,    // the system has no such protection
    kLevel,   // the setting, `level`
    kHidden,  // the kernel has one that cannot be read: /proc is not mounted
    kUnknown  // the setting cannot be read
  };
  Kind kind = Kind::kUnknown;
  int level = 0;
};
Protection ProtectionOf(bool fifo);

// ---- Opening

// Opens for writing, as it stands (neither truncated nor created), the file
// that `name` leads to. The system's rules for writing it through this name
// decide (permissions, read-only media, protected links), but a file gone
// since is never created anew, and the protection of a creating open is
// the rules' to apply. Null when the system refuses or fails.
FilePtr OpenForWriting(const std::string &name);

// Opens `name` for writing by a creating open, neither exclusive nor
// truncating, so that the system follows a link to nothing under its own
// rules and creates the file it names. The open never waits: a FIFO found
// there without a reader is refused, one with a reader is opened (and is no
// regular file). Null when the system refuses or fails.
FilePtr OpenCreating(const std::string &name);

// The place of a new file called `name`: the directory its path names and
// its last component, as written, as the target. Null when the name has no
// last component or the directory cannot be opened.
PlacePtr PlaceOfName(const std::string &name);

// Learns from the open `file` where it lives: the directory and the name it
// has there, as the target. Where the system cannot say, `name`, by which
// it was opened, is followed to it. Where the file's path is known but its
// directory cannot be opened (kRefused, kFailed), *place is still set, to a
// place known by its path only: good for Holds and Remove, never for a
// temporary.
Result Locate(const File &file, const std::string &name, PlacePtr *place);

// The facts of the place's directory (its owner and mode, the sticky bit
// among them).
Result FactsOfFolder(const Place &place, Facts *facts);

// ---- The names of a place

enum class Name { kTarget, kTemporary, kAside };

// Whether the place's name `which` itself (a link there is not followed)
// leads to `file`. `moved`: the run has renamed `file` since it was seen,
// which changed its change time; it is known by its numbers and its birth.
bool Holds(const Place &place, Name which, const File &file, bool moved = false);
// What is under the place's name `which` (a link there is not followed):
// kNothing, kFile (anything), or kUnknown.
Found LookAt(const Place &place, Name which);
// Whether the place's names `a` and `b` lead to one file.
bool OneFile(const Place &place, Name a, Name b);

// How a temporary file starts out.
enum class Access {
  kAsNew,    // as a plain create makes a new file (the umask applies)
  kPrivate,  // this user's alone from its creation, until it takes an old
             // file's identity
};
// Creates a new file beside the target under a temporary name of its own
// (temporary_name.h) that no file has: one already there is never opened,
// and another name is drawn. It is recorded as the process's one temporary
// (interrupts.h): an interrupt removes it while the temporary name holds
// it. To be called with interrupts deferred. kRefused: this user may not
// create files there.
Result CreateTemporary(Place &place, Access access, FilePtr *file);
// Creates a new file beside the target that has no name at all until
// LinkUnnamed gives it the target's (Linux's O_TMPFILE), so that nothing is
// left of it however the run ends before then. kUnsupported where the
// system or the file system has no such files; kRefused where this user
// may not create files there. As a plain create makes a new file (the
// umask applies).
Result CreateUnnamed(Place &place, FilePtr *file);

// How a rename treats the name it renames to.
enum class How {
  kReplacing,     // a plain rename, over a file there (kUnsupported where
                  // the file system will not replace one by a rename)
  kNotReplacing,  // never over a file (kUnsupported where the system cannot
                  // promise it; kFailed where the name is taken)
  kExchanging,    // the two names exchanged at once (kUnsupported where the
                  // system cannot)
};
// Renames the place's name `from` to its name `to`. To be called with
// interrupts deferred, as are all the changes of a place's names.
Result Rename(Place &place, Name from, Name to, How how);
// Gives the file under `from` the name `to` as well, never over a file.
// kUnsupported where the file system has no hard links.
Result Link(Place &place, Name from, Name to);
// Gives the unnamed file the target's name, never over a file. kUnsupported
// where the system will not.
Result LinkUnnamed(Place &place);
// Renames the file under the place's name `which` (the target, or the
// temporary after an exchange) to a new name of the run's own beside it,
// the aside, which says that it holds the target's old file
// (temporary_name.h), drawn afresh while one is taken: kNotReplacing
// (kUnsupported where the system cannot promise it), or kReplacing, a
// plain rename, which is never over a file only where a plain rename never
// replaces one.
Result SetAside(Place &place, Name which, How how);
// Removes the place's name `which`.
Result Remove(Place &place, Name which);
// The path of the place's name `which`, for the user to find the file
// there: beside the output's name as the caller gave it, or absolute.
std::string PathOf(const Place &place, Name which);
// Waits until the names in the place's directory are on the disk, so that
// a rename or a new name survives a power cut. kUnsupported where the file
// system cannot flush a directory (EINVAL).
Result FlushDirectory(const Place &place);

// ---- A file's identity

// Gives the file the owner and group, the POSIX permission bits, or the
// Windows flags (Facts), or an extended attribute, or takes one away.
// kUnsupported where the file system keeps no such thing; kRefused where
// this user may not.
Result SetOwner(File &file, std::uint64_t owner, std::uint64_t group);
Result SetMode(File &file, unsigned mode);
Result SetFlags(File &file, std::uint32_t flags);
Result SetAttribute(File &file, const std::string &name, const std::string &value);
Result RemoveAttribute(File &file, const std::string &name);

// ---- Room

// Reserves room for `size` bytes in `file` without changing its contents.
// kUnsupported: the file system cannot promise room; kFailed: there is no
// room, or another failure.
Result Reserve(File &file, std::uint64_t size);
// The room on the file's file system as it reports it now: the bytes that
// any user may still take (not those kept back for root, which a file
// system may count with others that no write may take), the bytes the
// file's blocks hold, and the size of a block. False where it cannot say.
struct Room {
  std::uint64_t free = 0, held = 0, block = 1;
};
bool RoomOf(const File &file, Room *room);
// The largest file that the process may write (RLIMIT_FSIZE, the limit
// that applies: the soft one); UINT64_MAX where there is none. False where
// it cannot be read.
bool SizeLimit(std::uint64_t *limit);

// ---- Writing

// Writes all of `bytes` to the open `file` from its start (a device or a
// FIFO: as it takes them), in as few calls as the system allows: one for a
// file on a disk. False on any failure, some bytes perhaps written.
bool WriteAll(File &file, std::string_view bytes);
// Cuts the file to `size` bytes.
bool CutAt(File &file, std::uint64_t size);
// Waits until the file's contents are on the disk.
bool FlushToDisk(File &file);
// Closes the open `file`, saying whether the system reported a failure
// (some file systems report a failed write only then). What is known of
// it stays.
bool Close(File &file);

// A stream whose contents no file sees until the rules write them there:
// in memory, or where the C library has no such stream (Windows), in a
// file of the user's temporary folder that is deleted when it is closed.
// Null on failure.
MemoryPtr OpenMemory();
std::FILE *MemoryStream(Memory &memory);
// What has been written to the memory's stream, flushed first; valid until
// the next write or the memory's release. False on a stream error.
bool Contents(Memory &memory, std::string_view *bytes);

}  // namespace output_system

#endif
