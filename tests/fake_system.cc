// The output file's operations over the file system in memory of
// fake_system.h. Each operation that can fail counts as a call: the world
// may fail it or change just before it. A file is held by its node, as
// Linux holds one by a descriptor: a file made anew under a number given
// again is another file.
#include "fake_system.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <string_view>

#include "output_system.h"
#include "temporary_name.h"

namespace fake {
namespace {

// The single world that the operations here share. Reset() gives it the root directory that Make,
// Walk and Names start from, so a test calls that first.
World world;

// "a/b/c" as its components; empty ones ("a//b", a leading "/") dropped.
std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  // The added "/" ends the last component, so the one branch below stores every part: "a/b" is
  // read as "a/b/" and gives "a" and "b". An empty path or "/" gives no parts.
  for (char c : path + "/") {
    if (c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

}  // namespace

// Folds ASCII capitals and the two-byte Latin-1 ones, and leaves all other bytes alone, so the
// length stays the same. "É", C3 89, becomes C3 A9.
std::string Folded(std::string name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char &c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Latin-1's capitals, U+00C0 to U+00DE but the sign U+00D7, are
    // C3 80 to C3 9E in UTF-8; their small letters are 0x20 further.
    unsigned char next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (static_cast<unsigned char>(c) == 0xC3 && next >= 0x80 && next <= 0x9E &&
        next != 0x97)
      name[++i] = static_cast<char>(next + 0x20);
  }
  return name;
}

World &TheWorld() { return world; }

// Assigns over the world instead of making another, so a reference from TheWorld() stays good
// while all that a test set or recorded is dropped.
void Reset() {
  world = World();
  world.root = std::make_shared<Node>();
  world.root->kind = Node::Kind::kDirectory;
  world.root->mode = 0755;
  world.root->number = 2;
}

// How many different values of world.failure mean something to the operation, 0 for a name not
// listed. The names must match those handed to Call(). Locate has 3: refused with the path known,
// failed with the path known, and no path at all.
int FailuresOf(const std::string &name) {
  // Each operation's ways of failing, as output_system.h gives them.
  static const std::map<std::string, int> failures = {
      {"Look", 1},         {"OpenForWriting", 1}, {"OpenCreating", 1},
      {"PlaceOfName", 1},  {"Locate", 3},         {"StillThere", 1},
      {"CreateTemporary", 2}, {"TakeIdentity", 2}, {"KeepIdentity", 2},
      {"Reserve", 2},      {"HasRoom", 1},        {"WithinSizeLimit", 1},
      {"Resolve", 1},      {"ListNames", 1},      {"WriteAll", 2},       {"CutAt", 1},
      {"FlushToDisk", 1},  {"Close", 1},          {"OpenMemory", 1},
      {"Contents", 1},     {"PutInPlace", 2},     {"HoldInterrupts", 1},
      {"CreateUnnamed", 2}, {"FlushDirectory", 1}, {"AttributesBeside", 2},
  };
  auto it = failures.find(name);
  return it == failures.end() ? 0 : it->second;
}

// Makes the directories that lack on the way, then puts a new node under the last name, replacing
// an entry already there. The path needs at least one component, for parts.back(). Links on the
// way are not followed.
NodePtr World::Make(const std::string &path, Node::Kind kind, std::string bytes) {
  std::vector<std::string> parts = Components(path);
  NodePtr dir = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // A reference into the map: for a new name operator[] adds an empty pointer, and filling
    // `next` fills the directory's own entry.
    NodePtr &next = dir->entries[parts[i]];
    if (!next) {
      next = std::make_shared<Node>();
      next->kind = Node::Kind::kDirectory;
      next->mode = 0755;
      next->number = next_number++;
    }
    dir = next;
  }
  NodePtr node = std::make_shared<Node>();
  node->kind = kind;
  node->bytes = std::move(bytes);
  node->number = next_number++;
  if (kind == Node::Kind::kLink) node->mode = 0777;
  dir->entries[parts.back()] = node;
  return node;
}

// Takes the components from a queue, to which a followed link adds its target's. When only the
// last name is missing, `node` is null but `dir` and `base` still say where it would be made. A
// file in the middle of the path, or too many links, gives an empty Walked.
World::Walked World::Walk(const std::string &path, bool follow) const {
  Walked w;
  std::deque<std::string> todo;
  for (std::string &part : Components(path)) todo.push_back(std::move(part));
  std::vector<NodePtr> dirs(1, root);  // the directories walked through
  w.node = root;
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    bool last = todo.empty();
    if (part == "." || part == "..") {
      // `resolved` holds one name for each directory in `dirs` after the root, so the two shrink
      // together. At the root ".." stays there, as in "/../a".
      if (part == ".." && dirs.size() > 1) {
        dirs.pop_back();
        w.resolved.pop_back();
      }
      w.node = dirs.back();
      continue;
    }
    NodePtr dir = dirs.back();
    // Set again if the last component is a link that is followed: for "a/l" with l leading to
    // "b/c", first a and "l", then a/b and "c".
    if (last) {
      w.dir = dir;
      w.base = part;
    }
    auto it = dir->entries.find(part);
    // The exact spelling wins; only without one are the entries compared folded. `resolved` later
    // takes the part as it was asked for, not as the entry spells it, and this is what lets Look
    // tell spellings apart.
    if (it == dir->entries.end() && ignores_case) {
      for (it = dir->entries.begin(); it != dir->entries.end(); ++it)
        if (Folded(it->first) == Folded(part)) break;
      w.respelt = true;
    }
    if (it == dir->entries.end()) {
      w.node = nullptr;
      // A missing last name still counts as resolved; a missing name further up does not.
      if (last) w.resolved.push_back(part);
      return w;
    }
    NodePtr node = it->second;
    if (node->kind == Node::Kind::kLink && (!last || follow)) {
      // Up to 40 links are followed, as Linux does; the 41st ends the walk, which also stops links
      // that lead round in a circle.
      if (++links > 40) return Walked();
      // The link's target from the link's directory, or from the root.
      if (!node->bytes.empty() && node->bytes[0] == '/') {
        dirs.resize(1);
        w.resolved.clear();
      }
      std::vector<std::string> target = Components(node->bytes);
      // The target goes before what is left of the path: "l/z" with l leading to "x/y" goes on as
      // x, y, z.
      todo.insert(todo.begin(), target.begin(), target.end());
      continue;
    }
    w.resolved.push_back(part);
    w.node = node;
    if (last) break;
    if (node->kind != Node::Kind::kDirectory) return Walked();
    dirs.push_back(node);
  }
  return w;
}

