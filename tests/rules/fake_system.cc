// The output file's operations, and interrupts, over the file system in
// memory of fake_system.h. Each operation that can fail counts as a call:
// the world may fail it with any of its results, or change just before it.
// A file is held by its node, as Linux holds one by a descriptor: a file
// made anew under a number given again is another file.
#include "fake_system.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>

#include "interrupts.h"
#include "output_system.h"

using fake::Node;
using fake::NodePtr;

// Carries out the operations of output_system and interrupts on a tree of nodes in one global
// world, so that a test can steer their outcomes. An operation that can fail first goes through
// Call, which logs it, lets the test watch or change the world, and gives a failure number that
// ResultOf turns into a Result. After that the world's switches and the tree decide. Paths go
// through World::Walk, while a File or Place holds its node itself and keeps it through renames
// and removals. Reset gives the world its root and has to run before each use of the tree.
struct output_system::File {
  NodePtr node;
  bool open = false;     // for writing
  std::string spelling;  // the path it was found by, where that is
                         // another spelling of the file's
};

// With by_path set, Look and Remove take a name as a whole path from the root, and Create and
// CreateUnnamed fail. The node in unnamed is in no directory until LinkUnnamed enters it.
struct output_system::Place {
  NodePtr dir;
  bool by_path = false;  // known by its path only: no file made there
  NodePtr unnamed;
};

