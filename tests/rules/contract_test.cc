// The file system in memory that the rules' tests run over (fake_system.h)
// held to the table of tests/shared/contract.h, which holds the POSIX
// operations too (tests/engine/contract_test.cc): where the fake answers
// otherwise than the system it stands for, this fails.
#include <gtest/gtest.h>

#include "contract.h"
#include "fake_system.h"

namespace {

using contract::Lacking;
using fake::Node;

class FakeBackend : public contract::Backend {
 public:
  bool Lacks(Lacking) override { return false; }  // it has everything asked

  void Reset() override {
    fake::Reset();
    fake::World &w = fake::TheWorld();
    w.Make("t/a", Node::Kind::kFile, "A");
    w.Make("t/b", Node::Kind::kFile, "B");
    w.Make("t/l", Node::Kind::kLink, "a");
    w.Make("t/n", Node::Kind::kLink, "missing");
  }

  void Lack(Lacking what) override {
    fake::World &w = fake::TheWorld();
    switch (what) {
      case Lacking::kNothing: break;
      case Lacking::kNoReplace: w.no_replace = false; break;
      case Lacking::kExchange: w.exchanges = false; break;
      case Lacking::kRenameOver: w.renames_over = false; break;
      case Lacking::kHardLinks: w.hard_links = false; break;
      case Lacking::kUnnamed: w.unnamed_files = false; break;
      case Lacking::kFolderFlush: w.folder_flushes = false; break;
      case Lacking::kModes: w.modes = false; break;
      case Lacking::kAttributes: w.attributes = false; break;
      case Lacking::kReservation: w.reserves = false; break;
      case Lacking::kWriting: w.Find("t", false)->mode = 0555; break;
      case Lacking::kNames:
        // Each one's own failure: Rename's and Link's second, Remove's first.
        w.failing = {{"Rename", 0, 2}, {"Link", 0, 2}, {"Remove", 0, 1}};
        break;
    }
  }

  std::string Path(const std::string &name) override { return "t/" + name; }

  std::map<std::string, std::string> Names() override {
    std::map<std::string, std::string> names;
    for (const auto &[name, node] : fake::TheWorld().Find("t", false)->entries)
      names[name] = node->kind == Node::Kind::kLink ? "-> " + node->bytes : node->bytes;
    return names;
  }
};

TEST(OperationsContract, TheFileSystemInMemory) {
  FakeBackend backend;
  contract::Run(backend);
}

}  // namespace
