// The message catalogue: each ID its text, any other ID the empty string.
#include "messages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(LoadMessage, AnIdWithoutATextGivesTheEmptyString) {
  const struct {
    int id;
    const char *text;
  } cases[] = {
      {1001, "No input file."},               // the first
      {1013, ""},                             // an ID kept without a text
      {1023, "New file kept as"},             // the last
      {1000, ""},  {1024, ""}, {0, ""}, {-1, ""}, {INT_MIN, ""}, {INT_MAX, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    const char *text = LoadMessage(c.id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_LE(std::strlen(text), 80u);
  }
}

}  // namespace