// Leaves `dir_out` and `base_out` untouched when the walk reached no directory for the last name,
// so callers start with an empty pointer and test it.
NodePtr World::Find(const std::string &path, bool follow, NodePtr *dir_out,
                    std::string *base_out) const {
  Walked w = Walk(path, follow);
  if (dir_out && w.dir) *dir_out = w.dir;
  if (base_out && w.dir) *base_out = w.base;
  return w.node;
}

// Every name in the tree with its path from the root, without a leading "/". Links are listed but
// not entered. A file with two names appears twice, which LinksOf counts on. A directory placed
// inside itself would make the recursion endless.
std::map<std::string, NodePtr> World::Names() const {
  std::map<std::string, NodePtr> names;
  std::function<void(const NodePtr &, const std::string &)> walk =
      [&](const NodePtr &dir, const std::string &prefix) {
        for (const auto &[name, node] : dir->entries) {
          names[prefix + name] = node;
          if (node->kind == Node::Kind::kDirectory) walk(node, prefix + name + "/");
        }
      };
  walk(root, "");
  return names;
}

// Counts by node over the whole tree, so a file that was removed, or one from CreateUnnamed not
// yet put in place, has 0 links.
int World::LinksOf(const Node *node) const {
  int links = 0;
  for (const auto &[name, other] : Names())
    if (other.get() == node) ++links;
  return links;
}

}  // namespace fake