namespace fake {
namespace {

// The one state that all operations share; what a test sets here lasts until Reset.
World world;

// "a/b/c" as its components; empty ones ("a//b", a leading "/") dropped.
std::vector<std::string> Components(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  // The added "/" ends the last component too, so "a/b" gives "a" and "b" without a step after the
  // loop.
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

// Folds ASCII and the Latin-1 capitals only; other letters stay as they are. For example C3 89
// becomes C3 A9.
std::string Folded(std::string name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char &c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Latin-1's capitals, U+00C0 to U+00DE but the sign U+00D7, are
    // C3 80 to C3 9E in UTF-8; their small letters are 0x20 further.
    unsigned char next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    // A C3 that ends the name has 0 for its next byte and is left alone. The index moves past the
    // second byte once it is changed.
    if (static_cast<unsigned char>(c) == 0xC3 && next >= 0x80 && next <= 0x9E &&
        next != 0x97)
      name[++i] = static_cast<char>(next + 0x20);
  }
  return name;
}

// Makes missing parents as directories, follows no links, and replaces an entry already under the
// name. The path needs at least one component, since the last one is read without a check.
NodePtr World::Make(const std::string &path, Node::Kind kind, std::string bytes) {
  std::vector<std::string> parts = Components(path);
  NodePtr dir = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // A reference into the map, so that filling it enters the new directory in its parent.
    NodePtr &next = dir->entries[parts[i]];
    if (!next) {
      next = std::make_shared<Node>();
      next->kind = Node::Kind::kDirectory;
      next->mode = 0755;
      next->number = next_number++;
      next->born = next->changed = clock++;
    }
    dir = next;
  }
  NodePtr node = std::make_shared<Node>();
  node->kind = kind;
  node->bytes = std::move(bytes);
  node->number = next_number++;
  // The clock moves on with each node, so a file made later under the same name has another time
  // of birth.
  node->born = node->changed = clock++;
  if (kind == Node::Kind::kLink) node->mode = 0777;
  dir->entries[parts.back()] = node;
  return node;
}

// Takes components from the front of a queue, where a link puts its target's components in place
// of its own. With t/l a link to "a", a followed walk of "t/l" ends at the node of t/a, with dir
// t, base "a" and resolved {t, a}. A loop of links, or a file where a directory is needed, gives
// an empty Walked.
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
      // At the root ".." stays there. Otherwise both lists shrink together: resolved holds one
      // name for each directory after the root.
      if (part == ".." && dirs.size() > 1) {
        dirs.pop_back();
        w.resolved.pop_back();
      }
      w.node = dirs.back();
      continue;
    }
    NodePtr dir = dirs.back();
    // Set again when a followed link was the last component, so that dir and base then tell of its
    // target.
    if (last) {
      w.dir = dir;
      w.base = part;
    }
    auto it = dir->entries.find(part);
    // An exact match wins; only then are the entries compared without case, by long or short name.
    // respelt is set even where this finds nothing.
    if (it == dir->entries.end() && ignores_case) {
      for (it = dir->entries.begin(); it != dir->entries.end(); ++it)
        if (Folded(it->first) == Folded(part) ||
            (!it->second->short_name.empty() && Folded(it->second->short_name) == Folded(part)))
          break;
      w.respelt = true;
    }
    // Where only the last component is missing, dir and base still tell where a new entry would
    // go.
    if (it == dir->entries.end()) {
      w.node = nullptr;
      if (last) w.resolved.push_back(part);
      return w;
    }
    NodePtr node = it->second;
    if (node->kind == Node::Kind::kLink && (!last || follow)) {
      // Two links that name each other would keep the queue filled for ever; the 41st link ends
      // the walk, as Linux does.
      if (++links > 40) return Walked();
      // The link's target from the link's directory, or from the root.
      if (!node->bytes.empty() && node->bytes[0] == '/') {
        dirs.resize(1);
        w.resolved.clear();
      }
      std::vector<std::string> target = Components(node->bytes);
      // The target goes before what is left: for "l/x" with l a link to "a/b", the queue becomes
      // a, b, x.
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

// Both outputs are left untouched where the walk gave no directory, so callers start them out
// empty.
NodePtr World::Find(const std::string &path, bool follow, NodePtr *dir_out,
                    std::string *base_out) const {
  Walked w = Walk(path, follow);
  if (dir_out && w.dir) *dir_out = w.dir;
  if (base_out && w.dir) *base_out = w.base;
  return w.node;
}

// Paths come without a leading "/". Links are listed but not entered, so a link to a parent cannot
// make this endless.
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

// Counted from the tree each time, so a node that is unnamed or removed but still held has 0
// links.
int World::LinksOf(const Node *node) const {
  int links = 0;
  for (const auto &[name, other] : Names())
    if (other.get() == node) ++links;
  return links;
}

World &TheWorld() { return world; }

// Switches, counters, the log of calls and the hooks go back to their defaults too. Handles from
// before keep their old nodes alive, but these are no longer in the tree.
void Reset() {
  world = World();
  world.root = std::make_shared<Node>();
  world.root->kind = Node::Kind::kDirectory;
  world.root->mode = 0755;
  world.root->number = 2;
}

namespace {

using output_system::Result;

// Each operation's results other than success, as output_system.h gives
// them: failure number k is the k-th.
const std::map<std::string, std::vector<Result>> &Failures() {
  // The order in each list is what a test's failure number picks. A result may stand twice, as for
  // PlaceOf and WriteAll, where the number selects a different state left behind and not a
  // different result.
  static const std::map<std::string, std::vector<Result>> failures = {
      {"Look", {Result::kFailed}},
      {"Refresh", {Result::kFailed}},
      {"Resolve", {Result::kFailed}},
      {"ListNames", {Result::kFailed}},
      // (kUnsupported comes from a file system without them: World::attributes.)
      {"AttributesOf", {Result::kRefused, Result::kFailed}},
      {"ProtectionOf", {Result::kFailed}},
      {"SizeLimit", {Result::kFailed}},
      {"RoomOf", {Result::kFailed}},
      {"Open", {Result::kRefused, Result::kFailed}},
      // (the third: no path at all, no place)
      {"PlaceOf", {Result::kRefused, Result::kFailed, Result::kFailed}},
      {"LongestName", {Result::kFailed}},
      {"Create", {Result::kRefused, Result::kFailed}},
      {"CreateUnnamed", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"Rename", {Result::kUnsupported, Result::kFailed}},
      {"Link", {Result::kUnsupported, Result::kFailed}},
      {"LinkUnnamed", {Result::kUnsupported, Result::kFailed}},
      {"Remove", {Result::kFailed}},
      {"FlushFolder", {Result::kUnsupported, Result::kFailed}},
      {"SetOwner", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"SetMode", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"SetFlags", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"SetAttribute", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"RemoveAttribute", {Result::kUnsupported, Result::kRefused, Result::kFailed}},
      {"Reserve", {Result::kUnsupported, Result::kFailed}},
      {"WriteAll", {Result::kFailed, Result::kFailed}},  // at once, part of the way
      {"CutAt", {Result::kFailed}},
      {"FlushToDisk", {Result::kFailed}},
      {"Close", {Result::kFailed}},
      {"Defer", {Result::kFailed}},
  };
  return failures;
}

// "Rename replacing" gives "Rename"; a name without a space comes back whole, since substr then
// takes all of it.
std::string BaseName(const std::string &call) { return call.substr(0, call.find(' ')); }

// Counts a call of `name`; changes the world first where the test says so.
// Returns the failure the test gives it, 0 for none.
int Call(const std::string &name) {
  // Logged before anything else, so that numbers start at 1 and the counting below includes this
  // call.
  world.calls.push_back(name);
  int number = static_cast<int>(world.calls.size());
  if (world.observe) world.observe(world, number);
  // The change comes before the operation looks at the tree, as if another process had acted just
  // ahead of it.
  if (number == world.change_at && world.change) {
    world.change(world);
    world.changed = true;
  }
  // These entries go before fail_at. An entry may give the full name or only the first word:
  // {"Rename", 2, 1} fails the second rename of whatever kind, where "Rename replacing" would
  // count that kind alone.
  for (const World::Failing &f : world.failing) {
    if (f.name != name && f.name != BaseName(name)) continue;
    int seen = 0;
    for (const std::string &call : world.calls)
      if (call == name || (f.name == BaseName(name) && BaseName(call) == f.name)) ++seen;
    if (f.nth == 0 || f.nth == seen) return f.failure;
  }
  return number == world.fail_at ? world.failure : 0;
}

// The result failure number `failure` of `name` stands for.
Result ResultOf(const std::string &name, int failure) {
  // Both lookups throw on an unknown name or a number out of range, so a slip in a test does not
  // pass for a result. "Rename replacing" with 2 gives kFailed.
  return Failures().at(BaseName(name)).at(static_cast<std::size_t>(failure - 1));
}

// Only notes the call and lets it go on; the test looks at undeferred afterwards. Callers use it
// before they return a failure, so failed calls are held to the rule too.
void MustDefer(const char *what) {
  if (world.deferrals == 0) world.undeferred.push_back(what);
}

// User 0 may write everywhere. For others the owner's or the others' write bit decides: a folder
// of mode 0555 refuses its own owner, as 0555 & 0200 is 0.
bool Writable(const Node &node) {
  if (world.user == 0) return true;
  if (node.owner == world.user) return node.mode & 0200;
  return node.mode & 0002;
}

output_system::FilePtr Held(NodePtr node, bool open) {
  output_system::FilePtr file(new output_system::File);
  file->node = std::move(node);
  file->open = open;
  return file;
}

// A new file made by the run, as the system makes one for this user.
NodePtr NewFile(unsigned mode) {
  // The node is in no directory yet; the caller enters it. user_groups must not be empty, as its
  // first group is taken.
  NodePtr node = std::make_shared<Node>();
  node->number = world.next_number++;
  node->born = node->changed = world.clock++;
  node->owner = world.user;
  node->group = *world.user_groups.begin();
  node->mode = world.modes ? mode : world.fixed_mode;
  // WriteAll asks for deferred interrupts only where this is not set, that is for files that were
  // there before the run.
  node->by_run = true;
  if (world.attributes) node->attributes = world.inherited;
  return node;
}

// The path of the name that `name` leads to once the links in its last
// component are followed, as the system follows them.
std::string Followed(const std::string &name) {
  // Works on the text of the path: for "t/l" a link to "a", the base "l" is cut off and "t/a"
  // comes out. The result may name nothing, which is what lets Open create the target of a
  // dangling link.
  std::string path = name;
  NodePtr link = world.Find(path, false);
  for (int i = 0; link && link->kind == Node::Kind::kLink && i < 40; ++i) {
    std::string base;
    world.Find(path, false, nullptr, &base);
    std::string prefix = path.substr(0, path.size() - base.size());
    path = link->bytes[0] == '/' ? link->bytes : prefix + link->bytes;
    link = world.Find(path, false);
  }
  return path;
}

}  // namespace

// Unlike ResultOf this takes unknown names and gives 0, so a test can go through the failures of
// each call it has logged.
int FailuresOf(const std::string &name) {
  auto it = Failures().find(BaseName(name));
  return it == Failures().end() ? 0 : static_cast<int>(it->second.size());
}

}  // namespace fake

