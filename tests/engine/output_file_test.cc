// The output file's promises to its caller, through its own interface: a
// file is written only when exactly the bytes promised came, nothing the
// caller writes reaches an old file before Commit, a new file never takes
// a name that another file has taken since it was looked at, and one
// temporary file at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "output_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSize = 4000;

std::string Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A directory of its own for each test, removed with what is left in it.
// Its name is drawn until it is one that no directory has (what mkdtemp
// does, which Windows lacks), so that two suites at once never share one.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    for (int tries = 0; tries < 100 && dir_.empty(); ++tries) {
      fs::path dir = fs::temp_directory_path() /
                     (std::string("ccdmorph-output-") + info->name() + "-" +
                      std::to_string(random()));
      if (fs::create_directory(dir)) dir_ = dir;
    }
    ASSERT_FALSE(dir_.empty()) << "no directory of its own";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Name(const char *file) const { return (dir_ / file).string(); }
  // The names in the directory, temporary files among them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(OutputFileTest, CommitOnlyWhenExactlyTheSizeCame) {
  const std::string old(3 * kSize, 'o');  // longer, so a rewrite must cut it
  enum class Way { kNew, kRename, kInPlace };
  struct Case {
    const char *what;
    Way way;
    std::uint64_t written;
  };
  const Case cases[] = {
      {"new, exact", Way::kNew, kSize},
      {"new, one short", Way::kNew, kSize - 1},
      {"new, one more", Way::kNew, kSize + 1},
      {"renamed over, exact", Way::kRename, kSize},
      {"renamed over, none", Way::kRename, 0},
      {"renamed over, twice", Way::kRename, 2 * kSize},
      {"in place, exact", Way::kInPlace, kSize},
      {"in place, one short", Way::kInPlace, kSize - 1},
      {"in place, one more", Way::kInPlace, kSize + 1},
      {"in place, far more", Way::kInPlace, 5 * kSize},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    std::vector<std::string> names = {"out.fit"};
    if (c.way != Way::kNew) Write(Name("out.fit"), old);
    // A second name keeps the file from being replaced by a rename.
    if (c.way == Way::kInPlace) {
      fs::create_hard_link(Name("out.fit"), Name("twin.fit"));
      names.push_back("twin.fit");
    }
    OutputFile out(Name("out.fit"));
    ASSERT_TRUE(out.Look());
    ASSERT_EQ(out.exists(), c.way != Way::kNew);
    ASSERT_TRUE(out.Open(kSize));
    std::string bytes;
    for (std::uint64_t i = 0; i < c.written; ++i) bytes += static_cast<char>('a' + i % 26);
    // Until Commit, the old file has not seen the new contents.
    if (c.way != Way::kNew) {
      EXPECT_EQ(Read(Name("out.fit")), old);
    }
    bool exact = c.written == kSize;
    EXPECT_EQ(out.Commit(bytes), exact);
    if (exact) {
      std::string expected;
      for (std::uint64_t i = 0; i < kSize; ++i)
        expected += static_cast<char>('a' + i % 26);
      EXPECT_EQ(Read(Name("out.fit")), expected);
      if (c.way == Way::kInPlace) {
        EXPECT_EQ(Read(Name("twin.fit")), expected);
      }
    } else if (c.way == Way::kNew) {
      names.clear();
    } else {
      EXPECT_EQ(Read(Name("out.fit")), old);
    }
    EXPECT_EQ(Names(), names);  // no temporary left
  }
}

TEST_F(OutputFileTest, ANewOutputNeverReplacesAFileThatAppearedAtItsName) {
  // The name was free when it was looked at; another program puts a file
  // there before the new one takes it: before the open, or while the new
  // contents are written. The new file does not get the name, and that
  // file stays as it came.
  for (bool before_open : {true, false}) {
    SCOPED_TRACE(before_open ? "before the open" : "after the open");
    for (const auto &entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    OutputFile out(Name("out.fit"));
    ASSERT_TRUE(out.Look());
    ASSERT_FALSE(out.exists());
    if (before_open) Write(Name("out.fit"), "theirs");
    ASSERT_TRUE(out.Open(3));
    if (!before_open) Write(Name("out.fit"), "theirs");
    EXPECT_FALSE(out.Commit("new"));
    EXPECT_EQ(Read(Name("out.fit")), "theirs");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.fit"});  // no temporary left
  }
}

TEST_F(OutputFileTest, AbandonedBeforeCommitLeavesTheOldFile) {
  Write(Name("out.fit"), "old");
  {
    OutputFile out(Name("out.fit"));
    ASSERT_TRUE(out.Look());
    ASSERT_TRUE(out.Open(kSize));
  }
  EXPECT_EQ(Read(Name("out.fit")), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.fit"});
}

TEST_F(OutputFileTest, OneTemporaryAtATime) {
  // What an interrupt removes is one file: a second output opened while
  // the first has its temporary (a replacement has one) is refused, and
  // leaves nothing.
  for (const char *name : {"a.fit", "b.fit", "c.fit"}) Write(Name(name), "old");
  OutputFile first(Name("a.fit"));
  ASSERT_TRUE(first.Look());
  ASSERT_TRUE(first.Open(1));
  {
    OutputFile second(Name("b.fit"));
    ASSERT_TRUE(second.Look());
    EXPECT_FALSE(second.Open(1));
  }
  EXPECT_EQ(Read(Name("b.fit")), "old");
  EXPECT_TRUE(first.Commit("a"));
  OutputFile third(Name("c.fit"));
  ASSERT_TRUE(third.Look());
  ASSERT_TRUE(third.Open(1));
  EXPECT_TRUE(third.Commit("c"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.fit", "b.fit", "c.fit"}));
  EXPECT_EQ(Read(Name("c.fit")), "c");
}

TEST_F(OutputFileTest, FoundSizeIsThatOfTheRegularFileFound) {
  // What a caller learns of a file's length before the question: a
  // regular file's, through a link too, all 64 bits of it (a sparse file
  // just past 4 GiB, which 32 bits would take for 31700 bytes); a device, a
  // FIFO, a directory and a free name have none.
  const std::uint64_t kLarge = (std::uint64_t{1} << 32) + 31700;
  Write(Name("empty.fit"), "");
  Write(Name("frame.st4"), std::string(31700, 'x'));
  Write(Name("large.fit"), "");
  std::error_code ec;
  fs::resize_file(Name("large.fit"), kLarge, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directory(Name("dir.fit"));
  struct Case {
    std::string name;
    bool found;
    std::uint64_t size;
  };
  std::vector<Case> cases = {
      {Name("empty.fit"), true, 0},
      {Name("frame.st4"), true, 31700},
      {Name("large.fit"), true, kLarge},
      {Name("none.fit"), false, 0},
      {Name("dir.fit"), false, 0},
#ifdef _WIN32
      {"NUL", false, 0},
#else
      {"/dev/null", false, 0},
      {Name("fifo.fit"), false, 0},
      {Name("link.fit"), true, 31700},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo(Name("fifo.fit").c_str(), 0600), 0);
  fs::create_symlink("frame.st4", Name("link.fit"));
#endif
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OutputFile out(c.name);
    out.Look();
    std::uint64_t size = 12345;
    EXPECT_EQ(out.FoundSize(&size), c.found);
    EXPECT_EQ(size, c.found ? c.size : 12345);
  }
}

}  // namespace
