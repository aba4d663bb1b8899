// Reading ST-4 frames, their trailer values and the FITS file written.
#include "st4.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"
#include "platform.h"

namespace {

// The numbers are read from the 81st character on, so 80 filler characters go in front. Being
// letters, they would spoil the first word if the reading began too early.
std::string Trailer(const std::string &values) {
  return std::string(80, 'x') + values;
}

// `expected` holds, in order, the exposure in seconds, the focal length in mm, the area in mm^2
// and the calibration factor, each empty where the trailer gives no usable number. 150 gives 150 /
// 100 = 1.5, 10 gives 10 * 25.4 = 254.0, 1 gives 25.4 * 25.4 = 645.16, and 2.5 stays as it is.
struct TrailerCase {
  const char *name;
  std::string trailer;
  HeaderValues expected;
};

// Each word is judged by itself: a bad one empties its own value and does not shift those after
// it, so "150 abc 1 2.5" still gives 645.16 and 2.5. The exposure must be a whole number, not
// negative and at most 4294967295; the other three take fractions and exponents too. A number too
// small for a double becomes a zero with its sign, not a missing value.
TEST(TrailerValues, Table) {
  const std::optional<double> none;
  const TrailerCase cases[] = {
      {"plain", Trailer("150 10 1 2.5\n"), {1.5, 254.0, 645.16, 2.5}},
      {"dos line end", Trailer("150 10 1 2.5\r\n"), {1.5, 254.0, 645.16, 2.5}},
      {"tabs and runs of blanks", Trailer(" \t150\t\t10   1 2.5"),
       {1.5, 254.0, 645.16, 2.5}},
      {"later words ignored", Trailer("150 10 1 2.5 99 junk"),
       {1.5, 254.0, 645.16, 2.5}},
      {"numbers in the first 80 characters are ignored",
       std::string(75, ' ') + "1 2 3" + "150 10 1 2.5", {1.5, 254.0, 645.16, 2.5}},
      {"signs and exponents", Trailer("+150 -2 1.5E2 +1e-1"),
       {1.5, -50.8, 96774.0, 0.1}},
      {"largest exposure", Trailer("4294967295 1 1 1"),
       {42949672.95, 25.4, 645.16, 1.0}},
      {"exposure too large for 32 bits", Trailer("4294967296 1 1 1"),
       {none, 25.4, 645.16, 1.0}},
      {"negative exposure", Trailer("-150 1 1 1"), {none, 25.4, 645.16, 1.0}},
      {"exposure not an integer", Trailer("1.5 1 1 1"),
       {none, 25.4, 645.16, 1.0}},
      {"word not wholly a number", Trailer("150 10in 1 2.5x"),
       {1.5, none, 645.16, none}},
      {"not a number at all", Trailer("150 abc 1 2.5"),
       {1.5, none, 645.16, 2.5}},
      {"missing words", Trailer("150 10"), {1.5, 254.0, none, none}},
      {"a point with digits on one side only", Trailer("150 .5 -.25 2."),
       {1.5, 12.7, -161.29, 2.0}},
      {"infinite and NaN words", Trailer("150 inf nan 1"),
       {1.5, none, none, 1.0}},
      {"out of range", Trailer("150 1e400 1 -1e400"), {1.5, none, 645.16, none}},
      {"too small for a double: zero or a denormal",
       Trailer("150 0e-400 1e-330 3e-324"), {1.5, 0.0, 0.0, 0x1p-1074}},
      {"too small and negative: a negative zero",
       Trailer("150 -1e-400 1 -1e-400"), {1.5, -0.0, 645.16, -0.0}},
      {"edges of the range: overflow, underflow, the smallest denormal",
       Trailer("150 1E999 -1E-999 4.9E-324"), {1.5, none, -0.0, 0x1p-1074}},
      {"two signs", Trailer("150 +-5 -+5 ++5"), {1.5, none, none, none}},
      {"signs without digits, a signed zero, a D exponent",
       Trailer("150 + -0 1.5D+02"), {1.5, none, -0.0, none}},
      {"result overflows", Trailer("150 1e308 1 1"), {1.5, none, 645.16, 1.0}},
      {"a NUL ends the text", Trailer("150 10") + std::string(1, '\0') + "1 2.5",
       {1.5, 254.0, none, none}},
      {"line of exactly 80 characters", std::string(80, 'x'),
       {none, none, none, none}},
      {"line ends before the 81st character", std::string(40, 'x') + "\n",
       {none, none, none, none}},
      {"line feed as 81st character", std::string(80, 'x') + "\n",
       {none, none, none, none}},
      {"no trailer", "", {none, none, none, none}},
  };
  for (const TrailerCase &c : cases) {
    SCOPED_TRACE(c.name);
    HeaderValues v = TrailerValues(c.trailer);
    for (int i = 0; i < 4; ++i) {
      // Asserted before the dereference, since reading an empty optional is undefined. Once the
      // two agree, testing v[i] alone covers both sides.
      ASSERT_EQ(v[i].has_value(), c.expected[i].has_value()) << "value " << i;
      if (v[i]) {
        // Allows four units in the last place, because a product such as 10 * 25.4 need not round
        // to the very double that a literal names.
        EXPECT_DOUBLE_EQ(*v[i], *c.expected[i]) << "value " << i;
        // 0.0 and -0.0 compare equal, so the sign kept from "-1e-400" needs a check of its own.
        EXPECT_EQ(std::signbit(*v[i]), std::signbit(*c.expected[i]))
            << "value " << i;
      }
    }
  }
}

// Fixed notation has two decimals, is padded with blanks to six columns and may grow to 35; a
// longer text switches to the exponent form. 1e32 has 33 digits, 36 columns with ".00", so it
// becomes "1E+32". The exponent form shows only the digits the value needs, from one for 1e32 to
// 17 for DBL_MAX.
TEST(RealValueText, FixedWhileItFitsThenExponential) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {1.5, "  1.50"},
      {254.0, "254.00"},
      {645.16, "645.16"},
      {-0.001, " -0.00"},
      {-0.0, " -0.00"},
      {0x1p-1074, "  0.00"},
      // 2^105 has 32 digits: with ".00" it just fills the 35 columns, and
      // its minus sign pushes it out.
      {0x1p105, "40564819207303340847894502572032.00"},
      {-0x1p105, "-4.056481920730334E+31"},
      {1e32, "1E+32"},
      {1e40 * 25.4, "2.54E+41"},
      {DBL_MAX, "1.7976931348623157E+308"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RealValueText(c.value), c.text);
  }
}