using fake::Node;
using fake::NodePtr;
using fake::world;

// Shares the node with the directory entries, so the file and its bytes live on after its name is
// removed or given to another file.
struct output_system::File {
  NodePtr node;
  bool open = false;  // for writing
  std::string spelling;  // the path it was found by, where that is
                        // another spelling of the file's
};

// A name in a directory and what is being prepared for it: `temp` is the entry name of a
// temporary, empty when there is none, and `unnamed` a file that no directory lists yet.
struct output_system::Place {
  NodePtr dir;
  std::string name;
  bool by_path = false;  // known by its path only: no temporary there
  std::string temp;
  NodePtr unnamed;
  // Borrowed, not owned: the File must live until PutInPlace succeeds or Undo runs, since Undo
  // reads its node through this pointer.
  const File *owned = nullptr;
};

struct output_system::Memory {
  std::FILE *stream = nullptr;
  std::string bytes;
};

namespace output_system {
namespace {

// Counts a call of `name`; changes the world first where the test says so.
// Returns the failure the test gives it, 0 for none.
int Call(const char *name) {
  world.calls.push_back(name);
  int number = static_cast<int>(world.calls.size());
  if (number == world.change_at && world.change) {
    world.change(world);
    world.changed = true;
  }
  if (world.fail_every == name) return 1;
  return number == world.fail_at ? world.failure : 0;
}

// Only notes the step in world.unheld when no hold is in force; the operation itself goes on as
// usual.
void MustHold(const char *what) {
  if (world.holds == 0) world.unheld.push_back(what);
}

// The owner is judged by the owner's bit alone, even where others may write: mode 0402 refuses its
// owner. The group's bits play no part, and user 0 may write anything.
bool Writable(const Node &node) {
  if (world.user == 0) return true;
  if (node.owner == world.user) return node.mode & 0200;
  return node.mode & 0002;
}

FilePtr Held(NodePtr node, bool open) {
  FilePtr file(new File);
  file->node = std::move(node);
  file->open = open;
  return file;
}

// The path of the name that `name` leads to once the links in its last
// component are followed, as the system follows them.
std::string Followed(const std::string &name) {
  std::string path = name;
  NodePtr link = world.Find(path, false);
  // A relative target replaces the last component only: "d/l" leading to "e/f" becomes "d/e/f".
  // The result may name nothing, which is how OpenCreating learns where to make a link's missing
  // target. After 40 links the path is returned as it stands.
  for (int i = 0; link && link->kind == Node::Kind::kLink && i < 40; ++i) {
    std::string base;
    world.Find(path, false, nullptr, &base);
    std::string prefix = path.substr(0, path.size() - base.size());
    path = link->bytes[0] == '/' ? link->bytes : prefix + link->bytes;
    link = world.Find(path, false);
  }
  return path;
}

// Clears the mark only if it is for this place's own temporary, so releasing one place leaves
// another's mark alone.
void Disarm(const Place &place) {
  if (world.armed && world.doomed_directory == place.dir &&
      world.doomed_name == place.temp)
    world.armed = false;
}

}  // namespace

void Release(File *file) { delete file; }
// Drops the mark but not the directory entry: a temporary still there stays in the tree unless
// Undo or PutInPlace took it away first.
void Release(Place *place) {
  if (place) Disarm(*place);
  delete place;
}
void Release(Memory *memory) {
  if (memory && memory->stream) std::fclose(memory->stream);
  delete memory;
}

// Looks first at the name itself and then through the link, to tell a name that is absent from a
// link whose target is. A circle of links also counts as a link to nothing. `file` is set only
// with kFile.
Found Look(const std::string &name, FilePtr *file) {
  if (Call("Look")) return Found::kUnknown;
  NodePtr node = world.Find(name, false);
  if (!node) return Found::kNothing;
  if (node->kind == Node::Kind::kLink) {
    node = world.Find(name, true);
    if (!node) return Found::kLinkToNothing;
  }
  *file = Held(node, false);
  // Each spelling of a path numbered apart, as exFAT through FUSE does.
  fake::World::Walked w = world.Walk(name, true);
  if (w.respelt) {
    for (const std::string &part : w.resolved) (*file)->spelling += "/" + part;
  }
  return Found::kFile;
}

// The spelling adds between 1 and 997 millions to the node's number, never 0, so a respelt path
// gets another id than the plain one: node 12 with a remainder of 4 becomes 5000012. The links are
// counted afresh in the tree on each call.
Facts FactsOf(const File &file) {
  Facts facts;
  facts.id.volume = 1;
  // A file system that numbers each spelling apart.
  facts.id.file = file.node->number +
                  (file.spelling.empty()
                       ? 0
                       : (1 + std::hash<std::string>()(file.spelling) % 997) * 1000000);
  facts.identified = true;
  facts.regular = file.node->kind == Node::Kind::kFile;
  facts.links = static_cast<std::uint64_t>(world.LinksOf(file.node.get()));
  facts.size = file.node->bytes.size();
  facts.mine = file.node->owner == world.user;
  facts.directory = file.node->kind == Node::Kind::kDirectory;
  return facts;
}

// Compares nodes, not the ids of FactsOf, so two spellings of one file are the same here though
// their ids differ.
bool Same(const File &now, const File &found) { return now.node == found.node; }

// Creates nothing: a name that has gone since it was looked at gives null. A FIFO needs a reader,
// as a real open without waiting would.
FilePtr OpenForWriting(const std::string &name, const File &) {
  if (Call("OpenForWriting")) return nullptr;
  NodePtr node = world.Find(name, true);
  if (!node || node->kind == Node::Kind::kDirectory || !Writable(*node) ||
      (node->kind == Node::Kind::kFifo && !node->reader))
    return nullptr;
  return Held(node, true);
}

FilePtr OpenCreating(const std::string &name) {
  if (Call("OpenCreating")) return nullptr;
  NodePtr dir;
  std::string base;
  NodePtr node = world.Find(name, true, &dir, &base);
  if (!node) {
    // What a link to nothing names is made, where its directory is there.
    if (!world.Find(Followed(name), false, &dir, &base) && dir &&
        dir->kind == Node::Kind::kDirectory && Writable(*dir)) {
      // by_run marks the file as made by the operations, which lets WriteAll write it without
      // interrupts being held.
      node = std::make_shared<Node>();
      node->number = world.next_number++;
      node->owner = world.user;
      node->group = world.user_group;
      node->by_run = true;
      dir->entries[base] = node;
      return Held(node, true);
    }
    return nullptr;
  }
  // Never waiting: a FIFO without a reader is refused.
  if (node->kind == Node::Kind::kDirectory || !Writable(*node) ||
      (node->kind == Node::Kind::kFifo && !node->reader))
    return nullptr;
  return Held(node, true);
}

// The place of the name itself: a link in the last component is not followed, unlike in Locate. A
// trailing "/" is refused, and so is a path whose directory is missing, which leaves `dir` empty.
PlacePtr PlaceOfName(const std::string &name) {
  if (Call("PlaceOfName")) return nullptr;
  PlacePtr place(new Place);
  if (!name.empty() && name.back() == '/') return nullptr;
  world.Find(name, false, &place->dir, &place->name);
  if (!place->dir || place->dir->kind != Node::Kind::kDirectory) return nullptr;
  return place;
}

// Failures 1 and 2 still hand over a place, marked by_path, in which CreateTemporary fails and
// CreateUnnamed refuses. Failure 3 leaves `place` untouched.
Result Locate(const File &, const std::string &name, PlacePtr *place) {
  int failure = Call("Locate");
  // Where the open file lives: the name it has once the links are
  // followed; the rules check that it is still there.
  PlacePtr p(new Place);
  world.Find(Followed(name), false, &p->dir, &p->name);
  if (failure == 3 || !p->dir) return Result::kFailed;  // no path at all
  if (failure) {
    // The path is known, its directory could not be opened.
    p->by_path = true;
    *place = std::move(p);
    return failure == 1 ? Result::kRefused : Result::kFailed;
  }
  *place = std::move(p);
  return Result::kDone;
}

// Compares the node as well as the name, so a file removed and made anew under the same name is no
// longer there.
bool StillThere(const Place &place, const File &file) {
  if (Call("StillThere")) return false;
  auto it = place.dir->entries.find(place.name);
  return it != place.dir->entries.end() && it->second == file.node;
}

Created CreateTemporary(Place &place, Access access, FilePtr *file) {
  int failure = Call("CreateTemporary");
  MustHold("CreateTemporary");
  if (failure) return failure == 1 ? Created::kRefused : Created::kFailed;
  // One temporary at a time: the world has room for a single doomed name, and a second would
  // overwrite the first one's mark.
  if (world.armed || place.by_path) return Created::kFailed;
  if (!Writable(*place.dir)) return Created::kRefused;
  TemporaryNames names(1);
  for (std::string name; names.Next(&name);) {
    // A name in use is passed over, so no existing entry is replaced; kFailed comes at the end
    // when the names run out.
    if (place.dir->entries.count(name)) continue;
    NodePtr node = std::make_shared<Node>();
    node->number = world.next_number++;
    node->mode = access == Access::kAsNew ? 0644 : 0600;
    node->owner = world.user;
    node->group = world.user_group;
    node->by_run = true;
    place.dir->entries[name] = node;
    place.temp = name;
    // Marked once the entry exists, by directory and name together; Disarm compares both before it
    // clears the mark.
    world.armed = true;
    world.doomed_directory = place.dir;
    world.doomed_name = name;
    *file = Held(node, true);
    return Created::kDone;
  }
  return Created::kFailed;
}

// The node goes into the place and not into the directory, so there is no name to mark as doomed
// and no hold on interrupts is asked for. PutInPlace gives it its name.
Created CreateUnnamed(Place &place, FilePtr *file) {
  int failure = Call("CreateUnnamed");
  if (failure) return failure == 1 ? Created::kRefused : Created::kFailed;
  if (!world.unnamed_files || place.by_path) return Created::kRefused;
  if (!Writable(*place.dir)) return Created::kRefused;
  NodePtr node = std::make_shared<Node>();
  node->number = world.next_number++;
  node->owner = world.user;
  node->group = world.user_group;
  node->by_run = true;
  place.unnamed = node;
  *file = Held(node, true);
  return Created::kDone;
}

// Compares the names of the attributes, not their values: `fresh` may have more than `file`, but
// lacking one is a refusal.
Result AttributesBeside(const File &file, const File &fresh) {
  int failure = Call("AttributesBeside");
  if (failure) return failure == 1 ? Result::kRefused : Result::kFailed;
  for (const auto &[name, value] : file.node->attributes)
    if (!fresh.node->attributes.count(name)) return Result::kRefused;
  return Result::kDone;
}

// From here until PutInPlace succeeds, Undo also removes the place's name if it still leads to
// this file.
void Own(Place &place, const File &file) { place.owned = &file; }

// All or nothing: each refusal comes before the first change, so `temp` keeps its own owner,
// group, mode and attributes unless the result is kDone. A user other than root needs both owner
// and group to match.
Result TakeIdentity(const Place &, File &temp, const File &old) {
  int failure = Call("TakeIdentity");
  if (failure) return failure == 1 ? Result::kRefused : Result::kFailed;
  // Only root gives a file to another owner.
  if (world.user != 0 &&
      (old.node->owner != world.user || old.node->group != world.user_group))
    return Result::kRefused;
  temp.node->owner = old.node->owner;
  temp.node->group = old.node->group;
  temp.node->mode = old.node->mode;
  temp.node->attributes = old.node->attributes;
  return Result::kDone;
}

Result KeepIdentity(File &) {
  int failure = Call("KeepIdentity");
  if (failure) return failure == 1 ? Result::kRefused : Result::kFailed;
  return Result::kDone;
}

// The bytes that `file` grows by to hold `size`.
std::uint64_t Growth(const File &file, std::uint64_t size) {
  std::uint64_t now = file.node->bytes.size();
  // The test keeps the unsigned subtraction from wrapping: from 10 bytes to 25 is 15, from 25 to
  // 10 is 0.
  return size > now ? size - now : 0;
}

// Only answers; free_bytes is not lowered until WriteAll. A system that cannot reserve gives
// kRefused, a full disk kFailed.
Result Reserve(File &file, std::uint64_t size) {
  int failure = Call("Reserve");
  if (failure) return failure == 1 ? Result::kRefused : Result::kFailed;
  if (!world.reserves) return Result::kRefused;
  return Growth(file, size) <= world.free_bytes ? Result::kDone : Result::kFailed;
}

bool HasRoom(const File &file, std::uint64_t size) {
  if (Call("HasRoom")) return false;
  return Growth(file, size) <= world.free_bytes;
}

bool WithinSizeLimit(std::uint64_t size) {
  if (Call("WithinSizeLimit")) return false;
  return size <= world.size_limit;
}

// The path comes out as "/" followed by one element for each component, links followed, in the
// form that ListNames takes. It is left untouched on failure.
bool Resolve(const std::string &name, std::vector<std::string> *path) {
  if (Call("Resolve")) return false;
  fake::World::Walked w = world.Walk(name, true);
  if (!w.node) return false;
  path->assign(1, "/");
  path->insert(path->end(), w.resolved.begin(), w.resolved.end());
  return true;
}

bool ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (Call("ListNames")) return false;
  std::string dir;
  // Starts at 1 because path[0] is the root's "/": {"/", "a", "b"} becomes "/a/b", and {"/"}
  // becomes "", which Find takes as the root.
  for (std::size_t i = 1; i < path.size(); ++i) dir += "/" + path[i];
  NodePtr node = world.Find(dir, true);
  if (!node || node->kind != Node::Kind::kDirectory) return false;
  names->clear();
  for (const auto &[name, entry] : node->entries) names->push_back(name);
  return true;
}

