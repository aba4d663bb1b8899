// The output file's rules over the operations of fake_system.h, which only
// store: every way the rules write (a new file, through a link to nothing, a
// replacement by rename, a rewrite in place, a FIFO), on file systems that
// offer each thing or lack it, run with each of its operations failed in
// turn, with each of its results, and with the world changed just before
// each operation (the file swapped, deleted, made anew under its number, a
// second name added, an empty file or a FIFO put where a link leads). After
// every run the promise holds: each name the test made leads to what it led
// to, or the output's to the new file whole (keeping the old one's
// identity); nothing the run made is left but that; Commit says whether the
// new file is there; the interrupts were deferred where they must be, and
// the temporary an interrupt would remove was the one there was. Where a
// way of the system fails but another serves (a rename flag refused, no
// hard links, an identity that cannot be kept), the run still writes, the
// way the rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_system.h"
#include "output_file.h"
#include "output_system.h"
#include "temporary_name.h"

namespace {

using fake::Node;
using fake::NodePtr;
using fake::World;
using Kind = Node::Kind;
using Protection = fake::World::Protection;

const std::string kNew(3000, 'n');
const std::string kOld(5000, 'o');  // longer: a rewrite must cut it

// A way of writing, by the world the run starts in.
struct Way {
  const char *name;
  const char *output;  // the name the program is given
  const char *target;  // the name that ends up holding the new file
  std::function<void(World &)> set_up;
};

// A file system without any of the calls that keep a name from being
// replaced: no files without a name, no rename flag, no hard links (FAT and
// exFAT through FUSE).
void NothingRefusesToReplace(World &w) {
  w.unnamed_files = false;
  w.no_replace = false;
  w.hard_links = false;
}

const Way kWays[] = {
    {"new file", "out.fit", "out.fit", [](World &) {}},
    {"new file in a folder", "sub/out.fit", "sub/out.fit",
     [](World &w) { w.Make("sub/keep", Kind::kFile, "kept"); }},
    {"new file, no unnamed files", "out.fit", "out.fit",
     [](World &w) { w.unnamed_files = false; }},
    {"new file, unnamed files the system will not name", "out.fit", "out.fit",
     [](World &w) { w.names_unnamed = false; }},
    {"new file, no rename that refuses to replace (NFS)", "out.fit", "out.fit",
     [](World &w) {
       w.unnamed_files = false;
       w.no_replace = false;
     }},
    {"new file, nothing refuses to replace (FUSE)", "out.fit", "out.fit",
     NothingRefusesToReplace},
    {"new file, renames that will not replace (FUSE, Debian 13)", "out.fit", "out.fit",
     [](World &w) {
       NothingRefusesToReplace(w);
       w.renames_over = false;
     }},
    {"through a link to nothing", "out.fit", "sub/target.fit",
     [](World &w) {
       w.Make("sub/keep", Kind::kFile, "kept");
       w.Make("out.fit", Kind::kLink, "sub/target.fit");
     }},
    {"through a link to nothing, renames that will not replace (FUSE, Debian 13)", "out.fit",
     "sub/target.fit",
     [](World &w) {
       NothingRefusesToReplace(w);
       w.exchanges = false;
       w.renames_over = false;
       w.Make("sub/keep", Kind::kFile, "kept");
       w.Make("out.fit", Kind::kLink, "sub/target.fit");
     }},
    {"through a link to nothing, no exchange of names", "out.fit", "sub/target.fit",
     [](World &w) {
       w.exchanges = false;
       w.Make("sub/keep", Kind::kFile, "kept");
       w.Make("out.fit", Kind::kLink, "sub/target.fit");
     }},
    {"replaced by rename", "out.fit", "out.fit",
     [](World &w) {
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       old->mode = 0640;
       old->attributes = {{"user.a", "1"}, {"system.posix_acl_access", "acl"}};
     }},
    {"replaced by rename, no exchange of names", "out.fit", "out.fit",
     [](World &w) {
       w.exchanges = false;
       w.Make("out.fit", Kind::kFile, kOld)->mode = 0600;
     }},
    {"replaced, an exchange that renames over (exFAT through FUSE, Debian 13)", "out.fit",
     "out.fit",
     [](World &w) {
       NothingRefusesToReplace(w);
       w.exchange_renames = true;
       w.Make("out.fit", Kind::kFile, kOld)->mode = 0600;
     }},
    {"replaced, renames that will not replace (FUSE, Debian 13)", "out.fit", "out.fit",
     [](World &w) {
       NothingRefusesToReplace(w);
       w.exchanges = false;
       w.renames_over = false;
       w.Make("out.fit", Kind::kFile, kOld);
     }},
    {"replaced on FAT: no owners, modes, attributes or cuts", "out.fit", "out.fit",
     [](World &w) {
       NothingRefusesToReplace(w);
       w.exchanges = false;
       w.owners = w.modes = w.attributes = w.cuts = false;
       w.Make("out.fit", Kind::kFile, kOld)->mode = w.fixed_mode;
     }},
    {"replaced through a link", "out.fit", "sub/real.fit",
     [](World &w) {
       NodePtr old = w.Make("sub/real.fit", Kind::kFile, kOld);
       old->mode = 0600;
       w.Make("out.fit", Kind::kLink, "sub/real.fit");
     }},
    {"replaced: a set-user-ID file with a capability", "out.fit", "out.fit",
     [](World &w) {
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       old->mode = 04755;
       old->attributes = {{"security.capability", "cap_net_raw"}};
     }},
    {"replaced: the group alone another, one of the user's", "out.fit", "out.fit",
     [](World &w) {
       w.user_groups.insert(1001);
       w.Make("out.fit", Kind::kFile, kOld)->group = 1001;
     }},
    {"replaced by root: another user's file", "out.fit", "out.fit",
     [](World &w) {
       w.user = 0;
       w.user_groups = {0};
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       old->owner = old->group = 2000;
       old->mode = 06750;
     }},
    {"rewritten in place: a second name", "out.fit", "out.fit",
     [](World &w) {
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       w.root->entries["twin.fit"] = old;
     }},
    {"rewritten in place: another owner's", "out.fit", "out.fit",
     [](World &w) {
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       old->owner = old->group = 2000;
       old->mode = 0666;
     }},
    {"rewritten in place: another user's set-user-ID file", "out.fit", "out.fit",
     [](World &w) {
       NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
       old->owner = old->group = 2000;
       old->mode = 04777;
     }},
    {"rewritten in place: mounted over its name", "out.fit", "out.fit",
     [](World &w) { w.Make("out.fit", Kind::kFile, kOld)->mount_root = true; }},
    {"replaced by rename, mounted over its name or not, the system cannot say", "out.fit",
     "out.fit",
     [](World &w) {
       w.mounts_told = false;
       w.Make("out.fit", Kind::kFile, kOld);
     }},
    // Windows gives a new file the access list of the user and the folder,
    // whatever is asked: a file with another keeps it only in place.
    {"rewritten in place: another access list (Windows)", "out.fit", "out.fit",
     [](World &w) { w.Make("out.fit", Kind::kFile, kOld)->access = "another owner|read"; }},
    {"rewritten in place: an access list that cannot be read (Windows)", "out.fit", "out.fit",
     [](World &w) { w.Make("out.fit", Kind::kFile, kOld)->access_known = false; }},
    {"replaced: a file with attributes of its own (Windows: hidden, archive)", "out.fit",
     "out.fit", [](World &w) { w.Make("out.fit", Kind::kFile, kOld)->flags = 0x22; }},
    {"a FIFO with a reader", "out.fit", "out.fit",
     [](World &w) { w.Make("out.fit", Kind::kFifo)->reader = true; }},
};

const Way &WayNamed(const std::string &name) {
  for (const Way &way : kWays)
    if (name == way.name) return way;
  ADD_FAILURE() << "no way " << name;
  return kWays[0];
}

// A change of the world just before some operation, made to the name that
// holds (or will hold) the output.
struct Change {
  const char *name;
  std::function<void(World &, const std::string &target)> apply;
};

NodePtr Intruder(World &w) {
  NodePtr node = std::make_shared<Node>();
  node->bytes = "another file";
  node->number = w.next_number++;
  node->owner = node->group = 2000;
  return node;
}

// Another program's file, made by `make` from another user's, put at
// `target`: over what is there (`over`), or only where nothing is.
void Put(World &w, const std::string &target, bool over,
         const std::function<void(World &, Node &)> &make) {
  NodePtr dir;
  std::string base;
  w.Find(target, false, &dir, &base);
  if (!dir || (!over && dir->entries.count(base))) return;
  NodePtr node = Intruder(w);
  make(w, *node);
  dir->entries[base] = node;
}

void AsItIs(World &, Node &) {}
void Empty(World &, Node &n) {
  n.bytes.clear();
  n.mode = 0666;  // another user's, which anyone may write
}
void Fifo(World &, Node &n) {
  n.kind = Kind::kFifo;
  n.reader = true;
  n.mode = 0666;  // anyone may write to it
}

const Change kChanges[] = {
    {"another file moved under the name",
     [](World &w, const std::string &target) { Put(w, target, true, AsItIs); }},
    {"the file deleted",
     [](World &w, const std::string &target) {
       NodePtr dir;
       std::string base;
       w.Find(target, false, &dir, &base);
       if (dir) dir->entries.erase(base);
     }},
    {"the file made anew under its number",
     [](World &w, const std::string &target) {
       NodePtr old = w.Find(target, false);
       if (!old) return;
       Put(w, target, true, [old](World &, Node &n) { n.number = old->number; });
     }},
    {"an empty file put there",
     [](World &w, const std::string &target) { Put(w, target, false, Empty); }},
    {"this user's empty file with an attribute put there",
     [](World &w, const std::string &target) {
       Put(w, target, false, [](World &world, Node &n) {
         n.bytes.clear();
         n.owner = world.user;
         n.group = *world.user_groups.begin();
         n.attributes = {{"user.other", "theirs"}};
       });
     }},
    {"a FIFO put there",
     [](World &w, const std::string &target) { Put(w, target, false, Fifo); }},
    {"a FIFO moved under the name",
     [](World &w, const std::string &target) { Put(w, target, true, Fifo); }},
    {"a second name added",
     [](World &w, const std::string &target) {
       NodePtr node = w.Find(target, false);
       if (node && node->kind == Kind::kFile && !node->by_run)
         w.root->entries["second.fit"] = node;
     }},
};

// What a name led to, as the test saw it.
struct Seen {
  NodePtr node;
  std::string bytes;
  unsigned mode, owner, group;
  std::map<std::string, std::string> attributes;
  std::string access;
  bool access_known;
  std::uint32_t flags;
};

std::map<std::string, Seen> Look(const World &w) {
  std::map<std::string, Seen> seen;
  for (const auto &[name, node] : w.Names())
    if (!node->by_run)
      seen[name] = {node,         node->bytes,        node->mode,  node->owner,
                    node->group,  node->attributes,   node->access, node->access_known,
                    node->flags};
  return seen;
}

struct Outcome {
  bool looked = false, opened = false, committed = false;
  OutputFile::Kept kept;
  int deferred_after_commit = 0;  // interrupts deferred once Commit returned
};

// A conversion's use of the output file, as the program makes it.
Outcome Convert(const char *name) {
  Outcome run;
  OutputFile out(name);
  run.looked = out.Look();
  if (!run.looked) return run;
  run.opened = out.Open(kNew.size());
  if (!run.opened) return run;
  run.committed = out.Commit(kNew);
  run.kept = out.kept();
  run.deferred_after_commit = fake::TheWorld().deferrals;
  return run;
}

// What a file holds, in words short enough for a failure's message.
std::string Said(const std::string &bytes) {
  if (bytes == kNew) return "the new contents";
  if (bytes == kOld) return "the old contents";
  if (bytes.size() > 40) return std::to_string(bytes.size()) + " bytes";
  return "\"" + bytes + "\"";
}

// A name of the run's own: a new file's (.ccdmorph-new-XXXXXX), or an old
// file's set aside (NAME.ccdmorph-old-XXXXXX).
bool IsTemporary(const std::string &name) {
  return name.rfind(".ccdmorph-new-") == name.find_last_of('/') + 1 ||
         name.find(".ccdmorph-old-") != std::string::npos;
}

// What the run left: whether a way's target holds the new file, and
// whether it is the file found there at the start (written in place).
struct Left {
  bool written = false, in_place = false;
  OutputFile::Kept kept;  // what the run said it left beside the output
};

class OutputRules : public testing::Test {
 protected:
  // Runs `way` with the world set by `prepare` (failures, a change); then
  // checks the promise. `what` names the case.
  Left Check(const Way &way, const std::string &what,
             const std::function<void(World &)> &prepare, bool *committed = nullptr) {
    SCOPED_TRACE(std::string(way.name) + "; " + what);
    fake::Reset();
    World &w = fake::TheWorld();
    way.set_up(w);
    std::map<std::string, Seen> start = Look(w);
    // The file found under the output's name, the only one the run may
    // write to or replace.
    NodePtr found = w.Find(way.target, false);
    prepare(w);
    // The world as it is after the change, where one came, and the call it
    // came before.
    std::map<std::string, Seen> before = start;
    if (w.change) {
      auto change = w.change;
      w.change = [&before, change](World &world) {
        change(world);
        before = Look(world);
      };
    }
    Outcome run = Convert(way.output);
    if (committed) *committed = run.committed;
    auto call = [&w](int k) {
      return k > 0 && k <= static_cast<int>(w.calls.size()) ? w.calls[k - 1] : "";
    };
    std::string failed = call(w.fail_at);
    // The one gap a plain rename leaves, where nothing refuses to replace: a
    // file moved under the name just before it, after the last look, is
    // replaced.
    bool last_moment = w.changed && ((w.renames_over && call(w.change_at) == "Rename replacing") ||
                                     (w.exchange_renames && call(w.change_at) == "Rename exchanging"));
    std::map<std::string, NodePtr> names = w.Names();
    NodePtr result = w.Find(way.target, false);
    bool at_name = result && result->bytes == kNew;
    // A replacement that put the new file in place but could not remove the
    // old one, or flush its name, or undo an exchange or a setting aside:
    // the run says it failed, and says where it left what it could not put
    // back or remove (Kept), each under a name that says what it holds.
    const OutputFile::Kept &kept = run.kept;
    bool kept_beside = !kept.old_file.empty() || !kept.new_file.empty();
    if (kept_beside) {
      EXPECT_FALSE(run.committed) << "a run that kept files beside the output succeeded";
    }
    if (!kept.old_file.empty()) {
      std::string target = way.target;
      std::string base = target.substr(target.find_last_of('/') + 1);
      std::string folder = target.substr(0, target.size() - base.size());
      bool under_temporary = kept.old_file.rfind(folder + ".ccdmorph-new-", 0) == 0;
      EXPECT_TRUE(under_temporary ||
                  (kept.old_file.rfind(folder + base + ".ccdmorph-old-", 0) == 0 &&
                   kept.old_file.size() == folder.size() + base.size() + 20))
          << "the old file kept as " << kept.old_file;
      NodePtr there = w.Find(kept.old_file, false);
      EXPECT_TRUE(there && !there->by_run) << kept.old_file << " holds no old file";
    }
    if (!kept.new_file.empty()) {
      NodePtr there = w.Find(kept.new_file, false);
      EXPECT_TRUE(there && there->by_run && there->bytes == kNew)
          << kept.new_file << " holds no new file";
    }
    bool named = !run.committed && at_name &&
                 (kept_beside || failed == "FlushFolder" || failed == "Remove");
    // The name never ends a run empty while the run holds a whole file for
    // it: where the old file could not get its name back, the new one has
    // it, or both are kept beside it.
    if (found && !w.changed && !result) {
      EXPECT_TRUE(!kept.old_file.empty() && !kept.new_file.empty())
          << "the name left empty, " << (kept.old_file.empty() ? "no" : "the") << " old file kept, "
          << (kept.new_file.empty() ? "no" : "the") << " new file kept";
    }

    // Nothing made by the run is left but the new file under its name. (The
    // exception: where the place of the empty file made through a link
    // cannot be learnt at all, nothing can remove it.)
    bool unknown_place = failed == "PlaceOf file" && w.failure == 3;
    // (And where the removal of a temporary fails, nothing can remove it.)
    bool not_removed = failed == "Remove";
    for (const auto &[name, node] : names) {
      if (node->by_run && !(unknown_place && node->bytes.empty()) &&
          !(not_removed && IsTemporary(name)) && name != kept.new_file) {
        EXPECT_TRUE(name == way.target && node->bytes == kNew)
            << name << " left, holding " << Said(node->bytes);
      }
    }
    // A rewrite in place that failed once it was being written leaves what
    // it got to.
    bool cut_short = false;
    for (int k = 1; k <= w.fail_at && k <= static_cast<int>(w.calls.size()); ++k)
      cut_short = cut_short || w.calls[k - 1] == "WriteAll";
    // Whether a file of the test's is where the run said it kept it.
    auto kept_under_temporary = [&names, &kept](const NodePtr &node) {
      auto it = names.find(kept.old_file);
      return !kept.old_file.empty() && it != names.end() && it->second == node;
    };
    // Every name the test made leads to what it led to, holding what it
    // held; the file found may hold the new contents, and the output's
    // name may lead to the new file instead, with the old one's identity.
    for (const auto &[name, was] : before) {
      if (IsTemporary(name)) continue;
      auto it = names.find(name);
      if (it == names.end() || it->second != was.node) {
        if (kept_beside && kept_under_temporary(was.node)) {
          EXPECT_EQ(Said(was.node->bytes), Said(was.bytes)) << name << " kept beside";
          continue;
        }
      }
      if (it == names.end()) {
        ADD_FAILURE() << name << " is gone";
        continue;
      }
      const NodePtr &now = it->second;
      if (now != was.node) {
        EXPECT_TRUE(name == way.target && (was.node == found || last_moment))
            << name << " replaced";
        EXPECT_EQ(Said(now->bytes), Said(kNew)) << name;
        if (last_moment) continue;
        EXPECT_EQ(now->mode, was.mode) << name;
        EXPECT_EQ(now->owner, was.owner) << name;
        EXPECT_EQ(now->group, was.group) << name;
        EXPECT_EQ(now->attributes, was.attributes) << name;
        EXPECT_EQ(now->access, was.access) << name;
        EXPECT_EQ(now->access_known, was.access_known) << name;
        EXPECT_EQ(now->flags, was.flags) << name;
        // No other name of the old file keeps the old contents, unless it
        // was added after the run learnt the file's names.
        if (!w.changed && !kept_beside) {
          EXPECT_EQ(w.LinksOf(was.node.get()), 0) << name;
        }
        continue;
      }
      if (now->bytes == was.bytes) continue;
      EXPECT_EQ(now, found) << name << " written, holding " << Said(now->bytes);
      if (now == found && now->kind == Kind::kFile && !(cut_short && !run.committed)) {
        EXPECT_EQ(Said(now->bytes), Said(kNew)) << name;
      }
    }
    // No name the test did not make, but the new output and what is kept
    // beside it.
    for (const auto &[name, node] : names) {
      if (!before.count(name) && !start.count(name) && !node->by_run &&
          name != kept.old_file)
        ADD_FAILURE() << name << " appeared";
    }
    // Commit tells the truth: the new contents are under the output's name,
    // or in the file found (which may have lost its name meanwhile); else
    // nothing the test made holds them. A directory whose flush fails after
    // the rename is never success.
    bool in_found = found && (found->bytes == kNew ||
                              (found->kind == Kind::kFifo && !found->bytes.empty()));
    if (failed == "FlushFolder" && w.failure == 2) {
      EXPECT_FALSE(run.committed) << "a failed flush of the directory reported as success";
    }
    if (run.committed) {
      EXPECT_TRUE(at_name || in_found) << "committed, but the new file is not there";
    } else if (!cut_short && !named) {
      for (const auto &[name, was] : before) {
        if (was.node->kind == Kind::kFifo || IsTemporary(name)) continue;
        NodePtr now = names.count(name) ? names[name] : nullptr;
        if (!now && kept_beside && kept_under_temporary(was.node)) continue;
        EXPECT_TRUE(now && now->bytes == was.bytes) << name << " changed";
      }
    }
    // Interrupts deferred where they must be, and resumed at the end; the
    // handler's record named the temporary there was.
    if (failed != "Defer") {
      EXPECT_TRUE(w.undeferred.empty()) << w.undeferred.front() << " not deferred";
    }
    EXPECT_EQ(w.deferrals, 0);
    // An interrupt that comes once Commit has returned ends the run at once
    // (a report being written, say), but where a file is left beside the
    // output: then it waits until the caller has said where.
    if (run.opened && !kept_beside) {
      EXPECT_EQ(run.deferred_after_commit, 0) << "interrupts still deferred after Commit";
    }
    EXPECT_FALSE(w.armed) << "the handler still names " << w.doomed_name;
    EXPECT_EQ(w.doomed_owner, nullptr) << "the handler still records " << w.doomed_name;
    if (!w.fail_at && !w.change && w.failing.empty()) {
      EXPECT_TRUE(run.committed);
    }
    return Left{at_name || in_found, found && result == found, kept};
  }
};

// The operations a plain run of `way` calls, in order; *named, where given:
// the number of the first call made once the new file has its name.
std::vector<std::string> Calls(const Way &way, std::size_t *named = nullptr) {
  fake::Reset();
  World &w = fake::TheWorld();
  way.set_up(w);
  std::size_t first = 0;
  w.observe = [&first, &way](World &world, int number) {
    NodePtr node = world.Find(way.target, false);
    if (!first && node && node->bytes == kNew) first = static_cast<std::size_t>(number);
  };
  Convert(way.output);
  if (named) *named = first ? first : w.calls.size() + 1;
  return w.calls;
}

TEST_F(OutputRules, EachWayAsItIs) {
  for (const Way &way : kWays) Check(way, "nothing failing", [](World &) {});
}

TEST_F(OutputRules, EachOperationFailingInTurn) {
  for (const Way &way : kWays) {
    std::vector<std::string> calls = Calls(way);
    for (std::size_t k = 1; k <= calls.size(); ++k)
      for (int failure = 1; failure <= fake::FailuresOf(calls[k - 1]); ++failure)
        Check(way, calls[k - 1] + " #" + std::to_string(k) + " failing, failure " +
                       std::to_string(failure),
              [k, failure](World &w) {
                w.fail_at = static_cast<int>(k);
                w.failure = failure;
              });
  }
}

TEST_F(OutputRules, TheWorldChangedBeforeEachOperation) {
  for (const Way &way : kWays) {
    std::size_t named;
    std::vector<std::string> calls = Calls(way, &named);
    // (Before and during the first look, whose calls look at the name and
    // through its link, is the world as it starts; once the new file has
    // its name, what changes is another program's doing.)
    std::size_t first = calls.size() > 1 && calls[1] == "Look followed" ? 2 : 1;
    for (std::size_t k = first + 1; k < named; ++k)
      for (const Change &change : kChanges)
        Check(way, std::string(change.name) + " before " + calls[k - 1] + " #" +
                       std::to_string(k),
              [k, &change, &way](World &w) {
                w.change_at = static_cast<int>(k);
                std::string target = way.target;
                w.change = [&change, target](World &world) {
                  change.apply(world, target);
                };
              });
  }
}

// Where one way of the system fails as a system without it fails, the
// rules take the next, and the run still writes: renamed (a new file) or in
// place (the file found), as the case says.
TEST_F(OutputRules, EachFallbackStillWrites) {
  enum class Kept { kEither, kRenamed, kInPlace };
  struct Case {
    const char *way;
    std::vector<World::Failing> failing;
    Kept kept;
  };
  const Case cases[] = {
      // A new file: without a name, else under a temporary name, put in
      // place by the first way that never replaces a file.
      {"new file", {{"CreateUnnamed", 1, 1}}, Kept::kEither},
      {"new file", {{"CreateUnnamed", 1, 2}}, Kept::kEither},
      {"new file", {{"LinkUnnamed", 1, 1}}, Kept::kEither},
      {"new file, no unnamed files", {{"Rename not replacing", 1, 1}}, Kept::kEither},
      {"new file, no rename that refuses to replace (NFS)", {{"Link", 1, 1}},
       Kept::kEither},
      // A replacement: by an exchange of names, else a plain rename, else
      // with the old file set aside.
      {"replaced by rename", {{"Rename exchanging", 1, 1}}, Kept::kRenamed},
      {"replaced by rename, no exchange of names", {{"Rename replacing", 1, 1}},
       Kept::kRenamed},
      {"replaced, renames that will not replace (FUSE, Debian 13)", {}, Kept::kRenamed},
      {"replaced on FAT: no owners, modes, attributes or cuts", {}, Kept::kRenamed},
      {"replaced by rename", {{"FlushFolder", 0, 1}}, Kept::kRenamed},
      // Where the old file's identity cannot be given to a new one, or its
      // folder not written, it is rewritten in place.
      {"replaced by rename", {{"PlaceOf file", 1, 1}}, Kept::kInPlace},
      {"replaced by rename", {{"Create", 1, 1}}, Kept::kInPlace},
      {"replaced by rename", {{"SetMode", 1, 1}}, Kept::kInPlace},  // 0640 not kept
      {"replaced by rename", {{"SetMode", 1, 2}}, Kept::kInPlace},
      {"replaced by rename", {{"SetAttribute", 1, 1}}, Kept::kInPlace},
      {"replaced by rename", {{"SetAttribute", 1, 2}}, Kept::kInPlace},
      {"replaced by root: another user's file", {}, Kept::kRenamed},
      {"replaced by root: another user's file", {{"SetOwner", 1, 1}}, Kept::kInPlace},
      {"replaced by root: another user's file", {{"SetOwner", 1, 2}}, Kept::kInPlace},
      {"replaced: the group alone another, one of the user's", {}, Kept::kRenamed},
      {"replaced: the group alone another, one of the user's", {{"SetOwner", 1, 2}},
       Kept::kInPlace},
      {"rewritten in place: another owner's", {}, Kept::kInPlace},
      // A rewrite reserves room, else counts it; it keeps what the system
      // leaves it of its mode.
      {"rewritten in place: a second name", {{"Reserve", 1, 1}}, Kept::kInPlace},
      {"rewritten in place: another user's set-user-ID file", {}, Kept::kInPlace},
      {"rewritten in place: mounted over its name", {}, Kept::kInPlace},
      // Where the system cannot say whether the file is mounted over its
      // name, the rename finds out.
      {"replaced by rename, mounted over its name or not, the system cannot say", {},
       Kept::kRenamed},
      {"rewritten in place: another access list (Windows)", {}, Kept::kInPlace},
      {"rewritten in place: an access list that cannot be read (Windows)", {},
       Kept::kInPlace},
      {"replaced: a file with attributes of its own (Windows: hidden, archive)", {},
       Kept::kRenamed},
      {"replaced: a file with attributes of its own (Windows: hidden, archive)",
       {{"SetFlags", 1, 2}}, Kept::kInPlace},
  };
  for (const Case &c : cases) {
    std::string what = "fallback";
    for (const World::Failing &f : c.failing)
      what += ", " + f.name + " #" + std::to_string(f.nth) + " failure " +
              std::to_string(f.failure);
    bool committed = false;
    Left left = Check(WayNamed(c.way), what,
                      [&c](World &w) { w.failing = c.failing; }, &committed);
    SCOPED_TRACE(std::string(c.way) + "; " + what);
    EXPECT_TRUE(committed);
    EXPECT_TRUE(left.written);
    if (c.kept != Kept::kEither) {
      EXPECT_EQ(left.in_place, c.kept == Kept::kInPlace);
    }
  }
}

// An undoing that fails in turn: an exchange of names that cannot be put
// back, an old file set aside that cannot get its name back or be removed.
// Nothing the run did not make is removed: every file of the test's is
// whole under some name (the target, or beside it), and the run says it
// failed (Check).
TEST_F(OutputRules, AnUndoThatFailsKeepsBothFiles) {
  struct Case {
    const char *way;
    std::vector<World::Failing> failing;
    bool intrude;  // another file moved under the name before the exchange
  };
  const Case cases[] = {
      {"replaced by rename", {{"FlushFolder", 1, 2}, {"Rename exchanging", 2, 2}}, false},
      {"replaced by rename", {{"Remove", 1, 1}, {"Rename exchanging", 2, 2}}, false},
      {"replaced by rename", {{"Rename exchanging", 2, 2}}, true},
      {"replaced, renames that will not replace (FUSE, Debian 13)",
       {{"Rename replacing", 3, 2}, {"Rename replacing", 4, 2}}, false},
      {"replaced, renames that will not replace (FUSE, Debian 13)", {{"Remove", 1, 1}}, false},
      {"replaced, renames that will not replace (FUSE, Debian 13)",
       {{"FlushFolder", 2, 2}}, false},
      // What came out of an exchange that cannot be undone, where it cannot
      // be given a name that says what it is either: under the temporary's.
      {"replaced by rename",
       {{"FlushFolder", 1, 2}, {"Rename exchanging", 2, 2}, {"Rename not replacing", 1, 1}},
       false},
      {"replaced by rename",
       {{"Rename exchanging", 2, 2}, {"Rename not replacing", 1, 2}}, true},
  };
  for (const Case &c : cases) {
    std::string what = c.intrude ? "another file moved under the name" : "undo failing";
    for (const World::Failing &f : c.failing)
      what += ", " + f.name + " #" + std::to_string(f.nth);
    // Just before the first exchange.
    std::vector<std::string> calls = Calls(WayNamed(c.way));
    int exchange = static_cast<int>(
        std::find(calls.begin(), calls.end(), "Rename exchanging") - calls.begin() + 1);
    bool committed = true;
    Left left = Check(WayNamed(c.way), what,
                      [&c, exchange](World &w) {
                        w.failing = c.failing;
                        if (!c.intrude) return;
                        w.change_at = exchange;
                        w.change = [](World &world) { Put(world, "out.fit", true, AsItIs); };
                      },
                      &committed);
    EXPECT_FALSE(committed) << c.way << "; " << what;
    // Under a name that says it is the old file, but where that name could
    // not be given.
    bool renamed = std::none_of(c.failing.begin(), c.failing.end(), [](const World::Failing &f) {
      return f.name == "Rename not replacing";
    });
    EXPECT_EQ(left.kept.old_file.find(renamed ? "out.fit.ccdmorph-old-" : ".ccdmorph-new-"), 0u)
        << c.way << "; " << what << ": kept as " << left.kept.old_file;
  }
}

// Where a rename cannot replace a file, the old file is set aside under a
// name that says so while the new one takes its name. Each step from there
// to the new file's rename failing, with each of its failures, and then the
// old file's return to its name failing too, with each of its failures: the
// new file takes the name after all, and the old one stays beside it,
// said; where the new file's rename fails as well, both stay, said.
// (Check holds the rest: nothing of the test's is lost or replaced.)
TEST_F(OutputRules, WhereNoRenameReplacesTheNameNeverEndsEmpty) {
  {
    const char *name = "replaced, renames that will not replace (FUSE, Debian 13)";
    const Way &way = WayNamed(name);
    std::vector<std::string> calls = Calls(way);
    // The setting aside: the plain rename after the longest name is learnt.
    auto longest = std::find(calls.begin(), calls.end(), "LongestName");
    ASSERT_NE(longest, calls.end()) << name;
    auto aside = std::find(longest, calls.end(), "Rename replacing");
    ASSERT_NE(aside, calls.end()) << name;
    // The rename-in: the first plain rename after the old file is set aside.
    auto rename_in = std::find(aside + 1, calls.end(), "Rename replacing");
    ASSERT_NE(rename_in, calls.end()) << name;
    for (auto step = aside + 1; step <= rename_in; ++step) {
      std::size_t k = static_cast<std::size_t>(step - calls.begin()) + 1;
      // The plain renames until the failing step, which is one of them
      // where it is the rename-in: the next one is the old file's return.
      int renames = static_cast<int>(std::count(calls.begin(), step + 1, "Rename replacing"));
      for (int failure = 1; failure <= fake::FailuresOf(*step); ++failure) {
        // (A directory that cannot be flushed at all is no failure.)
        if (*step == "FlushFolder" && failure == 1) continue;
        for (int back = 1; back <= fake::FailuresOf("Rename replacing"); ++back)
          for (bool new_fails : {false, true}) {
            std::string what = *step + " #" + std::to_string(k) + " failure " +
                               std::to_string(failure) + ", the old file's return failure " +
                               std::to_string(back) +
                               (new_fails ? ", the new file's rename failing too" : "");
            bool committed = true;
            Left left = Check(way, what,
                              [&](World &w) {
                                w.fail_at = static_cast<int>(k);
                                w.failure = failure;
                                w.failing.push_back({"Rename replacing", renames + 1, back});
                                if (new_fails)
                                  w.failing.push_back({"Rename replacing", renames + 2, 2});
                              },
                              &committed);
            SCOPED_TRACE(std::string(name) + "; " + what);
            EXPECT_FALSE(committed);
            EXPECT_EQ(left.written, !new_fails);
          }
      }
    }
  }
}

// Where no rename replaces a file and no name is left to set the old one
// aside under (every name the run draws is taken, which means something
// else is wrong), the old file never leaves its name, and the new one goes:
// nothing is kept beside the output.
TEST_F(OutputRules, NoNameToSetTheOldFileAsideUnderLeavesItWhole) {
  fake::Reset();
  World &w = fake::TheWorld();
  WayNamed("replaced, renames that will not replace (FUSE, Debian 13)").set_up(w);
  TemporaryNames names(OldFilePrefix("out.fit", w.name_limit), output_system::NameSeed() + 1);
  for (std::string name; names.Next(&name);) w.Make(name, Kind::kFile, "taken");
  std::map<std::string, Seen> before = Look(w);
  Outcome run = Convert("out.fit");
  EXPECT_TRUE(run.opened);
  EXPECT_FALSE(run.committed);
  EXPECT_EQ(run.kept.old_file, "");
  EXPECT_EQ(run.kept.new_file, "");
  std::map<std::string, Seen> after = Look(w);
  ASSERT_EQ(after.size(), before.size());
  for (const auto &[name, was] : before) {
    EXPECT_EQ(after[name].node, was.node) << name;
    EXPECT_EQ(Said(after[name].bytes), Said(was.bytes)) << name;
  }
  EXPECT_EQ(w.Names().size(), before.size()) << "a file of the run's left";
}

// Linux's protection of other users' files in sticky folders that others
// may write, applied by the rules as the kernel would to a creating open.
TEST_F(OutputRules, ProtectedFilesAsTheKernelProtectsThem) {
  using K = Protection::Kind;
  struct Case {
    const char *what;
    unsigned folder_mode;
    Protection protection;
    bool fifo, written;
    unsigned folder_owner = 0;
  };
  const Case cases[] = {
      {"anyone may write the folder, level 0", 01777, {K::kLevel, 0}, false, true},
      {"anyone may write the folder, level 1", 01777, {K::kLevel, 1}, false, false},
      {"anyone may write the folder, level 2", 01777, {K::kLevel, 2}, false, false},
      {"its group may write the folder, level 1", 01775, {K::kLevel, 1}, false, true},
      {"its group may write the folder, level 2", 01775, {K::kLevel, 2}, false, false},
      {"a FIFO, its group may write the folder, level 2", 01775, {K::kLevel, 2}, true, false},
      {"a FIFO, anyone may write the folder, level 0", 01777, {K::kLevel, 0}, true, true},
      {"no sticky bit, level 2", 00777, {K::kLevel, 2}, false, true},
      {"the folder the file's owner's, level 2", 01777, {K::kLevel, 2}, false, true, 2000},
      {"no such protection here", 01777, {K::kNone, 0}, false, true},
      {"no /proc: the setting cannot be seen, taken as 2", 01775, {K::kHidden, 0}, false, false},
      {"a setting that cannot be read", 01777, {K::kUnknown, 0}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    World &w = fake::TheWorld();
    w.protection = c.protection;
    NodePtr file = w.Make("shared/out.fit", c.fifo ? Kind::kFifo : Kind::kFile, kOld);
    file->owner = file->group = 2000;
    file->mode = 0666;
    file->reader = true;
    NodePtr folder = w.Find("shared", false);
    folder->mode = c.folder_mode;
    folder->owner = c.folder_owner;
    Outcome run = Convert("shared/out.fit");
    EXPECT_EQ(run.committed, c.written);
    EXPECT_EQ(run.opened, c.written);
    NodePtr now = w.Find("shared/out.fit", false);
    if (!c.written) {
      EXPECT_EQ(now, file);
      EXPECT_EQ(Said(now->bytes), Said(kOld));
    }
  }
}

}  // namespace

namespace {

// What the output file makes of what a file system lacks or limits.
//
// The input under any spelling of its path: on a file system that ignores
// case and numbers each spelling of a path as a file of its own, folders
// included (exFAT through FUSE), the output is the input wherever its path
// reaches the input's entry; another file spelt in another case is not.
TEST(OutputLimits, TheInputUnderAnySpellingIsTheInput) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Case {
    const char *what;
    std::string input, output;
    std::vector<std::string> others;  // other files there
    bool same;
    bool ignores_case = true;
    std::vector<World::Failing> failing = {};  // operations that fail
    // Mounts made after the files: the file system's second mount, a
    // second file system.
    std::function<void(World &)> mount = nullptr;
    const char *made = nullptr;  // where the input is made, if not `input`
  };
  // The card's file system, mounted at M/card, and a second time at
  // M/other (mount --bind M/card M/other), or its folder rep there.
  auto bound = [](World &w) {
    w.mounts.push_back({2, {"M", "card"}, {}});
    w.root->entries["M"]->entries["other"] = w.Find("M/card", false);
    w.mounts.push_back({3, {"M", "other"}, {}});
  };
  auto bound_folder = [](World &w) {
    w.mounts.push_back({2, {"M", "card"}, {}});
    w.root->entries["M"]->entries["other"] = w.Find("M/card/rep", false);
    w.mounts.push_back({3, {"M", "other"}, {"rep"}});
  };
  auto without_info = [bound](World &w) {
    bound(w);
    w.mount_info = false;
  };
  // FAT's 8.3 name of the folder, which the file system takes for it and
  // its listing (through FUSE) does not show.
  auto short_name = [](World &w) { w.Find("Long Folder", false)->short_name = "LONGFO~1"; };
  // Two file systems, each with the same path inside it: A/x/in.st4 and
  // B/x/IN.ST4, the output's numbered as the input is.
  auto two_systems = [](World &w) {
    w.mounts.push_back({2, {"A"}, {}});
    w.mounts.push_back({3, {"B"}, {}});
    NodePtr other = w.Find("B/x/IN.ST4", false);
    other->volume = 2;
    other->number = w.Find("A/x/in.st4", false)->number;
  };
  const Case cases[] = {
      {"the file in another case", "in.st4", "IN.ST4", {}, true},
      {"the folder in another case", "Data/in.st4", "data/in.st4", {}, true},
      {"folder and file in other cases", "Data/in.st4", "DATA/IN.ST4", {}, true},
      {"the folder in mixed case", "Data/in.st4", "dAtA/In.St4", {}, true},
      {"every ASCII letter", lower + ".st4", upper + ".ST4", {}, true},
      {"another file, every ASCII letter", "in.st4", upper + ".FIT", {lower + ".fit"},
       false},
      {"É for é", "é.st4", "É.st4", {}, true},
      {"another file, É for é", "in.st4", "É.fit", {"é.fit"}, false},
      {"Ä for ä", "ä.st4", "Ä.ST4", {}, true},
      {"a folder with É", "Été/in.st4", "été/in.st4", {}, true},
      {"another folder with Ä", "ä/in.st4", "Äb/in.st4", {"äb/in.st4"},
       false},
      {"a folder through a link", "card/in.st4", "data/IN.ST4", {}, true},
      {"through .. and a folder in another case", "Data/in.st4", "Data/../data/IN.ST4", {},
       true},
      {"another folder", "Data/in.st4", "other/in.st4", {"Other/in.st4"}, false},
      {"another name altogether", "in.st4", "OUT.FIT", {"out.fit"}, false},
      {"a listing that cannot be read", "Data/in.st4", "data/in.st4", {}, true, true,
       {{"ListNames", 0, 1}}},
      // The listing of a folder further down that cannot be read, where the
      // one above it, read, lists two names that fold alike as the file's:
      // what cannot be read is never taken from a listing read before.
      {"a folder's listing that cannot be read below one that can", "Dir/x", "DIR/X",
       {"x", "X"}, true, true, {{"ListNames", 2, 1}}},
      // A path that cannot be resolved cannot be told from the input's.
      {"the file in another case, a path that cannot be resolved", "in.st4", "IN.ST4", {}, true,
       true, {{"Resolve", 0, 1}}},
      {"another name altogether, a path that cannot be resolved", "in.st4", "OUT.FIT",
       {"out.fit"}, true, true, {{"Resolve", 0, 1}}},
      // A listing that holds two names that fold alike (written by a system
      // that keeps case apart): a third spelling, which the file system
      // takes for one of them, is either, and cannot be told from the input.
      {"two listed names that fold alike, the output a third spelling", "In.St4", "IN.ST4",
       {"iN.sT4"}, true},
      // What the listing leaves open cannot be told from the input.
      {"a short name that the listing does not show", "Long Folder/in.st4",
       "LONGFO~1/IN.ST4", {}, true, true, {}, short_name},
      {"another file under a short name that the listing does not show", "Long Folder/in.st4",
       "LONGFO~1/OUT.FIT", {"Long Folder/out.fit"}, true, true, {}, short_name},
      {"a path that cannot be resolved", "Data/in.st4", "data/OUT.FIT", {"Data/out.fit"}, true,
       true, {{"Resolve", 0, 1}}},
      {"a file system that keeps case apart", "in.st4", "IN.ST4", {"IN.ST4"}, false, false},
      {"a folder where case is kept apart", "Data/in.st4", "data/in.st4", {"data/in.st4"},
       false, false},
      {"through a second mount of its file system", "M/card/rep/Data/in.st4",
       "M/other/rep/DATA/IN.ST4", {}, true, true, {}, bound},
      {"named through a second mount of its file system", "M/other/rep/Data/in.st4",
       "M/card/rep/DATA/IN.ST4", {}, true, true, {}, bound, "M/card/rep/Data/in.st4"},
      {"through a second mount, the same letters", "M/card/rep/Data/in.st4",
       "M/other/rep/Data/in.st4", {}, true, true, {}, bound},
      {"another file through a second mount", "M/card/rep/Data/in.st4",
       "M/other/rep/DATA/OUT.FIT", {"M/card/rep/Data/out.fit"}, false, true, {}, bound},
      {"through a mount of its folder", "M/card/rep/Data/in.st4", "M/other/DATA/IN.ST4", {},
       true, true, {}, bound_folder},
      {"another file through a mount of its folder", "M/card/rep/Data/in.st4",
       "M/other/Data/OUT.FIT", {"M/card/rep/Data/out.fit"}, false, true, {}, bound_folder},
      // Where the system cannot say where a mount's root lies: two paths
      // through one mount are still compared; through two they cannot be.
      {"one mount, no mount table", "M/card/rep/Data/in.st4", "M/card/rep/DATA/IN.ST4", {},
       true, true, {}, without_info},
      {"another file through one mount, no mount table", "M/card/rep/Data/in.st4",
       "M/card/rep/DATA/OUT.FIT", {"M/card/rep/Data/out.fit"}, false, true, {},
       without_info},
      {"another file through a second mount, no mount table", "M/card/rep/Data/in.st4",
       "M/other/rep/DATA/OUT.FIT", {"M/card/rep/Data/out.fit"}, true, true, {},
       without_info},
      {"the same path on another file system, the same number", "A/x/in.st4", "B/x/IN.ST4",
       {"B/x/IN.ST4"}, false, true, {}, two_systems},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    World &w = fake::TheWorld();
    w.ignores_case = c.ignores_case;
    std::string made = c.made                       ? c.made
                       : c.input.find("card/") == 0 ? "Data" + c.input.substr(4)
                                                    : c.input;
    NodePtr input = w.Make(made, Kind::kFile, kOld);
    if (c.input.find("card/") == 0) w.Make("card", Kind::kLink, "Data");
    for (const std::string &other : c.others) w.Make(other, Kind::kFile, "another file");
    if (c.mount) c.mount(w);
    // The input's identity as the program learns it, by its own name.
    output_system::FilePtr held;
    ASSERT_EQ(output_system::Look(nullptr, c.input, output_system::Links::kFollowed, &held),
              output_system::Found::kFile);
    FileId id = output_system::FactsOf(*held).id;
    w.failing = c.failing;
    OutputFile out(c.output);
    ASSERT_TRUE(out.Look());
    ASSERT_TRUE(out.exists());
    EXPECT_EQ(out.Is(id, c.input), c.same);
    if (!c.same) {
      EXPECT_EQ(Said(input->bytes), Said(kOld));
    }
  }
}

TEST(OutputLimits, RefusedBeforeAnythingIsWritten) {
  struct Case {
    const char *what;
    std::function<void(World &)> set_up;
    bool looked, opened;
    const char *written = "twin.fit";  // what holds the new contents then
  };
  const Case cases[] = {
      {"a directory under the name",
       [](World &w) { w.Make("out.fit/inside", Kind::kFile, "x"); }, false, false},
      {"a file-size limit below the file, a new file",
       [](World &w) { w.size_limit = 2000; }, true, false},
      {"a file-size limit below the file, in place",
       [](World &w) {
         w.size_limit = 2000;
         w.root->entries["twin.fit"] = w.Make("out.fit", Kind::kFile, "old");
       },
       true, false},
      {"no reservation and no room, in place",
       [](World &w) {
         w.reserves = false;
         w.free_bytes = 100;
         w.root->entries["twin.fit"] = w.Make("out.fit", Kind::kFile, "old");
       },
       true, false},
      {"no reservation but room enough, in place",
       [](World &w) {
         w.reserves = false;
         w.free_bytes = kNew.size();
         w.root->entries["twin.fit"] = w.Make("out.fit", Kind::kFile, "old");
       },
       true, true},
      {"a read-only file (Windows' attribute), which root may open",
       [](World &w) { w.Make("out.fit", Kind::kFile, "old")->read_only = true; }, true,
       false},
      // The new file's facts that cannot be learnt again once it has been
      // given the old one's identity: whether it has it cannot be told.
      {"the new file's facts that cannot be read again",
       [](World &w) {
         w.Make("out.fit", Kind::kFile, "old");
         w.failing.push_back({"Refresh", 2, 1});
       },
       true, false},
      // A failure to give a new file the old one's attributes (Windows) is
      // a failure, not an identity that cannot be kept.
      {"attributes that fail to be given (Windows)",
       [](World &w) {
         w.Make("out.fit", Kind::kFile, "old")->flags = 0x22;
         w.failing.push_back({"SetFlags", 1, 3});
       },
       true, false},
      // What a creating open would make through a link to nothing cannot be
      // shown to be this user's where the system says nothing of owners
      // (Windows): nothing is made through it.
      {"through a link to nothing, where nothing says whose a file is",
       [](World &w) {
         w.owners_known = false;
         w.Make("out.fit", Kind::kLink, "target.fit");
       },
       true, false},
      {"a file-size limit below the file, a FIFO (no limit applies)",
       [](World &w) {
         w.size_limit = 2000;
         w.Make("out.fit", Kind::kFifo)->reader = true;
       },
       true, true, "out.fit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    World &w = fake::TheWorld();
    c.set_up(w);
    std::map<std::string, Seen> before = Look(w);
    OutputFile out("out.fit");
    EXPECT_EQ(out.Look(), c.looked);
    bool opened = c.looked && out.Open(kNew.size());
    EXPECT_EQ(opened, c.opened);
    if (opened) {
      EXPECT_TRUE(out.Commit(kNew));
      NodePtr written = w.Find(c.written, false);
      ASSERT_TRUE(written) << c.written;
      EXPECT_EQ(Said(written->bytes), Said(kNew));
      continue;
    }
    std::map<std::string, Seen> after = Look(w);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[name, was] : before) EXPECT_EQ(after[name].bytes, was.bytes) << name;
    EXPECT_EQ(w.Names().size(), before.size());  // no temporary
  }
}

}  // namespace

