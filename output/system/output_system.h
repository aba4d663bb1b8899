// What the output file's rules ask of the system: small operations, one
// implementation per system (output_system-posix.cc, output_system-win32.cc).
// Each makes one change through the system, or reports facts, and says how
// it ended; it keeps nothing of the rules' and decides nothing for them, so
// that a second implementation over a file system in memory (the tests'
// fake) stands in for it and every decision a test sees is the real one.
// Where a system has two ways of doing one thing (linking a file without a
// name by its descriptor, else through /proc/self/fd; learning where an
// open file lives from the kernel, else by following the links of its
// name), the operation tries them itself: that is the system's one way of
// doing that thing. Names are UTF-8.
//
// A File is a file as the system holds it: open, where the system can hold
// it, or what it was seen to be. A Place is a folder where files are put in
// place: held open where the system can, so that a rename reaches the
// folder that was checked. The names in it are the rules': the name the new
// file is to have, the names of the run's own beside it.
//
// Every operation ends with a Result; a look at a name says what it found
// (Found). What an operation reports goes to a record of the caller's.
#ifndef CCDMORPH_OUTPUT_SYSTEM_H
#define CCDMORPH_OUTPUT_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_id.h"

namespace output_system {

struct File;
struct Place;

// Closes what the system holds for it. Releasing a place removes nothing.
void Release(File *file);
void Release(Place *place);

struct Releaser {
  void operator()(File *file) const { Release(file); }
  void operator()(Place *place) const { Release(place); }
};
using FilePtr = std::unique_ptr<File, Releaser>;
using PlacePtr = std::unique_ptr<Place, Releaser>;

// How an operation ended.
enum class Result {
  kDone,
  kUnsupported,  // the system or this file system has no such thing
  kRefused,      // not for this user: permissions, a read-only medium
  kTaken,        // the name is taken: a file, or anything else, is there
  kFailed,       // anything else: an I/O error, a file gone or changed
};

// ---- Looking at names

// What a look at a name found.
enum class Found {
  kNothing,  // no such file: the name is free
  kFile,     // a file (or a directory, a device, a FIFO), in *file
  kLink,     // a symbolic link, where links are not followed
  kUnknown,  // any other failure: a link the system will not follow, a
             // loop, an I/O error
};

enum class Links {
  kFollowed,     // as opening the name would follow them, under the
                 // system's own rules on links
  kNotFollowed,  // the name itself
};

// Looks at `name`: in `place`'s folder, or, where `place` is null, as the
// program names it (from the current directory). From the program the file
// found is held where the system can hold it (so that its numbers stay its
// own while *file lives); in a place it is only seen.
Found Look(const Place *place, const std::string &name, Links links, FilePtr *file);

// A time as the system keeps it on a file, compared only for equality.
struct Time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const Time &) const = default;
};

// Whether a file is mounted over its name (a bind mount), which no rename
// can replace.
enum class Mounted { kNo, kYes, kUnknown };

// What the system says of a file, as it was when it was looked at, opened,
// created or refreshed.
struct Facts {
  FileId id;
  bool identified = false;  // `id` names the file: not so for a Windows device
  // `id` names this file alone, whatever becomes of it: it is held open,
  // or the file system never gives a file's numbers to another (NTFS's
  // sequence numbers). Else they may pass to a file made after this one
  // is deleted, which was born, or at least changed, later.
  bool numbers_kept = false;
  Time changed, born;       // born: zero where the system keeps no birth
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
  Mounted mounted = Mounted::kUnknown;  // learnt by Open, of a regular file
  // Windows: the read-only attribute; the attributes that a user sets and
  // those of how the file is stored (`flags`); its owner, group and access
  // list as a whole (`access`), which a new file takes from the user and
  // the folder; `access_known` false where they could not be read. False,
  // 0 and empty elsewhere.
  bool read_only = false;
  std::uint32_t flags = 0;
  std::string access;
  bool access_known = true;
};
Facts FactsOf(const File &file);
// Learns the open file's facts again, after a change.
Result Refresh(File &file);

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
// where `mount_known`, tells that mount from the others. Where its mount's
// root lies (`mount`, `root`) is learnt only where asked (kWhereRootLies):
// reading the system's table of mounts costs more than the rest together,
// and two paths through one mount need it not.
enum class Mounts { kWhich, kWhereRootLies };
struct Resolved {
  std::vector<std::string> path;
  std::size_t mount = 1;
  bool root_known = false;
  std::vector<std::string> root;
  bool mount_known = false;
  std::uint64_t mount_id = 0;
};
// kFailed where the path cannot be told.
Result Resolve(const std::string &name, Mounts mounts, Resolved *resolved);
// The names in the listing of the directory `path` (components, as in
// Resolved::path), spelt as the directory spells them. kFailed where it
// cannot be read.
Result ListNames(const std::vector<std::string> &path, std::vector<std::string> *names);

// The extended attributes of a file that this user may see, by name: user
// attributes, POSIX ACLs, security labels and capabilities; on Windows its
// alternate data streams, which a rename over it would lose. kUnsupported
// (and none) where the file system or the system has none; kRefused where
// one may not be read.
using Attributes = std::map<std::string, std::string>;
Result AttributesOf(const File &file, Attributes *attributes);

// Linux's protection of files in folders that others may write and that
// have the sticky bit: the kernel refuses a creating open of another
// user's regular file (fs.protected_regular) or FIFO (fs.protected_fifos)
// there, at level 1 where anyone may write the folder, at level 2 also
// where its group may. kUnsupported: the system has no such protection;
// kDone: it has one, at `level` where `readable`, while the kernel's
// setting cannot be read where /proc is not mounted (`readable` false);
// kFailed: the setting cannot be read.
enum class Kind { kRegular, kFifo };
struct Protection {
  bool readable = false;
  int level = 0;
};
Result ProtectionOf(Kind kind, Protection *protection);