// Writes from the start of a regular file and does not shorten it: a longer old content keeps its
// tail until CutAt. A false result may leave part of the bytes written.
bool WriteAll(File &file, std::string_view bytes) {
  int failure = Call("WriteAll");
  if (failure == 1) return false;
  // A full disk or a file-size limit (of regular files), met part of the
  // way.
  std::uint64_t grows = Growth(file, bytes.size());
  bool regular = file.node->kind == Node::Kind::kFile;
  // With 40 bytes there, 100 to write and 50 free, the growth of 60 does not fit, so the first 50
  // bytes are written and the call fails.
  if (grows > world.free_bytes || (regular && bytes.size() > world.size_limit)) {
    failure = 2;
  } else {
    world.free_bytes -= grows;
  }
  // A failure part of the way: half the bytes are there.
  if (failure == 2) bytes = bytes.substr(0, bytes.size() / 2);
  if (file.node->kind == Node::Kind::kFile) {
    // Overwriting a file that was there before the run calls for interrupts to be held, as an
    // interruption would leave old and new bytes mixed.
    if (!file.node->by_run) MustHold("WriteAll in place");
    std::string &now = file.node->bytes;
    // Replaces the bytes that both have and adds the rest: "XYZ" over "abcdef" gives "XYZdef".
    now.replace(0, std::min(now.size(), bytes.size()), bytes);
  } else {
    file.node->bytes += bytes;  // what a FIFO's reader got
  }
  return failure == 0;
}