namespace {

// Through a link to nothing, what the creating open reached is this run's
// only if it has no attribute that a file made beside it lacks (another
// program's label, an ACL): attributes that cannot be read, of either
// file, are not none. The file is not opened, and what the open made goes
// again with the run.
TEST(OutputLimits, ThroughALinkToNothingAttributesThatCannotBeReadAreNotNone) {
  const struct {
    const char *what;
    int nth;  // the AttributesOf that fails
  } cases[] = {{"of what the open reached", 1}, {"of the new file made beside it", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    World &w = fake::TheWorld();
    w.Make("out.fit", Kind::kLink, "target.fit");
    w.failing.push_back({"AttributesOf", c.nth, 2});
    {
      OutputFile out("out.fit");
      ASSERT_TRUE(out.Look());
      EXPECT_FALSE(out.Open(kNew.size()));
    }
    std::map<std::string, NodePtr> names = w.Names();
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.count("out.fit"), 1u);
  }
}

// An attribute that the new file has from its folder with the old file's
// value (a security label this user may not set) is left as it is: the
// file is replaced. One of another value that cannot be set keeps the old
// file's identity only in place.
TEST(OutputLimits, AnAttributeTheNewFileHasAlreadyIsNotSetAgain) {
  const struct {
    const char *what;
    std::string inherited;  // the folder's label
    bool replaced;
  } cases[] = {{"the old file's label", "user_home_t", true},
               {"another label", "tmp_t", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fake::Reset();
    World &w = fake::TheWorld();
    w.inherited = {{"security.selinux", c.inherited}};
    NodePtr old = w.Make("out.fit", Kind::kFile, kOld);
    old->attributes = {{"security.selinux", "user_home_t"}};
    w.failing.push_back({"SetAttribute", 1, 2});  // refused, as for a label
    OutputFile out("out.fit");
    ASSERT_TRUE(out.Look());
    ASSERT_TRUE(out.Open(kNew.size()));
    ASSERT_TRUE(out.Commit(kNew));
    NodePtr now = w.Find("out.fit", false);
    ASSERT_TRUE(now);
    EXPECT_EQ(now != old, c.replaced);
    EXPECT_EQ(Said(now->bytes), Said(kNew));
    EXPECT_EQ(now->attributes.at("security.selinux"), "user_home_t");
  }
}

// The name of an old file set aside: its own name first, so that a user
// sees whose it is, cut at a character's boundary to fit the file system's
// longest name; the letters drawn last, so that it never ends in the
// output's extension.
TEST(OutputNames, AnOldFileSetAsideSaysWhoseItIs) {
  const std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x94\xAD";  // é, U+1F52D
  struct Case {
    const char *what;
    std::string target;
    std::size_t limit;
    std::string kept;  // what of the target begins the name
  };
  auto times = [](const std::string &s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const Case cases[] = {
      {"a short name", "m42.fits", 255, "m42.fits"},
      {"a name that just fits", std::string(235, 'a'), 255, std::string(235, 'a')},
      {"a name of 250 bytes", std::string(250, 'a'), 255, std::string(235, 'a')},
      {"two-byte letters, cut between two", times(e_acute, 120), 255, times(e_acute, 117)},
      {"four-byte letters, cut between two", times(emoji, 70), 255, times(emoji, 58)},
      {"a smaller limit", "m42.fits", 24, "m42."},
      {"a limit too small for any of it", "m42.fits", 10, ""},
      // A name that is no UTF-8 (a FAT card written by an old camera's
      // software in another code page may hold such bytes): the cut steps
      // back over bytes that look like a character's continuation, never
      // before the name's first byte.
      {"no UTF-8: continuation bytes alone", std::string(250, '\x80'), 255, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t seed = 1;
    std::string name = TemporaryName(OldFilePrefix(c.target, c.limit), &seed);
    EXPECT_EQ(name.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(name.substr(c.kept.size(), 14), ".ccdmorph-old-");
    EXPECT_EQ(name.size(), c.kept.size() + 20);
    if (c.limit >= 20) {
      EXPECT_LE(name.size(), c.limit);
    }
  }
  std::uint64_t seed = 7;
  std::string name = TemporaryName(NewFilePrefix(), &seed);
  EXPECT_EQ(name.substr(0, 14), ".ccdmorph-new-");
  EXPECT_EQ(name.size(), 20u);
}

}  // namespace
