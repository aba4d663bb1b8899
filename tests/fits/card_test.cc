// The card writer's layout, column by column.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "FITS.h"
#include "fits_fixture.h"

namespace {

std::string Card(const char *keyword, const char *value, const char *comment) {
  std::FILE *f = std::tmpfile();
  EXPECT_EQ(FitsWriteFitsValue(f, keyword, value, comment), 1);
  std::string s = Contents(f);
  std::fclose(f);
  return s;
}

struct CardCase {
  const char *keyword, *value, *comment;
  std::string expected;
};

std::string Blanks(int n) { return std::string(n, ' '); }

TEST(FitsWriteFitsValue, Layout) {
  const CardCase cases[] = {
      // Keyword upper-cased and padded; value right-justified to column 44.
      {"simple", "T", "FITS STANDARDS",
       "SIMPLE  =" + Blanks(34) + "T / FITS STANDARDS" + Blanks(19)},
      // Only a-z change case.
      {"a-b_9z", "1", "", "A-B_9Z  =" + Blanks(34) + "1 / " + Blanks(33)},
      // A long keyword keeps its first 8 characters.
      {"LONGKEYWORD", "1", "c", "LONGKEYW=" + Blanks(34) + "1 / c" + Blanks(32)},
      // A 40-character value loses its last 5; 35 fill columns 10-44.
      {"K", "1234567890123456789012345678901234567890", "",
       "K       =12345678901234567890123456789012345 / " + Blanks(33)},
      // Empty value and comment are all blanks.
      {"K", "", "", "K       =" + Blanks(35) + " / " + Blanks(33)},
      // A long comment is cut after 33 characters.
      {"K", "'s'", "123456789012345678901234567890123456",
       "K       =" + Blanks(32) + "'s' / 123456789012345678901234567890123"},
  };
  for (const CardCase &c : cases) {
    SCOPED_TRACE(c.keyword);
    std::string card = Card(c.keyword, c.value, c.comment);
    EXPECT_EQ(card.size(), 80u);
    EXPECT_EQ(card, c.expected);
  }
}

TEST(FitsWriteFitsValue, CardsFollowEachOtherWithNothingBetween) {
  std::FILE *f = std::tmpfile();
  ASSERT_EQ(FitsWriteFitsValue(f, "A", "1", "x"), 1);
  ASSERT_EQ(FitsWriteFitsValue(f, "B", "2", "y"), 1);
  std::string s = Contents(f);
  std::fclose(f);
  ASSERT_EQ(s.size(), 160u);
  EXPECT_EQ(s.substr(80, 9), "B       =");
}

TEST(FitsWriteFitsValue, WriteErrorGivesZero) {
  // A read-only stream takes no characters.
  std::FILE *f = std::fopen("/dev/null", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FitsWriteFitsValue(f, "A", "1", "x"), 0);
  std::fclose(f);
}

}  // namespace