// `year` is the full year, but `mon` counts from 0 as in std::tm, so 11 is December. The weekday
// is taken as given, and nothing goes through mktime, which would carry a second 60 into the next
// minute.
std::tm Time(int year, int mon, int mday, int hour, int min, int sec,
             int wday) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_wday = wday;
  return t;
}

TEST(ConversionTimeText, EnglishNamesAndLeadingZeros) {
  EXPECT_EQ(ConversionTimeText(Time(2026, 11, 5, 3, 4, 9, 6)),
            "Sat Dec 05 03:04:09 2026");
  EXPECT_EQ(ConversionTimeText(Time(1994, 0, 31, 23, 59, 60, 0)),
            "Sun Jan 31 23:59:60 1994");
}

// Sets the time zone of this process as a user's TZ would, until destroyed.
class TimeZone {
 public:
  // The old value is copied before Set runs, because the pointer from getenv may no longer hold
  // once the environment changes.
  explicit TimeZone(const char *tz) {
    const char *old = std::getenv("TZ");
    if (old) old_ = old;
    had_ = old != nullptr;
    Set(tz);
  }
  ~TimeZone() { Set(had_ ? old_.c_str() : nullptr); }
  TimeZone(const TimeZone &) = delete;
  TimeZone &operator=(const TimeZone &) = delete;

 private:
  static void Set(const char *tz) {
#if defined(_WIN32)
    _putenv_s("TZ", tz ? tz : "");
#else
    if (tz)
      setenv("TZ", tz, 1);
    else
      unsetenv("TZ");
#endif
    tzset();  // localtime_r need not look at TZ again by itself
  }
  std::string old_;
  bool had_;
};

TEST(ConversionTimeText, OfMomentsAfter2038) {
  // A 32-bit time_t ends at 2^31 - 1 seconds, 2038-01-19 03:14:07 UTC; a
  // 32-bit system's build must go on past it. "IST-5:30" is read alike by
  // the C library of POSIX systems and by Windows'.
  const struct {
    // POSIX counts the offset as positive west of UTC, so "IST-5:30" lies five and a half hours
    // east of it: 03:14:08 becomes 08:44:08.
    const char *tz;
    std::int64_t t;
    const char *text;
  } cases[] = {
      {"UTC0", 2147483647, "Tue Jan 19 03:14:07 2038"},
      {"UTC0", 2147483648, "Tue Jan 19 03:14:08 2038"},
      {"UTC0", 4294967296, "Sun Feb 07 06:28:16 2106"},
      {"IST-5:30", 2147483648, "Tue Jan 19 08:44:08 2038"},
      {"IST-5:30", 7258165629, "Wed Jan 01 18:37:09 2200"},
  };
  // Checked before the cast below: a 32-bit time_t cannot hold 2147483648, and the loop would then
  // test some other moment.
  ASSERT_GE(sizeof(std::time_t), 8u);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << ", " << c.t);
    // Has to live until the text is made, as the local time depends on the zone in force. It ends
    // with each turn of the loop, which puts the previous TZ back before the next case.
    TimeZone zone(c.tz);
    EXPECT_EQ(ConversionTimeText(LocalTime(static_cast<std::time_t>(c.t))), c.text);
  }
}

