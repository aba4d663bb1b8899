// Reading and checking primary headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FITS.h"
#include "error.h"
#include "fits_fixture.h"

namespace {

// Builds small FITS headers card by card, writes them to temporary files and checks what
// FitsReadHeader accepts, what it refuses and what it leaves in the record. The five cards here, a
// 10 by 20 image of 16-bit pixels, are the base that many cases extend. One table drives most of
// the checks, and each of its cases sets the thread's last error before the read, so that both a
// replaced and a kept reason can be seen. Two further tests look at the record after a refusal.
// The last one uses no file and hands single cards to FitsReadFitsValue.
const std::vector<std::string> kImage2d = {
    Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"),
    Card("NAXIS1", "10"), Card("NAXIS2", "20")};

// Appends cards and replaces none, so a repeated keyword stands twice in the header. The cases
// rely on the reader acting on the later one too: NAXIS1 = 1 added after NAXIS1 = 10 must be
// refused. The list is taken by value, so the shared base stays as it is.
std::vector<std::string> With(std::vector<std::string> cards,
                              const std::vector<std::string> &more) {
  cards.insert(cards.end(), more.begin(), more.end());
  return cards;
}

// One row of the table. The defaults let a refused case stop after its code, since nothing beyond
// the code is compared for it.
struct HeaderCase {
  const char *name;
  std::string file;
  // FITS_OK when the header is accepted, else FitsLastError()'s reason.
  int code;
  // Checked only when accepted: naxis, naxis1-3, bitpix, bzero, bscale,
  // headerSize.
  int naxis = 0, n1 = 0, n2 = 0, n3 = 0, bitpix = 0;
  double bzero = 0, bscale = 0;
  unsigned size = 0;
};

TEST(FitsReadHeader, Table) {
  std::vector<std::string> thirty_five(kImage2d);
  // With END these 35 cards make 36, and 36 * 80 = 2880 bytes fill one block exactly.
  thirty_five.resize(35, Card("COMMENT", "", ""));
  std::vector<std::string> thirty_six(thirty_five);
  // One card more puts END at 37 * 80 = 2960 bytes, into a second block, so headerSize must be
  // 5760.
  thirty_six.push_back(Card("HISTORY"));
  std::string stray_line_feed = Card("COMMENT", "", "");
  // Overwrites one byte and inserts none, so the card keeps its 80 bytes. A reader that went by
  // lines instead of by 80 bytes would lose its place and miss the BZERO = 7 that follows.
  stray_line_feed[20] = '\n';
  // headerSize counts whole blocks even where the file has no fill: five cards and END are 480
  // bytes, yet 2880 is expected. In the ENDTIME case that card is the 36th and END the 37th, so a
  // reader that took it for END would give 2880 instead of 5760. A NAXIS card sets all three
  // lengths back to 1, hence 1, 1, 1 when it comes after NAXIS1 and NAXIS2.
  const HeaderCase cases[] = {
      {"two axes, no BZERO or BSCALE", FitsBytes(kImage2d), FITS_OK, 2, 10, 20, 1, 16,
       0.0, 1.0, 2880},
      {"36 cards with END", FitsBytes(thirty_five), FITS_OK, 2, 10, 20, 1, 16, 0.0,
       1.0, 2880},
      {"37 cards with END", FitsBytes(thirty_six), FITS_OK, 2, 10, 20, 1, 16, 0.0, 1.0,
       5760},
      {"END without the block's fill", FitsBytes(kImage2d, "", true, false),
       FITS_OK, 2, 10, 20, 1, 16, 0.0, 1.0, 2880},
      {"three axes",
       FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "3"),
                  Card("NAXIS1", "2"), Card("NAXIS2", "3"), Card("NAXIS3", "3")}),
       FITS_OK, 3, 2, 3, 3, 8, 0.0, 1.0, 2880},
      {"one axis",
       FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "-32"), Card("NAXIS", "1"),
                  Card("NAXIS1", "65535")}),
       FITS_OK, 1, 65535, 1, 1, -32, 0.0, 1.0, 2880},
      {"NAXIS after NAXISn resets the lengths",
       FitsBytes(With(kImage2d, {Card("NAXIS", "2")})), FITS_OK, 2, 1, 1, 1, 16, 0.0,
       1.0, 2880},
      {"BZERO and BSCALE, D exponent and integer forms",
       FitsBytes(With(kImage2d, {Card("BZERO", "1.5D+02"), Card("BSCALE", "2")})),
       FITS_OK, 2, 10, 20, 1, 16, 150.0, 2.0, 2880},
      {"signed reals with E and D exponents",
       FitsBytes(With(kImage2d, {Card("BZERO", "+1.0E+00"), Card("BSCALE", "+1.5D+02")})),
       FITS_OK, 2, 10, 20, 1, 16, 1.0, 150.0, 2880},
      {"E exponent, signs, trailing point",
       FitsBytes(With(kImage2d, {Card("BZERO", "-3.E-1"), Card("BSCALE", "+.5")})),
       FITS_OK, 2, 10, 20, 1, 16, -0.3, 0.5, 2880},
      {"a keyword beginning with END is an ordinary card",
       FitsBytes(With(thirty_five, {Card("ENDTIME", "'12:00'")})), FITS_OK, 2, 10, 20,
       1, 16, 0.0, 1.0, 5760},
      {"a line feed inside a card does not shift the next",
       FitsBytes(With(kImage2d, {stray_line_feed, Card("BZERO", "7")})), FITS_OK, 2, 10,
       20, 1, 16, 7.0, 1.0, 2880},
      {"no SIMPLE, BITPIX or NAXIS", FitsBytes({Card("OBJECT", "'M42'")}), FITS_OK, 0, 1,
       1, 1, 0, 0.0, 1.0, 2880},
      {"string values holding a slash",
       FitsBytes(With(kImage2d, {Card("DATE-OBS", "'12/03/95'", "old form"),
                                 Card("OBJECT", "'M 42 / Orion'"),
                                 Card("OBSERVER", "'unclosed / x"),
                                 Card("BZERO", "5", "it's 'a/b'")})),
       FITS_OK, 2, 10, 20, 1, 16, 5.0, 1.0, 2880},
      {"SIMPLE = F", FitsBytes({Card("SIMPLE", "F")}), FITS_NOT_SIMPLE},
      {"NAXIS1 = 1", FitsBytes(With(kImage2d, {Card("NAXIS1", "1")})), FITS_BAD_AXIS},
      {"NAXIS2 = 0", FitsBytes(With(kImage2d, {Card("NAXIS2", "0")})), FITS_BAD_AXIS},
      {"NAXIS3 = -4", FitsBytes(With(kImage2d, {Card("NAXIS3", "-4")})), FITS_BAD_AXIS},
      {"axis beyond 65535", FitsBytes(With(kImage2d, {Card("NAXIS1", "65536")})),
       FITS_BAD_AXIS},
      {"axis beyond 2^32", FitsBytes(With(kImage2d, {Card("NAXIS1", "4294967306")})),
       FITS_BAD_AXIS},
      // Each value is checked as read, before it is narrowed to the record's
      // 16 bits: 65538 would be 2 there, and -65534 too.
      {"NAXIS2 = 65538", FitsBytes(With(kImage2d, {Card("NAXIS2", "65538")})),
       FITS_BAD_AXIS},
      {"NAXIS2 = -65534", FitsBytes(With(kImage2d, {Card("NAXIS2", "-65534")})),
       FITS_BAD_AXIS},
      {"NAXIS = 65538", FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "65538")}),
       FITS_BAD_NAXIS},
      {"BITPIX = 65544", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "65544")}),
       FITS_BAD_BITPIX},
      {"BITPIX = -65504", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "-65504")}),
       FITS_BAD_BITPIX},
      // The largest integer read is a length out of range; one more is no
      // integer the reader takes.
      {"axis of 2^63 - 1",
       FitsBytes(With(kImage2d, {Card("NAXIS1", "9223372036854775807")})), FITS_BAD_AXIS},
      {"axis of 2^63", FitsBytes(With(kImage2d, {Card("NAXIS1", "9223372036854775808")})),
       FITS_NOT_INTEGER},
      {"NAXIS of -2^63",
       FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "-9223372036854775808")}),
       FITS_BAD_NAXIS},
      {"NAXIS below -2^63",
       FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "-9223372036854775809")}),
       FITS_NOT_INTEGER},
      {"NAXIS = 0", FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "0")}), FITS_BAD_NAXIS},
      {"NAXIS = 4", FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "4")}), FITS_BAD_NAXIS},
      {"NAXIS not an integer", FitsBytes({Card("NAXIS", "2.0")}), FITS_NOT_INTEGER},
      {"NAXIS1 with junk", FitsBytes(With(kImage2d, {Card("NAXIS1", "12a")})),
       FITS_NOT_INTEGER},
      {"NAXIS3 empty", FitsBytes(With(kImage2d, {Card("NAXIS3", "", "")})),
       FITS_NOT_INTEGER},
      {"BITPIX = -64", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "-64")}),
       FITS_BAD_BITPIX},
      {"BITPIX = 64", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "64")}),
       FITS_BAD_BITPIX},
      {"BITPIX empty", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "", "")}),
       FITS_NOT_INTEGER},
      {"BITPIX = 16.0", FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "16.0")}),
       FITS_NOT_INTEGER},
      {"BZERO not a real", FitsBytes(With(kImage2d, {Card("BZERO", "'x'")})),
       FITS_NOT_REAL},
      {"BSCALE = NAN", FitsBytes(With(kImage2d, {Card("BSCALE", "NAN")})), FITS_NOT_REAL},
      {"BSCALE out of range", FitsBytes(With(kImage2d, {Card("BSCALE", "1E999")})),
       FITS_NOT_REAL},
      {"BZERO rounds to zero", FitsBytes(With(kImage2d, {Card("BZERO", "1E-999")})),
       FITS_NOT_REAL},
      {"ends before END", FitsBytes(kImage2d, "", false), FITS_NO_END},
      {"ends inside a card", FitsBytes(kImage2d, "", false, false) + "END", FITS_NO_END},
      {"ends inside the END card",
       FitsBytes(kImage2d, "", false, false) + Card("END").substr(0, 79), FITS_NO_END},
      {"empty file", "", FITS_NO_END},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    FITSHEADER h;
    // Fills the record with a byte that is neither zero nor a plausible value, so that a field the
    // reader forgets to set fails the comparisons below.
    std::memset(&h, 0x5a, sizeof h);
    // A reason no header gives: a refusal must replace it, a header
    // accepted must leave it.
    fits::Fail(FITS_WRITE_ERROR);
    // The comparison yields 0 or 1, so success must be exactly 1, not just nonzero. A mismatch
    // ends the whole test, as the fields below would mean nothing.
    ASSERT_EQ(FitsReadHeader(file.path(), &h), c.code == FITS_OK);
    EXPECT_EQ(FitsLastError(), c.code == FITS_OK ? FITS_WRITE_ERROR : c.code);
    if (c.code != FITS_OK) continue;
    // Every accepted case with a NAXIS card also has SIMPLE = T.
    EXPECT_EQ(h.simple, c.naxis ? 1 : 0);
    EXPECT_EQ(h.naxis, c.naxis);
    EXPECT_EQ(h.naxis1, c.n1);
    EXPECT_EQ(h.naxis2, c.n2);
    EXPECT_EQ(h.naxis3, c.n3);
    EXPECT_EQ(h.bitpix, c.bitpix);
    EXPECT_DOUBLE_EQ(h.bzero, c.bzero);
    EXPECT_DOUBLE_EQ(h.bscale, c.bscale);
    EXPECT_EQ(h.headerSize, c.size);
    // FitsReadImage opens the file again by this name, so it must be the caller's path unchanged.
    EXPECT_STREQ(h.fileName, file.path());
    EXPECT_STREQ(h.text1, "");
    EXPECT_STREQ(h.text2, "");
    // A null pointer marks that no array is attached yet; the image routines refuse such a record
    // with FITS_NO_ARRAY.
    EXPECT_EQ(h.image, nullptr);
  }
}