// Also lengthens: a size beyond the end fills with zero bytes.
bool CutAt(File &file, std::uint64_t size) {
  if (Call("CutAt")) return false;
  file.node->bytes.resize(size);
  return true;
}

bool FlushToDisk(File &) { return !Call("FlushToDisk"); }

bool Close(File &file) {
  // Done before the call is counted, so the file is closed even when Close reports a failure.
  file.open = false;
  return !Call("Close");
}

MemoryPtr OpenMemory() {
  if (Call("OpenMemory")) return nullptr;
  MemoryPtr memory(new Memory);
  memory->stream = std::tmpfile();
  return memory->stream ? std::move(memory) : nullptr;
}

std::FILE *StreamOf(Memory &memory) { return memory.stream; }

// The view points into memory.bytes, so it lasts only until the next Contents or the release of
// the Memory.
bool Contents(Memory &memory, std::string_view *bytes) {
  if (Call("Contents")) return false;
  std::FILE *stream = memory.stream;
  if (std::fflush(stream) != 0) return false;
  // The position serves as the size, so the stream must stand at its end, as it does after plain
  // writing.
  long size = std::ftell(stream);
  if (size < 0) return false;
  std::rewind(stream);
  memory.bytes.resize(static_cast<std::size_t>(size));
  if (std::fread(memory.bytes.data(), 1, memory.bytes.size(), stream) !=
      memory.bytes.size())
    return false;
  // Back to the end, so that later output is added after the old; C also asks for a repositioning
  // between reading a stream and writing to it.
  std::fseek(stream, size, SEEK_SET);
  *bytes = memory.bytes;
  return true;
}