St4Frame Fixture() {
  St4Frame frame;
  // Seven per pixel makes neighbours differ, and i / 192 adds the row number. Row r then starts at
  // 65 * r modulo 256, so no two of the 165 rows start alike; by i * 7 alone the start would be 64
  // * r and repeat every four rows. Swapped or shifted rows therefore show in the comparison.
  for (std::size_t i = 0; i < kSt4PixelBytes; ++i)
    frame.pixels[i] = static_cast<unsigned char>(i * 7 + i / 192);
  return frame;
}

// The header is written out here card by card, 80 columns each.
const char *const kExpectedHeader[] = {
    "SIMPLE  =                                  T / FITS STANDARDS                   ",
    "BITPIX  =                                  8 / FITS BITS/PIXEL                  ",
    "NAXIS   =                                  2 / NUMBER OF AXES                   ",
    "NAXIS1  =                                192 /                                  ",
    "NAXIS2  =                                165 /                                  ",
    "BSCALE  =                                 1. / REAL = TAPE*BSCALE + BZERO       ",
    "BZERO   =                                 0. /                                  ",
    "COMMENT =  'Converted to FITS from SBIG-ST4' /                                  ",
    "HISTORY =           Sat Dec 05 03:04:09 2026 / CONVERSION TIME                  ",
    "EXPTIME =                               1.50 / EXPOSURE TIME IN SECONDS         ",
    "FOCAL   =                             254.00 / FOCAL LENGTH IN MM               ",
    "AREA    =                             645.16 / COLLECTING AREA IN MM^2          ",
    "CALIB   =                               2.50 / CALIBRATION FACTOR               ",
    "END                                                                             ",
};

TEST(WriteFitsFile, HeaderAndDataUnitByteForByte) {
  St4Frame frame = Fixture();
  std::FILE *f = std::tmpfile();
  ASSERT_TRUE(WriteFitsFile(f, frame, TrailerValues(Trailer("150 10 1 2.5")),
                            Time(2026, 11, 5, 3, 4, 9, 6)));
  std::string file = Contents(f);
  std::fclose(f);
  // One block of header and eleven of data: 192 * 165 = 31680 bytes are exactly 11 * 2880, so the
  // pixels need no padding at the end.
  ASSERT_EQ(file.size(), 12 * kFitsBlock);
  std::string expected;
  for (const char *card : kExpectedHeader) expected += card;
  expected.resize(kFitsBlock, ' ');  // 22 blank cards
  EXPECT_EQ(file.substr(0, kFitsBlock), expected);
  EXPECT_EQ(file.substr(kFitsBlock),
            std::string(frame.pixels.begin(), frame.pixels.end()));
}

