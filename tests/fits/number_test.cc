// Header numbers, read exactly: the forms FITS writes, the edges of a
// double's range, and the same values under a locale with a decimal comma.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"
#include "number.h"

namespace {

struct RealCase {
  const char *text;
  bool ok;
  double value;  // exactly, sign included
};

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

void ExpectReals() {
  for (const RealCase &c : kReals) {
    SCOPED_TRACE(c.text);
    double v = 12345;
    ASSERT_EQ(fits::ParseReal(c.text, &v), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v, 12345);
      continue;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

TEST(ParseReal, Table) { ExpectReals(); }

TEST(ParseInteger, Table) {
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
      {"+9223372036854775807", true, 9223372036854775807},
      {"-9223372036854775807", true, -9223372036854775807},
      {"+9223372036854775808", false, 0},
      {"9223372036854775810", false, 0},
      {"92233720368547758070", false, 0},
      {"99999999999999999999", false, 0},
      // Leading zeros are no digits of the value: no cap on their number.
      {"000000000000000000009223372036854775807", true, 9223372036854775807},
      {"-000000000000000000009223372036854775808", true, -9223372036854775807 - 1},
      {"-000000000000000000009223372036854775809", false, 0},
      {"5 ", true, 5},
      {"  +12", true, 12},
      {"   ", false, 0},
      {"- 5", false, 0},
      {"5-", false, 0},
      {"5\n", false, 0},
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

// The decimal digits of `digits` times factor^times.
std::string Times(std::string digits, int factor, int times) {
  for (int t = 0; t < times; ++t) {
    int carry = 0;
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
      int v = (*d - '0') * factor + carry;
      *d = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    for (; carry; carry /= 10)
      digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
  }
  return digits;
}

// One less, for digits that do not end in 0.
std::string LessOne(std::string digits) {
  --digits.back();
  return digits;
}

TEST(ParseReal, ExactlyAtTheEdgesOfTheRange) {
  // Halfway between DBL_MAX and 2^1024 (2^970 (2^54 - 1), 309 digits): a
  // tie, which goes to the even 2^1024 and so overflows. Halfway between 0
  // and the smallest denormal (2^-1075 = 5^1075 / 10^1075, 752 digits):
  // a tie, which goes to the even zero and so is out of range. A digit far
  // past the 19 a 64-bit mantissa holds, and past the 769 that a double's
  // correct rounding ever needs, breaks each tie.
  const std::string max_tie = Times("18014398509481983", 2, 970);
  const std::string min_tie = Times("1", 5, 1075);
  const std::string one_tie = Times("1", 5, 53);  // 2^-53 = 5^53 / 10^53
  const std::string zeros(800, '0');
  const double denormal = 0x1p-1074;
  const struct {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {max_tie, false, 0},
      {"-" + max_tie, false, 0},
      {LessOne(max_tie), true, DBL_MAX},
      {"-" + LessOne(max_tie), true, -DBL_MAX},
      {LessOne(max_tie) + "." + zeros + "1", true, DBL_MAX},
      {max_tie + "." + zeros + "1", false, 0},
      {max_tie.substr(0, 17) + "E" + std::to_string(max_tie.size() - 17), true, DBL_MAX},
      {"1.7976931348623157E308", true, DBL_MAX},
      {min_tie + "E-1075", false, 0},
      {"-" + min_tie + "E-1075", false, 0},
      {LessOne(min_tie) + "E-1075", false, 0},
      {min_tie + "1E-1076", true, denormal},
      {"-" + min_tie + "1E-1076", true, -denormal},
      {min_tie + zeros + "1E-" + std::to_string(1076 + zeros.size()), true, denormal},
      {"0." + std::string(1075 - min_tie.size(), '0') + min_tie, false, 0},
      {"0." + std::string(1075 - min_tie.size(), '0') + min_tie + "1", true, denormal},
      // Ties at 1 + 2^-53, between 1 and the next double: to even (1), and
      // broken by a last digit past 800 zeros.
      {"1." + std::string(53 - one_tie.size(), '0') + one_tie, true, 1},
      {"1." + std::string(53 - one_tie.size(), '0') + one_tie + zeros + "1", true,
       0x1.0000000000001p+0},
      {"9007199254740992.99999999999999999999999", true, 9007199254740992.0},
      {"9007199254740993.00000000000000000000001", true, 9007199254740994.0},
      {"9007199254740993" + zeros, false, 0},  // 816 digits: beyond DBL_MAX
      {"9007199254740993" + zeros + "E-800", true, 9007199254740992.0},
      {"9007199254740993" + zeros + "1E-801", true, 9007199254740994.0},
      // Exponents: the decades at each edge, and digits standing for them.
      {"1E308", true, 1e308},
      {"1E309", false, 0},
      {"1D-323", true, 2 * denormal},
      {"1E-324", false, 0},
      {"0.1E-322", true, 2 * denormal},
      {"0.1E-999", false, 0},
      {"-.1E-999", false, 0},
      {"0.00000E-999", true, 0},
      {"-0.0E+999", true, -0.0},
      {"0." + std::string(400, '0') + "1E+400", true, 0.1},
      {"1" + std::string(400, '0') + "E-400", true, 1},
      {"1E-99999999999999999999", false, 0},
      {"1E+99999999999999999999", false, 0},
      // Blanks around the number, and only there.
      {"   -1.5D+02   ", true, -150},
      {"1.5 ", true, 1.5},
      {"   ", false, 0},
      {"- 1.5", false, 0},
      {"1.5 D2", false, 0},
      {"1.5D 2", false, 0},
      {"1.5\t", false, 0},
  };
  for (const auto &c : cases) {
    const std::string &t = c.text;
    std::string shown = t;
    if (shown.size() > 60) shown = t.substr(0, 30).append("...").append(t, t.size() - 30);
    SCOPED_TRACE(shown);
    double v = 12345;
    ASSERT_EQ(fits::ParseReal(c.text.c_str(), &v), c.ok);
    if (!c.ok) {
      EXPECT_EQ(v, 12345);
      continue;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

TEST(ParseDecimal, OutOfRangeKeepsTheSignAndDExponentsFitACard) {
  const double inf = std::numeric_limits<double>::infinity();
  // 80 characters with a D exponent are read, 81 are not: no card holds so
  // long a value. An E exponent is read in place, at any length.
  const std::string eighty = "1." + std::string(74, '0') + "D+00";
  const std::string eighty_one = "1." + std::string(75, '0') + "D+00";
  const std::string eighty_one_e = "1." + std::string(75, '0') + "E+00";
  const struct {
    std::string text;
    bool d_exponent;
    fits::Decimal result;
    double value;  // exactly, sign included; unread for kNotANumber
  } cases[] = {
      {"1E999", false, fits::Decimal::kOverflow, inf},
      {"-1E999", false, fits::Decimal::kOverflow, -inf},
      {"1.7976931348623159E308", false, fits::Decimal::kOverflow, inf},
      {"1.7976931348623157E308", false, fits::Decimal::kOk, DBL_MAX},
      {"1E-999", false, fits::Decimal::kUnderflow, 0.0},
      {"-1E-999", false, fits::Decimal::kUnderflow, -0.0},
      {"2.4E-324", false, fits::Decimal::kUnderflow, 0.0},
      {"-2.5E-324", false, fits::Decimal::kOk, -0x1p-1074},
      {"-0E-999", false, fits::Decimal::kOk, -0.0},
      {"+1.5", false, fits::Decimal::kOk, 1.5},
      {"1D5", false, fits::Decimal::kNotANumber, 0},
      {"1d5", true, fits::Decimal::kOk, 1e5},
      {"-1D999", true, fits::Decimal::kOverflow, -inf},
      {"-1D-999", true, fits::Decimal::kUnderflow, -0.0},
      {" 1", false, fits::Decimal::kNotANumber, 0},
      {"1 ", false, fits::Decimal::kNotANumber, 0},
      {"", false, fits::Decimal::kNotANumber, 0},
      {eighty, true, fits::Decimal::kOk, 1},
      {"+1." + std::string(73, '0') + "D+00", true, fits::Decimal::kOk, 1},
      {"-1." + std::string(73, '0') + "D+00", true, fits::Decimal::kOk, -1},
      {eighty_one, true, fits::Decimal::kNotANumber, 0},
      {"+" + eighty, true, fits::Decimal::kNotANumber, 0},
      {"-" + eighty, true, fits::Decimal::kNotANumber, 0},
      {eighty_one_e, true, fits::Decimal::kOk, 1},
      {eighty_one_e + std::string(200, '0'), false, fits::Decimal::kOk, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    double v = 12345;
    ASSERT_EQ(fits::ParseDecimal(c.text, c.d_exponent, &v), c.result);
    if (c.result == fits::Decimal::kNotANumber) {
      EXPECT_EQ(v, 12345);
      continue;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
  }
}

TEST(ParseDecimal, ReadsItsTextAndNothingAfterIt) {
  // The text is a view, all of it and no more: what follows it in memory,
  // here characters that would carry the number on, is not read. Each text
  // is read twice: as the head of the longer one, and copied to memory that
  // ends with it (which AddressSanitizer guards).
  const struct {
    const char *whole;
    std::size_t length;
    bool d_exponent;
    fits::Decimal result;
    double value;  // unread for kNotANumber
  } cases[] = {
      {"15", 1, false, fits::Decimal::kOk, 1},
      {"1E5", 1, false, fits::Decimal::kOk, 1},
      {"-1.5", 2, false, fits::Decimal::kOk, -1},
      {"1.55", 3, false, fits::Decimal::kOk, 1.5},
      {"1E55", 3, false, fits::Decimal::kOk, 1e5},
      {"1E-55", 4, false, fits::Decimal::kOk, 1e-5},
      {"1D55", 3, true, fits::Decimal::kOk, 1e5},
      {"1E5", 2, false, fits::Decimal::kNotANumber, 0},
      {"1E+5", 2, false, fits::Decimal::kNotANumber, 0},
      {"1E+5", 3, false, fits::Decimal::kNotANumber, 0},
      {"+5", 0, false, fits::Decimal::kNotANumber, 0},
      {"+5", 1, false, fits::Decimal::kNotANumber, 0},
      {".5", 1, false, fits::Decimal::kNotANumber, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.whole, c.length) + " of " + c.whole);
    const std::string_view head(c.whole, c.length);
    std::vector<char> alone(head.begin(), head.end());
    for (std::string_view text : {head, std::string_view(alone.data(), alone.size())}) {
      double v = 12345;
      ASSERT_EQ(fits::ParseDecimal(text, c.d_exponent, &v), c.result);
      EXPECT_EQ(v, c.result == fits::Decimal::kNotANumber ? 12345 : c.value);
    }
  }
}

TEST(Numbers, TheSameUnderALocaleWithADecimalComma) {
  std::string locale = DecimalCommaLocale();
  if (locale.empty()) {
    if (PeersRequired()) FAIL() << NoDecimalCommaLocale();
    GTEST_SKIP() << NoDecimalCommaLocale();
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
  std::setlocale(LC_ALL, "C");
}

}  // namespace