// An unnamed file is taken first, otherwise the temporary is renamed. After a failed rename the
// temporary and its mark remain, for Undo to clear.
Result PutInPlace(Place &place, Rename how, const File *over) {
  int failure = Call("PutInPlace");
  MustHold("PutInPlace");
  auto &entries = place.dir->entries;
  if (place.unnamed) {
    // Linked in, never over a file; given up once refused.
    NodePtr node = std::move(place.unnamed);
    if (failure == 1 || !world.names_unnamed) return Result::kRefused;
    if (failure || entries.count(place.name)) return Result::kFailed;
    entries[place.name] = node;
    place.owned = nullptr;
    return Result::kDone;
  }
  auto temp = entries.find(place.temp);
  // Checked before the failure that the test sets, so a temporary that has vanished gives kFailed,
  // not kRefused.
  if (place.temp.empty() || temp == entries.end()) return Result::kFailed;
  if (failure) return failure == 1 ? Result::kRefused : Result::kFailed;
  if (how == Rename::kNoReplace && entries.count(place.name)) return Result::kFailed;
  NodePtr node = temp->second;
  // Only a world that exchanges names can notice another file under the name; without that, kOver
  // replaces whatever is there.
  if (how == Rename::kOver && over && world.exchanges) {
    // What comes out from under the name must be the file meant.
    auto there = entries.find(place.name);
    if (there == entries.end() || there->second != over->node) return Result::kFailed;
  }
  entries.erase(temp);
  entries[place.name] = node;
  // With the mark, `temp` and `owned` all cleared, a later Undo finds nothing to do and leaves the
  // file under its new name.
  Disarm(place);
  place.temp.clear();
  place.owned = nullptr;
  return Result::kDone;
}

bool FlushDirectory(const Place &) { return !Call("FlushDirectory"); }

// Not counted as a call, so a test cannot make it fail. It clears what it undoes, so running it
// again changes nothing.
void Undo(Place &place) {
  MustHold("Undo");
  auto &entries = place.dir->entries;
  if (!place.temp.empty()) {
    Disarm(place);
    entries.erase(place.temp);
    place.temp.clear();
  }
  if (place.owned) {
    auto it = entries.find(place.name);
    // The node must match too: a file that someone else has since put under the name is left
    // alone.
    if (it != entries.end() && it->second == place.owned->node) entries.erase(it);
    place.owned = nullptr;
  }
}

// Holds are counted, so they may nest: MustHold is content until each has been released. A failed
// hold adds nothing.
bool HoldInterrupts() {
  if (Call("HoldInterrupts")) return false;
  ++world.holds;
  return true;
}

void ReleaseInterrupts() {
  // The count stops at 0, so a release without a hold cannot cancel a later one.
  if (world.holds > 0) --world.holds;
}

}  // namespace output_system
