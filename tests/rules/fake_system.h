// A second implementation of the output file's operations (output_system.h)
// and of interrupts.h, for tests only: a small file system in memory
// (directories, files with numbers that may be given again, hard and
// symbolic links, FIFOs, modes, owners, attributes), which does what a file
// system does and no more, and a count of the operations called, so that a
// test can fail any of them with any of its results, change the world just
// before any of them, and read the whole world afterwards. The rules
// decide; the fake only stores, and keeps nothing of theirs. It holds no
// file: as on a system that cannot, a file looked at is known by its
// numbers and its times. Interrupts are a count of deferrals; the
// temporary file that an interrupt would remove is recorded as the
// system's handler records it.
#ifndef CCDMORPH_FAKE_SYSTEM_H
#define CCDMORPH_FAKE_SYSTEM_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "output_system.h"

namespace fake {

struct Node {
  enum class Kind { kFile, kDirectory, kLink, kFifo };
  Kind kind = Kind::kFile;
  std::uint64_t number = 0;  // what the system would call its inode
  std::string bytes;         // a file's contents, a link's target
  unsigned mode = 0644;
  unsigned owner = 1000, group = 1000;
  std::map<std::string, std::string> attributes;
  // Windows' owner, group and access list as a whole (Facts::access): empty
  // is what a file made by the run gets from this user and its folder;
  // `access_known` false where it cannot be read.
  std::string access;
  bool access_known = true;
  std::uint32_t flags = 0;  // Windows' attributes (Facts::flags)
  std::map<std::string, std::shared_ptr<Node>> entries;  // a directory's
  bool reader = false;      // a FIFO that a reader holds open
  bool mount_root = false;  // mounted over its name: no rename replaces it
  bool read_only = false;   // Windows' read-only attribute
  // A second spelling that the file system takes for the name, which its
  // listing does not show (FAT's 8.3 name of a long one); ignoring case.
  std::string short_name;
  bool by_run = false;      // made by the operations, not by the test
  std::uint64_t volume = 1;  // the file system it is on
  // When it was made, and last changed by a rename (World::clock): the
  // times a system keeps, which tell a file made anew under a number given
  // again from the old one.
  std::uint64_t born = 0, changed = 0;
};
using NodePtr = std::shared_ptr<Node>;

// The world the operations act on: one at a time, reset by each test.
struct World {
  NodePtr root;
  unsigned user = 1000;                         // whom the run runs as
  std::set<unsigned> user_groups = {1000};      // its groups, the first its own
  std::uint64_t next_number = 100;
  std::uint64_t clock = 1;  // the times of Node::born and Node::changed
  // What the file system and the system offer. Room for so many bytes more;
  // a limit on the size of regular files the process writes; reservations.
  std::uint64_t free_bytes = UINT64_MAX;
  std::uint64_t size_limit = UINT64_MAX;
  bool reserves = true;
  // Names matched without regard to case, each spelling numbered as a file
  // of its own (as exFAT through FUSE does).
  bool ignores_case = false;
  bool unnamed_files = true;  // files without a name until they are linked
  bool names_unnamed = true;  // and the system links them
  bool exchanges = true;      // two names exchanged at once
  bool exchange_renames = false;  // an exchange that renames over instead
                                  // (exFAT through FUSE on Debian 13)
  bool no_replace = true;     // a rename that refuses to replace
  bool hard_links = true;
  bool renames_over = true;   // a plain rename replaces a file (FUSE's FAT
                              // and exFAT on Debian 13 refuse: EEXIST)
  bool owners = true;         // owners and groups kept
  bool owners_known = true;   // the system says whose a file is
  bool modes = true;          // modes kept; else every file has `fixed_mode`
  unsigned fixed_mode = 0700;
  bool attributes = true;     // extended attributes
  // The attributes each file made by the run gets from its folder (a
  // default ACL, a security label).
  std::map<std::string, std::string> inherited;
  bool cuts = true;           // a file's length changed (fusefat refuses)
  bool folder_flushes = true;  // a folder flushed (else EINVAL)
  std::size_t name_limit = 255;  // the longest name, in bytes
  // The mounts, each a point in the tree (a directory, as its components
  // from the root, none for the root itself) with its ID and the path of
  // its root inside its file system; the root's is {1, {}, {}}. A mount of
  // the same file system at a second point is the same directory node
  // under both names (World::Make it, then put it at the second name).
  // Where the longest point that begins a path is the mount it is reached
  // through. `mount_info`: the system says where a mount's root lies (no
  // /proc/self/mountinfo: it cannot); `mount_ids`: it tells mounts apart.
  struct Mount {
    std::uint64_t id;
    std::vector<std::string> point, root;
  };
  std::vector<Mount> mounts = {{1, {}, {}}};
  bool mount_info = true, mount_ids = true;
  // The system says whether a file is mounted over its name (Linux before
  // 5.8 without a second way to learn a file's mount cannot).
  bool mounts_told = true;
  // Linux's protection of files in shared sticky folders, as the system
  // would report it.
  struct Protection {
    enum class Kind {
      kNone,    // the system has no such protection
      kLevel,   // the setting, `level`
      kHidden,  // the kernel has one that cannot be read: /proc is not mounted
      kUnknown  // the setting cannot be read
    };
    Kind kind = Kind::kNone;
    int level = 0;
  };
  Protection protection;