// The largest file that the process may write (RLIMIT_FSIZE, the limit
// that applies: the soft one); UINT64_MAX where there is none.
Result SizeLimit(std::uint64_t *limit);

// The room on the file's file system as it reports it now: the bytes that
// any user may still take (not those kept back for root, which a file
// system may count with others that no write may take), the bytes the
// file's blocks hold, and the size of a block. kFailed where it cannot say.
struct Room {
  std::uint64_t free = 0, held = 0, block = 1;
};
Result RoomOf(const File &file, Room *room);

// What this system can tell, whatever the file system: said once, so that
// a rule that needs it asks here, rather than an operation refusing.
struct Capabilities {
  bool owners = true;  // it says whose a file is (Facts::mine)
};
Capabilities CapabilitiesOf();

// ---- Opening, and where a file is put in place

enum class Opening {
  // The file that `name` leads to, as it stands: neither truncated nor
  // created, so that a file gone since is never made anew. The system's
  // rules for writing it through this name decide (permissions, read-only
  // media, protected links), but the protection of a creating open is the
  // rules' to apply.
  kExisting,
  // A creating open, neither exclusive nor truncating, so that the system
  // follows a link to nothing under its own rules and creates the file it
  // names. It never waits: a FIFO found there without a reader is refused,
  // one with a reader is opened (and is no regular file). kUnsupported
  // where the system offers no such open through a link.
  kCreating,
};
// Opens `name` for writing. A regular file opened learns whether it is
// mounted over its name (Facts::mounted).
Result Open(const std::string &name, Opening opening, FilePtr *file);

// The place where a file called `name` is put: the folder its path names
// and its last component, as written, as *target. Or, given `lives` (an open
// file that opening `name` reached), the folder where it lives and the name
// it has there: where the system cannot say, `name` is followed to it.
// kFailed where the name has no last component or no such folder can be
// opened, kRefused where it may not be; where the file's path is known but
// its folder cannot be opened, *place is still set, to a place known by its
// path only, good for looking and removing, never for creating.
Result PlaceOf(const std::string &name, const File *lives, PlacePtr *place,
               std::string *target);
// What the interrupt handler is given to remove a file in the place's
// folder (interrupts.h): a descriptor of the folder on POSIX systems; -1
// where the system removes such a file itself (Windows).
int FolderHandle(const Place &place);
// The path of `name` in the place's folder, for the user to find it there:
// beside the output's name as the caller gave it, or absolute.
std::string PathOf(const Place &place, const std::string &name);
// The longest name that the place's file system takes, in bytes.
Result LongestName(const Place &place, std::size_t *bytes);
// A number that keeps the names two runs draw apart: from the clock and the
// process.
std::uint64_t NameSeed();

// ---- Names in a place

// How a new file starts out.
enum class Access {
  kAsNew,    // as a plain create makes a new file (the umask applies)
  kPrivate,  // this user's alone from its creation, until it takes an old
             // file's identity
};
// Creates a new file called `name` in the place, open for writing, never
// over anything there (kTaken). kRefused: this user may not create files
// there.
Result Create(Place &place, const std::string &name, Access access, FilePtr *file);
// Creates a new file in the place that has no name at all until
// LinkUnnamed gives it one (Linux's O_TMPFILE), so that nothing is left of
// it however the run ends before then. kUnsupported where the system or
// the file system has no such files; kRefused where this user may not
// create files there. As a plain create makes a new file (the umask
// applies).
Result CreateUnnamed(Place &place, FilePtr *file);

// How a rename treats the name it renames to.
enum class How {
  kReplacing,     // a plain rename, over a file there (kUnsupported where
                  // the file system will not replace one by a rename)
  kNotReplacing,  // never over a file (kUnsupported where the system cannot
                  // promise it; kTaken where the name is taken)
  kExchanging,    // the two names exchanged at once (kUnsupported where the
                  // system cannot)
};
// Renames `from` in the place to `to`.
Result Rename(Place &place, const std::string &from, const std::string &to, How how);
// Gives the file called `from` the name `to` as well, never over anything
// (kTaken). kUnsupported where the file system has no hard links.
Result Link(Place &place, const std::string &from, const std::string &to);
// Gives the unnamed file the name `to`, never over anything (kTaken).
// kUnsupported where the system will not.
Result LinkUnnamed(Place &place, const std::string &to);
// Removes `name` from the place.
Result Remove(Place &place, const std::string &name);
// Waits until the names in the place's folder are on the disk, so that a
// rename or a new name survives a power cut. kUnsupported where the file
// system cannot flush a folder (EINVAL).
Result FlushFolder(const Place &place);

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

// ---- Room and writing

// Reserves room for `size` bytes in `file` without changing its contents.
// kUnsupported: the file system cannot promise room; kFailed: there is no
// room, or another failure.
Result Reserve(File &file, std::uint64_t size);
// Writes all of `bytes` to the open `file` from its start (a device or a
// FIFO: as it takes them), in as few calls as the system allows: one for a
// file on a disk. kFailed on any failure, some bytes perhaps written.
Result WriteAll(File &file, std::string_view bytes);
// Cuts the file to `size` bytes.
Result CutAt(File &file, std::uint64_t size);
// Waits until the file's contents are on the disk.
Result FlushToDisk(File &file);
// Closes the open `file`, saying whether the system reported a failure
// (some file systems report a failed write only then). What is known of
// it stays.
Result Close(File &file);

}  // namespace output_system

#endif
