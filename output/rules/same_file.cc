// Which file a name leads to, and whether two names or two looks are one
// file: the output's name and the input's, the file found and the file
// there now.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "case_fold.h"
#include "rules.h"

namespace rules {

Target LookThrough(const std::string &name, sys::FilePtr *file) {
  switch (sys::Look(nullptr, name, sys::Links::kNotFollowed, file)) {
    case sys::Found::kNothing: return Target::kNothing;
    case sys::Found::kFile: return Target::kFile;
    case sys::Found::kLink: break;
    case sys::Found::kUnknown: return Target::kUnknown;
  }
  switch (sys::Look(nullptr, name, sys::Links::kFollowed, file)) {
    case sys::Found::kNothing: return Target::kLinkToNothing;
    case sys::Found::kFile: return Target::kFile;
    case sys::Found::kLink:
    case sys::Found::kUnknown: break;
  }
  return Target::kUnknown;
}

// An open descriptor keeps its file's numbers to itself; a file that was
// only seen may have been deleted since and its numbers given to a new
// file, which was born, or at least changed, later (the run's own rename
// changes a file, so that then only its birth tells).
bool SameFile(const sys::Facts &now, const sys::Facts &then, Since since) {
  return now.id == then.id &&
         (then.numbers_kept ||
          ((since == Since::kRenamed || now.changed == then.changed) && now.born == then.born));
}

bool Holds(const sys::Place &place, const std::string &name, const sys::File &file,
           Since since) {
  sys::FilePtr there;
  return sys::Look(&place, name, sys::Links::kNotFollowed, &there) == sys::Found::kFile &&
         SameFile(sys::FactsOf(*there), sys::FactsOf(file), since);
}

namespace {

// The name in `names`, a directory's listing, that the file system takes
// `name` for: `name` itself where the listing has it so, else the one
// listed name that folds alike. Empty where that cannot be told (none, or
// more than one).
std::string AsListed(const std::vector<std::string> &names, const std::string &name) {
  if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  std::string folded = FoldCase(name), listed;
  for (const std::string &other : names) {
    if (FoldCase(other) != folded) continue;
    if (!listed.empty()) return "";
    listed = other;
  }
  return listed;
}

enum class Entries { kOne, kTwo, kUnknown };

// The path that `r` leads to inside its file system, from that file
// system's root, where the system says where its mount's root lies there.
std::vector<std::string> Inside(const sys::Resolved &r) {
  std::vector<std::string> path = r.root;
  path.insert(path.end(), r.path.begin() + static_cast<std::ptrdiff_t>(r.mount), r.path.end());
  return path;
}

// The directory `inside` (a path inside the file system of `r`) as a path
// that the system can list: through the mount of `r`, where `inside` lies
// below its root. Empty where it does not.
std::vector<std::string> Through(const sys::Resolved &r, const std::vector<std::string> &inside) {
  if (inside.size() < r.root.size() || !std::equal(r.root.begin(), r.root.end(), inside.begin()))
    return {};
  std::vector<std::string> dir(r.path.begin(), r.path.begin() + static_cast<std::ptrdiff_t>(r.mount));
  dir.insert(dir.end(), inside.begin() + static_cast<std::ptrdiff_t>(r.root.size()), inside.end());
  return dir;
}

// Whether `a` and `b`, paths inside one file system, lead to one directory
// entry: each pair of components names one entry in the directory that the
// components before lead to. Two spellings of a component are one entry
// where the directory's listing takes both for one name; two names it lists
// as they are spelt are two entries. `list` gives the path through which a
// directory of the file system is listed (empty: none reaches it).
template <typename List>
Entries CompareEntries(const std::vector<std::string> &a, const std::vector<std::string> &b,
                       List list) {
  if (a.size() != b.size() || a.empty() || a[0] != b[0]) return Entries::kTwo;
  std::vector<std::string> dir(1, a[0]), names;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      std::vector<std::string> listed = list(dir);
      if (listed.empty() || sys::ListNames(listed, &names) != Result::kDone)
        return Entries::kUnknown;
      std::string x = AsListed(names, a[i]), y = AsListed(names, b[i]);
      if (x.empty() || y.empty()) return Entries::kUnknown;
      if (x != y) return Entries::kTwo;
    }
    dir.push_back(a[i]);
  }
  return Entries::kOne;
}

// Whether the resolved paths `a` and `b`, on one file system, lead to one
// directory entry. Each is compared from the root of the file system it is
// on, whichever of its mounts it was reached through (a bind mount, as a
// container or a user makes one, shows one file system at two places).
// Where the system cannot say where a mount's root lies in its file system
// (no /proc/self/mountinfo), two paths through one mount are still
// compared, from that mount's point; through two mounts they cannot be.
// Where the system says nothing of mounts at all, the paths are compared as
// they stand.
Entries SameEntry(const sys::Resolved &a, const sys::Resolved &b) {
  if (a.root_known && b.root_known) {
    return CompareEntries(Inside(a), Inside(b), [&a, &b](const std::vector<std::string> &dir) {
      std::vector<std::string> path = Through(a, dir);
      return path.empty() ? Through(b, dir) : path;
    });
  }
  if (a.mount_known != b.mount_known || (a.mount_known && a.mount_id != b.mount_id))
    return Entries::kUnknown;
  return CompareEntries(a.path, b.path,
                        [](const std::vector<std::string> &dir) { return dir; });
}

}  // namespace

}  // namespace rules

bool OutputFile::Is(const FileId &id, const std::string &name) const {
  using namespace rules;
  if (!exists()) return false;
  sys::Facts facts = sys::FactsOf(*s_->held);
  if (facts.identified && facts.id == id) return true;
  // A file system that ignores case may number each spelling of a name as
  // a file of its own, a folder's too (exFAT, and FAT through FUSE): there
  // an identity proves two names one file, never two. The two paths decide,
  // component by component; what cannot be told counts as one file, which
  // is never replaced. (Such file systems hold no devices or FIFOs.)
  if (!facts.regular) return false;
  // Files on two file systems are two files, whatever their numbers; on
  // one, the paths are compared from its own root.
  if (facts.identified && facts.id.volume != id.volume) return false;
  sys::Resolved mine, theirs;
  if (sys::Resolve(s_->name, sys::Mounts::kWhich, &mine) != Result::kDone ||
      sys::Resolve(name, sys::Mounts::kWhich, &theirs) != Result::kDone)
    return true;
  // Two paths through one mount compare alike from its point as from the
  // file system's root; only through two is where each root lies needed.
  if (mine.mount_known && theirs.mount_known && mine.mount_id != theirs.mount_id &&
      (sys::Resolve(s_->name, sys::Mounts::kWhereRootLies, &mine) != Result::kDone ||
       sys::Resolve(name, sys::Mounts::kWhereRootLies, &theirs) != Result::kDone))
    return true;
  return SameEntry(mine, theirs) != Entries::kTwo;
}
