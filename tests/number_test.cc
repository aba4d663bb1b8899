// Header numbers, read exactly: the forms FITS writes, the edges of a
// double's range, and the same values under a locale with a decimal comma.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FITS.h"
#include "fits_fixture.h"
#include "number.h"
#include "st4.h"

namespace {

// Holds fits::ParseReal and fits::ParseInteger to tables of texts, checking whether each is taken
// and which exact value comes out. ExpectReals runs the table of reals twice, once in the locale
// in force and once under a decimal comma. The last test also sends numbers through FitsReadHeader
// and TrailerValues, so that these paths are held to the same rule. The locale belongs to the
// whole process, so that test puts "C" back at its end.
struct RealCase {
  const char *text;
  bool ok;
  double value;  // exactly, sign included
};

// The value of a refused row is a filler that ExpectReals does not read. As an example of a tie,
// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even one, 2^53.
const RealCase kReals[] = {
    {"1.5D+02", true, 150},
    {"1d5", true, 1e5},
    {"+1.0E+00", true, 1},
    {"+1.5D+02", true, 150},
    {"-1.5D-02", true, -0.015},
    {"-0", true, -0.0},
    {"+0", true, 0},
    {"1.", true, 1},
    {"+.5", true, 0.5},
    {"1.e5", true, 1e5},
    {"00001.5", true, 1.5},
    {"  1  ", true, 1},
    {"0.1", true, 0.1},
    // Correctly rounded: ties to even, one digit past a tie rounds up.
    {"9007199254740993", true, 9007199254740992.0},
    {"1.00000000000000011102230246251565404236316680908203125", true, 1},
    {"1.000000000000000111022302462515654042363166809082031250001", true,
     0x1.0000000000001p+0},
    {"1e0000000000000000000000001", true, 10},
    {"0E99999999999999999999", true, 0},
    {"0E-400", true, 0},
    // Denormals are values; a number that rounds to zero or to infinity is
    // out of range.
    {"4.9E-324", true, 0x1p-1074},
    {"2.5E-324", true, 0x1p-1074},
    {"1E-310", true, 0x0.012688b70e62bp-1022},
    {"-1E-310", true, -0x0.012688b70e62bp-1022},
    {"2.2250738585072014E-308", true, DBL_MIN},
    {"1.7976931348623158E308", true, DBL_MAX},
    {"2.4E-324", false, 0},
    {"1E-999", false, 0},
    {"-1E-999", false, 0},
    {"1E999", false, 0},
    {"-1E999", false, 0},
    {"1.7976931348623159E308", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {".", false, 0},
    {"+.", false, 0},
    {"1E", false, 0},
    {"1E+", false, 0},
    {"e5", false, 0},
    {".e5", false, 0},
    {"1.5Q2", false, 0},
    {"1.5E2.0", false, 0},
    {"1 2", false, 0},
    {"+ 1", false, 0},
    {"\t1", false, 0},
    {"1,5", false, 0},
    {"--1", false, 0},
    {"+-1", false, 0},
    {"-+1", false, 0},
    {"1e+-1", false, 0},
    {"0x1p3", false, 0},
    {"INF", false, 0},
    {"infinity", false, 0},
    {"NAN", false, 0},
    {"", false, 0},
};

// A failed ASSERT leaves only this function: the rows after it go untried, but the calling test
// goes on.
void ExpectReals() {
  for (const RealCase &c : kReals) {
    SCOPED_TRACE(c.text);
    // No row expects 12345, so finding it again shows that a refused text left the output alone.
    double v = 12345;
    ASSERT_EQ(fits::ParseReal(c.text, &v), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v, 12345);
      continue;
    }
    EXPECT_EQ(v, c.value);
    // -0.0 == 0.0 holds, so only the sign bit tells a lost minus.
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

TEST(ParseReal, Table) { ExpectReals(); }

TEST(ParseInteger, Table) {
  // 18446744073709551626 is 2^64 + 10, which 64 bits that wrap would take for 10. The lowest value
  // is written as a difference because 9223372036854775808 alone does not fit a long long.
  const struct {
    const char *text;
    bool ok;
    long long value;
  } cases[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"+5", true, 5},
      {" -5  ", true, -5},
      {"007", true, 7},
      {"9223372036854775807", true, 9223372036854775807},
      {"-9223372036854775808", true, -9223372036854775807 - 1},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551626", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
      {"0x10", false, 0},
      {"\t3", false, 0},
      {"1 2", false, 0},
      {"", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    long long v = 777;
    ASSERT_EQ(fits::ParseInteger(c.text, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 777);
  }
}

// Sets LC_ALL to a locale whose decimal point is a comma, and gives its name;
// empty where there is none. The build makes de_DE.UTF-8 where the system
// has the locale sources.
std::string DecimalCommaLocale() {
  for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                           "German_Germany.1252", "de-DE"}) {
    // The name alone proves nothing, so the decimal point is looked at as well. On success the
    // locale stays set for the caller.
    if (std::setlocale(LC_ALL, name) &&
        std::strcmp(std::localeconv()->decimal_point, ",") == 0)
      return name;
  }
  // A locale that was set but has no comma would otherwise stay in force.
  std::setlocale(LC_ALL, "C");
  return "";
}

TEST(Numbers, TheSameUnderALocaleWithADecimalComma) {
  std::string locale = DecimalCommaLocale();
  if (locale.empty()) {
    const char *why =
        "no locale with a decimal comma (Debian: install locales and configure "
        "again, or run localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    // With the variable at "1" a missing locale fails the test, so that it cannot be skipped
    // unnoticed.
    const char *required = std::getenv("CCDMORPH_REQUIRE_PEERS");
    if (required && std::strcmp(required, "1") == 0) FAIL() << why;
    GTEST_SKIP() << why;
  }
  SCOPED_TRACE(locale);
  ExpectReals();
  TempFile file(FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "8"),
                           Card("NAXIS", "1"), Card("NAXIS1", "2"),
                           Card("BZERO", "-1.25D+01"), Card("BSCALE", "0.5")}));
  FITSHEADER h;
  EXPECT_EQ(FitsReadHeader(file.path(), &h), 1);
  EXPECT_EQ(h.bzero, -12.5);
  EXPECT_EQ(h.bscale, 0.5);
  // A reader that obeyed the locale would stop at the point and take 10.5 for 10, giving 254 in
  // place of 266.7.
  HeaderValues v = TrailerValues(std::string(80, 'x') + "150 10.5 0.25 2.5E-1");
  EXPECT_EQ(v[1], 10.5 * 25.4);
  EXPECT_EQ(v[2], 0.25 * 645.16);
  EXPECT_EQ(v[3], 0.25);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