  // The operations called, by name ("Rename exchanging": the kind too), in
  // order.
  std::vector<std::string> calls;
  // Fails call number `fail_at` (1 for the first) with its failure number
  // `failure` (1 for the first: see FailuresOf).
  int fail_at = 0, failure = 0;
  // Fails the `nth` call of the operation named `name` (as in `calls`)
  // with its failure `failure`; each of them, `nth` 0.
  struct Failing {
    std::string name;
    int nth = 1, failure = 1;
  };
  std::vector<Failing> failing;
  // Runs just before every call, with its number: the test's eyes.
  std::function<void(World &, int)> observe;
  // Runs just before call number `change_at`.
  int change_at = 0;
  std::function<void(World &)> change;
  bool changed = false;

  // Interrupts deferred, and what the rules did while they were not although
  // they should have been: a rename, a temporary's creation or removal, a
  // write in place.
  int deferrals = 0;
  std::vector<std::string> undeferred;
  // The temporary that an interrupt would remove: its directory and name,
  // armed while one exists, and who recorded it. The directories the
  // handler may be given, by their handles (output_system::FolderHandle).
  const void *doomed_owner = nullptr;
  bool armed = false;
  NodePtr doomed_directory;
  std::string doomed_name;
  std::vector<NodePtr> folders;

  // Creates `path` (and the directories above it) as `kind`; `bytes` is a
  // file's contents or a link's target.
  NodePtr Make(const std::string &path, Node::Kind kind, std::string bytes = "");
  // What walking `path` from the root finds: the node it leads to (null:
  // nothing there), the directory of its last component and that
  // component's name, the path resolved (links followed, "." and ".."
  // gone, each component spelt as written), and whether a component was
  // matched to another spelling of its name. `follow`: the last
  // component's link followed too.
  struct Walked {
    NodePtr node, dir;
    std::string base;
    std::vector<std::string> resolved;
    bool respelt = false;
  };
  Walked Walk(const std::string &path, bool follow) const;
  // What `path` leads to, the last component's link followed or not; null
  // where nothing is there. *dir and *base: the directory of the last
  // component and its name, where that directory exists.
  NodePtr Find(const std::string &path, bool follow, NodePtr *dir = nullptr,
               std::string *base = nullptr) const;
  // Every name below the root that leads to something, with what it leads
  // to (links are names too, not followed).
  std::map<std::string, NodePtr> Names() const;
  // How many names lead to `node`.
  int LinksOf(const Node *node) const;
};

World &TheWorld();
// `name` in one case, as a file system that ignores case takes it: ASCII
// and Latin-1's letters.
std::string Folded(std::string name);
// A new world with an empty root directory owned by the run's user.
void Reset();
// How many failures the operation `name` (as in World::calls) can be given.
int FailuresOf(const std::string &name);

}  // namespace fake

#endif