// The word "x" is no number, and the two words after it are missing; both cases end in a blank
// value field. The cards themselves remain, so what follows them keeps its place.
TEST(WriteFitsFile, UndefinedValuesKeepTheirCardsWithBlankValues) {
  std::FILE *f = std::tmpfile();
  HeaderValues values = TrailerValues(Trailer("150 x"));
  ASSERT_TRUE(WriteFitsFile(f, Fixture(), values, Time(2026, 0, 1, 0, 0, 0, 4)));
  std::string file = Contents(f);
  std::fclose(f);
  // Cards count from 0 here: number 9, at byte 720, is EXPTIME, whose value is defined.
  EXPECT_EQ(file.substr(9 * 80, 80), kExpectedHeader[9]);
  const char *blank[] = {
      "FOCAL   =                                    / FOCAL LENGTH IN MM               ",
      "AREA    =                                    / COLLECTING AREA IN MM^2          ",
      "CALIB   =                                    / CALIBRATION FACTOR               ",
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(file.substr((10 + i) * 80, 80), blank[i]);
}

// A file of `size` bytes whose bytes from the trailer's offset on are
// `trailer`.
std::FILE *St4File(std::size_t size, const std::string &trailer = "") {
  std::FILE *f = std::tmpfile();
  std::vector<char> bytes(size, 'p');
  // Trailer bytes beyond `size` are dropped, so the file has exactly the size asked for, even one
  // below the trailer's offset.
  for (std::size_t i = 0; i < trailer.size() && kSt4TrailerOffset + i < size; ++i)
    bytes[kSt4TrailerOffset + i] = trailer[i];
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fseek(f, 100, SEEK_SET);  // the reader must not rely on the position
  return f;
}

TEST(ReadSt4Frame, SizesAndTrailerLines) {
  // The line feed belongs to the trailer: of these 96 characters the first 91 are expected, and
  // "after" is left out as the next line.
  const std::string line = std::string(90, 'a') + "\n" + "after";
  const std::string long_line(300, 'b');
  const struct {
    const char *name;
    std::size_t size;
    std::string content;
    St4Read result;
    std::string trailer;
  } cases[] = {
      {"empty", 0, "", St4Read::kTooShort, ""},
      {"one byte short", kSt4PixelBytes - 1, "", St4Read::kTooShort, ""},
      {"pixel block only", kSt4PixelBytes, "", St4Read::kOk, ""},
      {"with the spare byte", kSt4PixelBytes + 1, "", St4Read::kOk, ""},
      {"line ends at the line feed", kSt4TrailerOffset + line.size(), line,
       St4Read::kOk, line.substr(0, 91)},
      {"line cut at 192 characters", kSt4TrailerOffset + long_line.size(),
       long_line, St4Read::kOk, long_line.substr(0, 192)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE *f = St4File(c.size, c.content);
    St4Frame frame;
    // A frame may be used again, so a successful read has to replace the old text, also where the
    // file has no trailer and the result is empty.
    frame.trailer = "stale";
    ASSERT_EQ(ReadSt4Frame(f, &frame), c.result);
    if (c.result == St4Read::kOk) {
      EXPECT_EQ(frame.trailer, c.trailer);
      EXPECT_EQ(frame.pixels[0], 'p');
      EXPECT_EQ(frame.pixels[kSt4PixelBytes - 1], 'p');
    }
    std::fclose(f);
  }
}

// A stream that fails (here a directory, where the system opens one as a
// file) is a read error, not a short file.
TEST(ReadSt4Frame, ReadErrorIsNotTooShort) {
  // On Linux this open succeeds and only the read fails, with EISDIR, which is the failure wanted
  // here.
  std::FILE *f = std::fopen(".", "rb");
  if (!f) GTEST_SKIP() << "this system does not open directories as files";
  St4Frame frame;
  EXPECT_EQ(ReadSt4Frame(f, &frame), St4Read::kError);
  std::fclose(f);
}

// The FITS module reads what the converter writes: the header's fields as
// they are.
TEST(FitsReadHeader, ReadsTheConvertersOutput) {
  St4Frame frame{};
  std::FILE *f = std::tmpfile();
  std::tm t{};
  // An empty trailer leaves all four values blank, so the reader also has to get past cards
  // without a value.
  ASSERT_TRUE(WriteFitsFile(f, frame, TrailerValues(""), t));
  // FitsReadHeader wants a path, which a stream from std::tmpfile does not offer, so the bytes are
  // copied into a named file.
  TempFile file(Contents(f));
  std::fclose(f);
  FITSHEADER h;
  ASSERT_EQ(FitsReadHeader(file.path(), &h), 1);
  EXPECT_EQ(h.simple, 1);
  EXPECT_EQ(h.naxis, 2);
  EXPECT_EQ(h.naxis1, 192);
  EXPECT_EQ(h.naxis2, 165);
  // The header has no NAXIS3 card; the reader reports the absent axis as length 1.
  EXPECT_EQ(h.naxis3, 1);
  EXPECT_EQ(h.bitpix, 8);
  EXPECT_EQ(h.bzero, 0.0);
  EXPECT_EQ(h.bscale, 1.0);
  EXPECT_EQ(h.headerSize, 2880u);
}

// The trailer's numbers read the same whatever the locale's decimal point.
TEST(TrailerValues, TheSameUnderALocaleWithADecimalComma) {
  // In such a locale strtod stops at the point and would read "10.5" as 10.
  std::string locale = DecimalCommaLocale();
  if (locale.empty()) {
    if (PeersRequired()) FAIL() << NoDecimalCommaLocale();
    GTEST_SKIP() << NoDecimalCommaLocale();
  }
  SCOPED_TRACE(locale);
  HeaderValues v = TrailerValues(std::string(80, 'x') + "150 10.5 0.25 2.5E-1");
  EXPECT_EQ(v[1], 10.5 * 25.4);
  EXPECT_EQ(v[2], 0.25 * 645.16);
  EXPECT_EQ(v[3], 0.25);
  // The locale belongs to the whole process and would reach later tests. The checks above are
  // EXPECT, not ASSERT, so a failing one does not skip this line.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