using fake::world;

namespace interrupts {

// Deferrals nest by counting. A failed one leaves the count alone and so needs no Resume.
bool Defer() {
  if (fake::Call("Defer")) return false;
  ++world.deferrals;
  return true;
}

void Resume() {
  if (world.deferrals > 0) --world.deferrals;
}

// There is room for one file at a time: a second Record is refused until Forget. The folder is
// kept as a node, so the entry still points to it if its path changes.
bool Record(const void *owner, int dir, const std::string &name) {
  if (world.doomed_owner || dir < 0 || dir >= static_cast<int>(world.folders.size()))
    return false;
  world.doomed_owner = owner;
  world.doomed_name = name;
  world.doomed_directory = world.folders[static_cast<std::size_t>(dir)];
  return true;
}

// Another owner's call does nothing, and likewise in Forget, so an object that recorded nothing
// cannot disturb the one that did.
void Arm(const void *owner) {
  if (world.doomed_owner == owner) world.armed = true;
}

void Forget(const void *owner) {
  if (world.doomed_owner != owner) return;
  world.doomed_owner = nullptr;
  world.armed = false;
}

}  // namespace interrupts

namespace output_system {
namespace {

using fake::Call;
using fake::ResultOf;

// Looks in this one folder by exact name, following no link and folding no case. An empty name
// finds nothing.
NodePtr At(const Place &place, const std::string &name) {
  if (name == ".") return place.dir;
  auto it = place.dir->entries.find(name);
  return name.empty() || it == place.dir->entries.end() ? nullptr : it->second;
}

}  // namespace

std::string PathOf(const Place &place, const std::string &name);

void Release(File *file) { delete file; }
void Release(Place *place) { delete place; }

// The three names for Call let a test fail one way of looking and not the others. A failed look is
// kUnknown, which is not the same as kNothing, and file is set only with kFile.
Found Look(const Place *place, const std::string &name, Links links, FilePtr *file) {
  bool follow = links == Links::kFollowed;
  if (Call(place ? "Look in place" : follow ? "Look followed" : "Look")) return Found::kUnknown;
  NodePtr node;
  if (place) {
    node = place->by_path ? world.Find(name, follow) : At(*place, name);
    // A link there is followed from the place's folder.
    if (node && node->kind == Node::Kind::kLink && follow && !place->by_path)
      node = world.Find(PathOf(*place, name), true);
  } else {
    node = world.Find(name, follow);
  }
  if (!node) return Found::kNothing;
  // A directory or FIFO comes back as kFile too; FactsOf tells them apart.
  if (node->kind == Node::Kind::kLink) return Found::kLink;
  *file = fake::Held(node, false);
  // Each spelling of a path numbered apart, as exFAT through FUSE does.
  if (!place) {
    // The walk is repeated to learn whether case had to be ignored. Only then is a spelling kept,
    // and FactsOf gives another file number for it.
    fake::World::Walked w = world.Walk(name, true);
    if (w.respelt)
      for (const std::string &part : w.resolved) (*file)->spelling += "/" + part;
  }
  return Found::kFile;
}

Facts FactsOf(const File &file) {
  const Node &node = *file.node;
  Facts facts;
  facts.id.volume = node.volume;
  // A spelling adds a multiple of a million: a remainder of 5 makes node 12 into 6000012. The same
  // spelling gives the same number each time, while two spellings of one file can look like two
  // files.
  facts.id.file = node.number +
                  (file.spelling.empty()
                       ? 0
                       : (1 + std::hash<std::string>()(file.spelling) % 997) * 1000000);
  facts.identified = true;
  facts.changed = Time{static_cast<std::int64_t>(node.changed), 0};
  facts.born = Time{static_cast<std::int64_t>(node.born), 0};
  facts.regular = node.kind == Node::Kind::kFile;
  facts.directory = node.kind == Node::Kind::kDirectory;
  facts.fifo = node.kind == Node::Kind::kFifo;
  facts.links = static_cast<std::uint64_t>(world.LinksOf(&node));
  facts.size = node.bytes.size();
  facts.owner = node.owner;
  facts.group = node.group;
  facts.mode = node.mode;
  facts.mine = world.owners_known && node.owner == world.user;
  facts.mounted = !world.mounts_told ? Mounted::kUnknown
                  : node.mount_root  ? Mounted::kYes
                                     : Mounted::kNo;
  facts.read_only = node.read_only;
  facts.access = node.access;
  facts.access_known = node.access_known;
  facts.flags = node.flags;
  return facts;
}

// Nothing needs to be read again, since FactsOf takes its facts from the live node.
Result Refresh(File &) { return Call("Refresh") ? Result::kFailed : Result::kDone; }

// Gives the path with its links resolved, "/" as its first element, and the mount it lies on. A
// name that leads to nothing fails.
Result Resolve(const std::string &name, Mounts mounts, Resolved *resolved) {
  if (Call("Resolve")) return Result::kFailed;
  fake::World::Walked w = world.Walk(name, true);
  if (!w.node) return Result::kFailed;
  resolved->path.assign(1, "/");
  resolved->path.insert(resolved->path.end(), w.resolved.begin(), w.resolved.end());
  // The mount with the longest point that begins the path, the last made
  // of those at one point.
  const fake::World::Mount *through = &world.mounts.front();
  // The first mount stands where no other fits, so the list must not be empty. The >= lets a later
  // mount at the same point hide an earlier one.
  for (const fake::World::Mount &m : world.mounts)
    if (m.point.size() >= through->point.size() && m.point.size() <= w.resolved.size() &&
        std::equal(m.point.begin(), m.point.end(), w.resolved.begin()))
      through = &m;
  resolved->root.assign(1, "/");
  resolved->root_known = world.mount_info && mounts == Mounts::kWhereRootLies;
  // The index in path where the part below the mount begins: for the point {t} and the path {"/",
  // t, a} it is 2, the place of "a".
  resolved->mount = resolved->root_known ? 1 + through->point.size() : 1;
  if (resolved->root_known)
    resolved->root.insert(resolved->root.end(), through->root.begin(), through->root.end());
  resolved->mount_known = world.mount_ids;
  resolved->mount_id = world.mount_ids ? through->id : 0;
  return Result::kDone;
}

Result ListNames(const std::vector<std::string> &path, std::vector<std::string> *names) {
  if (Call("ListNames")) return Result::kFailed;
  std::string dir;
  // Starts at 1 because path[0] is the "/" that Resolve puts first.
  for (std::size_t i = 1; i < path.size(); ++i) dir += "/" + path[i];
  NodePtr node = world.Find(dir, true);
  if (!node || node->kind != Node::Kind::kDirectory) return Result::kFailed;
  names->clear();
  for (const auto &[name, entry] : node->entries) names->push_back(name);
  return Result::kDone;
}

Result AttributesOf(const File &file, Attributes *attributes) {
  // Cleared before anything can fail, so that no attributes of an earlier file remain.
  attributes->clear();
  if (int failure = Call("AttributesOf")) return ResultOf("AttributesOf", failure);
  if (!world.attributes) return Result::kUnsupported;
  *attributes = file.node->attributes;
  return Result::kDone;
}

Result ProtectionOf(Kind, Protection *protection) {
  if (Call("ProtectionOf")) return Result::kFailed;
  using Setting = fake::World::Protection::Kind;
  // A level that exists but cannot be read is a success with readable false; only kUnknown is a
  // failure.
  switch (world.protection.kind) {
    case Setting::kNone: return Result::kUnsupported;
    case Setting::kLevel:
      protection->readable = true;
      protection->level = world.protection.level;
      return Result::kDone;
    case Setting::kHidden: protection->readable = false; return Result::kDone;
    case Setting::kUnknown: break;
  }
  return Result::kFailed;
}

Result SizeLimit(std::uint64_t *limit) {
  if (Call("SizeLimit")) return Result::kFailed;
  *limit = world.size_limit;
  return Result::kDone;
}

Result RoomOf(const File &file, Room *room) {
  if (Call("RoomOf")) return Result::kFailed;
  room->free = world.free_bytes;
  room->held = file.node->bytes.size();
  // With blocks of one byte, room is counted exactly, without rounding up.
  room->block = 1;
  return Result::kDone;
}

Capabilities CapabilitiesOf() {
  Capabilities capabilities;
  capabilities.owners = world.owners_known;
  return capabilities;
}

// Existing files are opened through links. With kCreating a missing one is made, also at the end
// of a dangling link. Directories and FIFOs without a reader fail before permissions are looked
// at.
Result Open(const std::string &name, Opening opening, FilePtr *file) {
  if (int failure = Call(opening == Opening::kCreating ? "Open creating" : "Open"))
    return ResultOf("Open", failure);
  NodePtr dir;
  std::string base;
  NodePtr node = world.Find(name, true, &dir, &base);
  if (!node) {
    if (opening == Opening::kExisting) return Result::kFailed;
    // What a link to nothing names is made, where its directory is there.
    if (!world.Find(fake::Followed(name), false, &dir, &base) && dir &&
        dir->kind == Node::Kind::kDirectory && fake::Writable(*dir)) {
      node = fake::NewFile(0644);
      dir->entries[base] = node;
      *file = fake::Held(node, true);
      return Result::kDone;
    }
    return Result::kFailed;
  }
  // Never waiting: a FIFO without a reader is refused.
  if (node->kind == Node::Kind::kDirectory ||
      (node->kind == Node::Kind::kFifo && !node->reader))
    return Result::kFailed;
  if (!fake::Writable(*node)) return Result::kRefused;
  *file = fake::Held(node, true);
  return Result::kDone;
}

// Without lives, gives the folder and last component of name as written, a link staying a link.
// With it, gives those of the file the links lead to; lives itself is only tested for null.
Result PlaceOf(const std::string &name, const File *lives, PlacePtr *place,
               std::string *target) {
  int failure = Call(lives ? "PlaceOf file" : "PlaceOf");
  PlacePtr p(new Place);
  if (!lives) {
    if (failure) return ResultOf("PlaceOf", failure);
    // Components would drop the trailing slash and take "t/a/" for the file t/a.
    if (!name.empty() && name.back() == '/') return Result::kFailed;
    world.Find(name, false, &p->dir, target);
    if (!p->dir || p->dir->kind != Node::Kind::kDirectory) return Result::kFailed;
    *place = std::move(p);
    return Result::kDone;
  }
  // Where the open file lives: the name it has once the links are
  // followed.
  std::string followed = fake::Followed(name);
  world.Find(followed, false, &p->dir, target);
  if (failure == 3 || !p->dir) return Result::kFailed;  // no path at all
  if (failure) {
    // The path is known, its directory could not be opened.
    p->by_path = true;
    *target = followed;
    *place = std::move(p);
    // Here the caller gets a failure and a place together, and target is the whole path instead of
    // the last component.
    return ResultOf("PlaceOf", failure);
  }
  *place = std::move(p);
  return Result::kDone;
}

// The index stands for a descriptor, and Record takes it back. Handles are only added, so one
// stays valid until Reset.
int FolderHandle(const Place &place) {
  world.folders.push_back(place.dir);
  return static_cast<int>(world.folders.size() - 1);
}

// Searches the whole tree for the folder's node, since a Place keeps no path; for the root the
// name comes back alone.
std::string PathOf(const Place &place, const std::string &name) {
  // The path from the root, which is the test's working directory.
  std::string dir;
  for (const auto &[path, node] : world.Names())
    if (node == place.dir) dir = path + "/";
  return dir + name;
}

Result LongestName(const Place &, std::size_t *bytes) {
  if (Call("LongestName")) return Result::kFailed;
  *bytes = world.name_limit;
  return Result::kDone;
}

// A fixed seed gives the same names in each run, so a test can foresee them.
std::uint64_t NameSeed() { return 1; }

// A name already there is reported before a folder that refuses writing. With an access other than
// kAsNew the file starts as 0600, closed to others until its mode is set.
Result Create(Place &place, const std::string &name, Access access, FilePtr *file) {
  int failure = Call("Create");
  fake::MustDefer("Create");
  if (failure) return ResultOf("Create", failure);
  if (place.by_path) return Result::kFailed;
  if (place.dir->entries.count(name)) return Result::kTaken;
  if (!fake::Writable(*place.dir)) return Result::kRefused;
  NodePtr node = fake::NewFile(access == Access::kAsNew ? 0644 : 0600);
  place.dir->entries[name] = node;
  *file = fake::Held(node, true);
  return Result::kDone;
}

// No deferral is asked for, because no name exists yet that an interrupt could leave behind.
Result CreateUnnamed(Place &place, FilePtr *file) {
  if (int failure = Call("CreateUnnamed")) return ResultOf("CreateUnnamed", failure);
  if (!world.unnamed_files) return Result::kUnsupported;
  if (place.by_path) return Result::kFailed;
  if (!fake::Writable(*place.dir)) return Result::kRefused;
  place.unnamed = fake::NewFile(0644);
  *file = fake::Held(place.unnamed, true);
  return Result::kDone;
}

// All three ways need from to exist, and the world's switch for a way is asked before the target
// is looked at. Nothing in the folder changes unless the result is kDone.
Result Rename(Place &place, const std::string &from, const std::string &to, How how) {
  const char *kind = how == How::kExchanging     ? "Rename exchanging"
                     : how == How::kNotReplacing ? "Rename not replacing"
                                                 : "Rename replacing";
  int failure = Call(kind);
  fake::MustDefer(kind);
  if (failure) return ResultOf(kind, failure);
  auto &entries = place.dir->entries;
  NodePtr a = At(place, from), b = At(place, to);
  if (!a) return Result::kFailed;
  switch (how) {
    case How::kExchanging:
      if (!world.exchanges) return Result::kUnsupported;
      if (!b || b->mount_root) return Result::kFailed;
      // Plays a file system that reports an exchange but does a plain rename: from disappears, to
      // holds the moved file, the other file loses its name, and the result is still kDone.
      if (world.exchange_renames) break;
      entries[from] = b;
      entries[to] = a;
      a->changed = b->changed = world.clock++;
      return Result::kDone;
    case How::kNotReplacing:
      if (!world.no_replace) return Result::kUnsupported;
      if (b) return Result::kTaken;
      break;
    case How::kReplacing:
      if (b && !world.renames_over) return Result::kUnsupported;
      if (b && b->mount_root) return Result::kFailed;  // EBUSY
      break;
  }
  entries.erase(from);
  entries[to] = a;
  a->changed = world.clock++;
  return Result::kDone;
}

// Both names then share one node, so a write through either shows in both and LinksOf counts one
// more.
Result Link(Place &place, const std::string &from, const std::string &to) {
  int failure = Call("Link");
  fake::MustDefer("Link");
  if (failure) return ResultOf("Link", failure);
  if (!world.hard_links) return Result::kUnsupported;
  NodePtr a = At(place, from);
  if (!a) return Result::kFailed;
  if (At(place, to)) return Result::kTaken;
  place.dir->entries[to] = a;
  return Result::kDone;
}

Result LinkUnnamed(Place &place, const std::string &to) {
  int failure = Call("LinkUnnamed");
  fake::MustDefer("LinkUnnamed");
  // Taken out before any result is decided, so a failed attempt uses the file up and a second one
  // gets kFailed. A handle from CreateUnnamed still holds the node.
  NodePtr node = std::move(place.unnamed);
  if (failure) return ResultOf("LinkUnnamed", failure);
  if (!world.names_unnamed) return Result::kUnsupported;
  if (!node) return Result::kFailed;
  if (At(place, to)) return Result::kTaken;
  place.dir->entries[to] = node;
  return Result::kDone;
}

// Takes away only the name: open handles and other links keep the node and its bytes. For a place
// known by its path, name is that whole path.
Result Remove(Place &place, const std::string &name) {
  int failure = Call("Remove");
  fake::MustDefer("Remove");
  if (failure) return Result::kFailed;
  if (place.by_path) {
    NodePtr dir;
    std::string base;
    if (!world.Find(name, false, &dir, &base) || !dir) return Result::kFailed;
    dir->entries.erase(base);
    return Result::kDone;
  }
  if (!At(place, name)) return Result::kFailed;
  place.dir->entries.erase(name);
  return Result::kDone;
}

Result FlushFolder(const Place &) {
  int failure = Call("FlushFolder");
  if (failure) return ResultOf("FlushFolder", failure);
  return world.folder_flushes ? Result::kDone : Result::kUnsupported;
}

// Set-ID bits are lost here even if the owner stays the same, so a mode that has them must be set
// after the owner.
Result SetOwner(File &file, std::uint64_t owner, std::uint64_t group) {
  if (int failure = Call("SetOwner")) return ResultOf("SetOwner", failure);
  if (!world.owners) return Result::kUnsupported;
  // Only root gives a file to another owner, or to a group not its own.
  if (world.user != 0 && (owner != world.user || !world.user_groups.count(
                                                     static_cast<unsigned>(group))))
    return Result::kRefused;
  file.node->owner = static_cast<unsigned>(owner);
  file.node->group = static_cast<unsigned>(group);
  file.node->mode &= ~06000u;  // as chown clears the set-ID bits
  return Result::kDone;
}

Result SetMode(File &file, unsigned mode) {
  if (int failure = Call("SetMode")) return ResultOf("SetMode", failure);
  if (!world.modes) return Result::kUnsupported;
  if (world.user != 0 && file.node->owner != world.user) return Result::kRefused;
  file.node->mode = mode;
  return Result::kDone;
}

Result SetFlags(File &file, std::uint32_t flags) {
  if (int failure = Call("SetFlags")) return ResultOf("SetFlags", failure);
  file.node->flags = flags;
  return Result::kDone;
}

Result SetAttribute(File &file, const std::string &name, const std::string &value) {
  if (int failure = Call("SetAttribute")) return ResultOf("SetAttribute", failure);
  if (!world.attributes) return Result::kUnsupported;
  file.node->attributes[name] = value;
  return Result::kDone;
}

// Removing an attribute that is not there counts as done.
Result RemoveAttribute(File &file, const std::string &name) {
  if (int failure = Call("RemoveAttribute")) return ResultOf("RemoveAttribute", failure);
  if (!world.attributes) return Result::kUnsupported;
  file.node->attributes.erase(name);
  return Result::kDone;
}

namespace {

// The bytes that `file` grows by to hold `size`.
std::uint64_t Growth(const File &file, std::uint64_t size) {
  std::uint64_t now = file.node->bytes.size();
  // The sizes are unsigned, so a smaller size would wrap to a huge growth without this test.
  return size > now ? size - now : 0;
}

}  // namespace

// Only compares; free_bytes is charged by WriteAll and the file keeps its size. A reservation
// therefore does not hold room against other files.
Result Reserve(File &file, std::uint64_t size) {
  if (int failure = Call("Reserve")) return ResultOf("Reserve", failure);
  if (!world.reserves) return Result::kUnsupported;
  return Growth(file, size) <= world.free_bytes ? Result::kDone : Result::kFailed;
}

// Writes from the start of a regular file. Failure 1 writes nothing; failure 2, a full disk or the
// size limit leaves the first half: 10 bytes for an empty file with 3 free leave 5, and free_bytes
// is not charged.
Result WriteAll(File &file, std::string_view bytes) {
  int failure = Call("WriteAll");
  if (failure == 1) return Result::kFailed;
  // A full disk or a file-size limit (of regular files), met part of the
  // way.
  std::uint64_t grows = Growth(file, bytes.size());
  bool regular = file.node->kind == Node::Kind::kFile;
  if (grows > world.free_bytes || (regular && bytes.size() > world.size_limit)) {
    failure = 2;
  } else {
    world.free_bytes -= grows;
  }
  // A failure part of the way: half the bytes are there.
  if (failure == 2) bytes = bytes.substr(0, bytes.size() / 2);
  if (regular) {
    if (!file.node->by_run) fake::MustDefer("WriteAll in place");
    std::string &now = file.node->bytes;
    // Old bytes past the new ones stay until CutAt: "XY" over "abcdef" gives "XYcdef", and a cut
    // at 2 then gives "XY".
    now.replace(0, std::min(now.size(), bytes.size()), bytes);
    // As Linux does on a write: a file capability goes, and so do the
    // set-user-ID and set-group-ID bits for a writer without CAP_FSETID.
    file.node->attributes.erase("security.capability");
    if (world.user != 0) file.node->mode &= ~06000u;
  } else {
    file.node->bytes += bytes;  // what a FIFO's reader got
  }
  return failure == 0 ? Result::kDone : Result::kFailed;
}

// The call is logged even where the world cannot cut. A size beyond the end fills up with zero
// bytes, and free_bytes is left as it was.
Result CutAt(File &file, std::uint64_t size) {
  if (Call("CutAt") || !world.cuts) return Result::kFailed;
  file.node->bytes.resize(size);
  return Result::kDone;
}

Result FlushToDisk(File &) { return Call("FlushToDisk") ? Result::kFailed : Result::kDone; }

Result Close(File &file) {
  // Marked closed before the result is known, so after a failed Close the file is not open either.
  file.open = false;
  return Call("Close") ? Result::kFailed : Result::kDone;
}

}  // namespace output_system