// A header refused for its content may already have changed the record, unlike a name that cannot
// be opened, tested next.
TEST(FitsReadHeader, SimpleFalseLeavesSimpleZero) {
  TempFile file(FitsBytes({Card("SIMPLE", "F")}));
  FITSHEADER h;
  // Neither 0 nor 1, so the 0 expected below can only come from the reader writing it.
  h.simple = 7;
  ASSERT_EQ(FitsReadHeader(file.path(), &h), 0);
  EXPECT_EQ(h.simple, 0);
}

TEST(FitsReadHeader, NamesThatCannotBeReadLeaveTheRecordUntouched) {
  TempFile file(FitsBytes(kImage2d));
  // More than 80 characters, yet the same file.
  std::string long_name = std::string(90, '/') + file.path();
  // Two different refusals: the 90 slashes alone exceed the 80-byte limit, while the second name
  // is short enough and fails when it is opened.
  for (const std::string &name : {long_name, std::string("/no/such/file.fit")}) {
    SCOPED_TRACE(name);
    FITSHEADER h, before;
    std::memset(&h, 0x5a, sizeof h);
    // The copy is compared byte for byte after the call, which covers every field without naming
    // them.
    before = h;
    EXPECT_EQ(FitsReadHeader(name.c_str(), &h), 0);
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  }
}

// The value starts after the first 9 characters and any blanks, and ends before the first slash
// outside a string. The ninth character need not be "=": the COMMENT card with "it's 12/03/95" is
// cut at its first slash too, giving "it's 12". Within a string a doubled quote does not end it,
// so 'O''Neil/Smith' keeps its slash, and a string never closed runs to the end of the card.
TEST(FitsReadFitsValue, CutsAtTheCommentAndKeepsBlanksBeforeIt) {
  const struct {
    std::string card, value;
  } cases[] = {
      {"NAXIS1  =                  192 / length of axis 1", "192 "},
      {"NAXIS1  =192/", "192"},
      {"OBJECT  = 'M42'", "'M42'"},
      // A "/" inside a string is part of it; the comment starts after it.
      {"DATE-OBS= '12/03/95'", "'12/03/95'"},
      {"OBJECT  = 'M 42 / Orion'   / target", "'M 42 / Orion'   "},
      {"OBSERVER= 'O''Neil/Smith' /", "'O''Neil/Smith' "},
      {"DIR     = 'raw/' / a string that ends in a slash", "'raw/' "},
      {"QUOTE   = / one quote", ""},
      {"EMPTY   = ''/ null string", "''"},
      {"OBJECT  = 'unclosed / to the end  ", "'unclosed / to the end  "},
      {"OBJECT  = 'ends in a doubled quote / x''", "'ends in a doubled quote / x''"},
      // Only a value that begins with a quote is a string.
      {"NAXIS1  = 192 / it's 'a/b'", "192 "},
      {"COMMENT   it's 12/03/95", "it's 12"},
      {"SIMPLE  =", ""},  // exactly 9 characters
      {"SIMPLE", ""},     // shorter than 9
      {"", ""},
      {"COMMENT   text without a slash  ", "text without a slash  "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.card);
    // A writable copy is needed because the value is cut inside the card itself. It is exactly as
    // long as the text and its terminator, so for the empty card the buffer is a single byte.
    std::vector<char> card(c.card.begin(), c.card.end());
    card.push_back('\0');
    char *value = FitsReadFitsValue(card.data());
    EXPECT_GE(value, card.data());
    // The upper bound is the terminator's own position, where the empty value of a card shorter
    // than 9 characters has to point. The length comes from the untouched original, not from the
    // copy that was cut.
    EXPECT_LE(value, card.data() + c.card.size());
    EXPECT_EQ(std::string(value), c.value);
  }
}

}  // namespace
