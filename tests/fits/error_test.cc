// Why each routine refuses: one code and text per cause, kept per thread,
// and a file replaced between its header and its image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"

#ifdef __linux__
#include <fcntl.h>
#endif

namespace {

const std::vector<std::string> kCards = {Card("SIMPLE", "T"), Card("BITPIX", "16"),
                                         Card("NAXIS", "2"), Card("NAXIS1", "4"),
                                         Card("NAXIS2", "2")};
const std::string kImage = FitsBytes(kCards, std::string(16, '\x01'));

std::vector<std::string> With(std::vector<std::string> cards, const std::string &card) {
  cards.push_back(card);
  return cards;
}

// Makes the calling thread's last error something other than `code`, so
// that a routine that fails without saying why is seen.
void LastErrorOtherThan(int code) {
  FITSHEADER h{};
  double pixel = 0;
  h.image = &pixel;
  h.naxis1 = h.naxis2 = h.naxis3 = 1;
  if (code == FITS_BAD_PIXEL)
    FitsGetPixel(&h, nullptr, 0, 0, 0, &pixel);
  else
    FitsGetPixel(&h, &pixel, 1, 0, 0, &pixel);
  ASSERT_NE(FitsLastError(), code);
}

#ifdef __linux__
// A regular file that opens and whose every read from its start fails
// (EIO): this process's memory, of which address 0 is never mapped. Empty
// where the system has no such file or lets it be read.
std::string FileWhoseReadsFail() {
  const char *name = "/proc/self/mem";
  int fd = open(name, O_RDONLY);
  if (fd < 0) return "";
  char byte;
  bool fails = read(fd, &byte, 1) < 0;
  close(fd);
  return fails ? name : "";
}
#endif

struct Refusal {
  const char *name;
  int code;
  const char *text;
};

void ExpectRefusal(const Refusal &r, int result) {
  EXPECT_EQ(result, 0);
  EXPECT_EQ(FitsLastError(), r.code);
  EXPECT_STREQ(FitsErrorText(r.code), r.text);
}

TEST(FitsLastError, EveryRefusalOfTheHeaderReaderHasItsCode) {
  const struct {
    Refusal refusal;
    std::string file;
  } cases[] = {
      {{"ends before END", FITS_NO_END, "the file ends before its END card"},
       FitsBytes(kCards, "", false)},
      {{"SIMPLE = F", FITS_NOT_SIMPLE, "SIMPLE is not T"}, FitsBytes({Card("SIMPLE", "F")})},
      {{"NAXIS = 4", FITS_BAD_NAXIS, "NAXIS is not 1, 2 or 3"},
       FitsBytes({Card("SIMPLE", "T"), Card("NAXIS", "4")})},
      {{"NAXIS1 = 1", FITS_BAD_AXIS, "axis length not 2 to 65535"},
       FitsBytes(With(kCards, Card("NAXIS1", "1")))},
      {{"BITPIX = -64", FITS_BAD_BITPIX, "BITPIX is not 8, 16, 32 or -32"},
       FitsBytes(With(kCards, Card("BITPIX", "-64")))},
      {{"NAXIS2 = 2.0", FITS_NOT_INTEGER, "NAXIS, NAXISn or BITPIX is not an integer"},
       FitsBytes(With(kCards, Card("NAXIS2", "2.0")))},
      {{"BSCALE = 1E999", FITS_NOT_REAL, "BZERO or BSCALE is not a real number"},
       FitsBytes(With(kCards, Card("BSCALE", "1E999")))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refusal.name);
    TempFile file(c.file);
    LastErrorOtherThan(c.refusal.code);
    FITSHEADER h;
    ExpectRefusal(c.refusal, FitsReadHeader(file.path(), &h));
  }
  TempFile file(kImage);
  const struct {
    Refusal refusal;
    std::string name;
  } names[] = {
      {{"name of 81 bytes", FITS_NAME_TOO_LONG, "file name longer than 80 bytes"},
       std::string(81 - std::strlen(file.path()), '/') + file.path()},
      // The limit is the record's 80 bytes, not characters: 26 Han
      // characters of 3 bytes each and ".fit" are 30 characters, 82 bytes.
      {{"name of 30 characters, 82 bytes", FITS_NAME_TOO_LONG,
        "file name longer than 80 bytes"},
       [] {
         std::string name;
         for (int i = 0; i < 26; ++i) name += "\xe6\x98\x9f";  // U+661F
         return name + ".fit";
       }()},
      {{"no such file", FITS_CANNOT_OPEN, "cannot open the file"},
       std::string(file.path()) + ".missing"},
#ifdef _WIN32
      // Names reach the system as UTF-16 there.
      {{"a name that is not UTF-8", FITS_NAME_NOT_UTF8, "file name is not UTF-8"},
       "\xff.fit"},
#else
      // A directory opens, and its read fails.
      {{"a directory", FITS_READ_ERROR, "cannot read the file"}, "."},
#endif
  };
  for (const auto &c : names) {
    SCOPED_TRACE(c.refusal.name);
    LastErrorOtherThan(c.refusal.code);
    FITSHEADER h;
    ExpectRefusal(c.refusal, FitsReadHeader(c.name.c_str(), &h));
  }
#ifdef __linux__
  // A regular file whose first read fails, as a disk's would.
  if (std::string failing = FileWhoseReadsFail(); !failing.empty()) {
    SCOPED_TRACE(failing);
    LastErrorOtherThan(FITS_READ_ERROR);
    FITSHEADER h;
    ExpectRefusal({"a read fails", FITS_READ_ERROR, "cannot read the file"},
                  FitsReadHeader(failing.c_str(), &h));
  }
#endif
}

TEST(FitsLastError, EveryRefusalOfTheImageRoutinesHasItsCode) {
  TempFile file(kImage);
  TempFile short_file(kImage.substr(0, kImage.size() - 1));
  FITSHEADER good, short_data;
  ASSERT_EQ(FitsReadHeader(file.path(), &good), 1);
  ASSERT_EQ(FitsReadHeader(short_file.path(), &short_data), 1);
  std::vector<double> array(8, 42.0);
  good.image = short_data.image = array.data();
  const Refusal no_array = {"no array", FITS_NO_ARRAY, "no pixel array attached"};

  FITSHEADER h = good;
  h.image = nullptr;
  LastErrorOtherThan(FITS_NO_ARRAY);
  ExpectRefusal(no_array, FitsReadImage(&h, array.data()));
  LastErrorOtherThan(FITS_NO_ARRAY);
  ExpectRefusal(no_array, FitsReadImage(&good, nullptr));
  double v;
  LastErrorOtherThan(FITS_NO_ARRAY);
  ExpectRefusal(no_array, FitsGetPixel(&h, array.data(), 0, 0, 0, &v));
  LastErrorOtherThan(FITS_NO_ARRAY);
  ExpectRefusal(no_array, FitsGetFitsLimits(&h, array.data()));
  LastErrorOtherThan(FITS_BAD_PIXEL);
  ExpectRefusal({"x = naxis1", FITS_BAD_PIXEL, "pixel coordinate outside the image"},
                FitsGetPixel(&good, array.data(), 4, 0, 0, &v));

  h = good;
  h.bitpix = 12;
  LastErrorOtherThan(FITS_BAD_BITPIX);
  ExpectRefusal({"BITPIX 12", FITS_BAD_BITPIX, "BITPIX is not 8, 16, 32 or -32"},
                FitsReadImage(&h, array.data()));
  h = good;
  std::memset(h.fileName, 'a', sizeof h.fileName);
  LastErrorOtherThan(FITS_NAME_TOO_LONG);
  ExpectRefusal({"fileName unterminated", FITS_NAME_TOO_LONG,
                 "file name longer than 80 bytes"},
                FitsReadImage(&h, array.data()));
  h = good;
  std::strcat(h.fileName, "x");
  LastErrorOtherThan(FITS_CANNOT_OPEN);
  ExpectRefusal({"file gone", FITS_CANNOT_OPEN, "cannot open the file"},
                FitsReadImage(&h, array.data()));
#ifndef _WIN32
  h = good;
  std::strcpy(h.fileName, ".");
  LastErrorOtherThan(FITS_NOT_REGULAR);
  ExpectRefusal({"a directory", FITS_NOT_REGULAR, "not a regular file"},
                FitsReadImage(&h, array.data()));
#endif
#ifdef __linux__
  // The file opened again is regular, but its header cannot be read again:
  // an I/O error, not a file that changed.
  if (std::string failing = FileWhoseReadsFail(); !failing.empty()) {
    h = good;
    std::strcpy(h.fileName, failing.c_str());
    LastErrorOtherThan(FITS_READ_ERROR);
    ExpectRefusal({"header read again fails", FITS_READ_ERROR, "cannot read the file"},
                  FitsReadImage(&h, array.data()));
  }
#endif
  LastErrorOtherThan(FITS_DATA_SHORT);
  ExpectRefusal({"data unit short", FITS_DATA_SHORT, "the file ends inside the data unit"},
                FitsReadImage(&short_data, array.data()));
  EXPECT_EQ(array, std::vector<double>(8, 42.0));

  h = good;
  h.naxis1 = h.naxis2 = h.naxis3 = 65535;
  double *image;
  LastErrorOtherThan(FITS_NO_MEMORY);
  ExpectRefusal({"too large", FITS_NO_MEMORY, "out of memory"}, FitsAllocImage(&h, &image));

  std::FILE *read_only = std::fopen(file.path(), "rb");
  ASSERT_NE(read_only, nullptr);
  LastErrorOtherThan(FITS_WRITE_ERROR);
  ExpectRefusal({"read-only stream", FITS_WRITE_ERROR, "cannot write the card"},
                FitsWriteFitsValue(read_only, "A", "1", ""));
  std::fclose(read_only);
}

TEST(FitsLastError, SuccessLeavesIt) {
  TempFile file(kImage);
  FITSHEADER h;
  EXPECT_EQ(FitsReadHeader("", &h), 0);
  ASSERT_EQ(FitsLastError(), FITS_CANNOT_OPEN);
  double *image;
  ASSERT_EQ(FitsReadHeader(file.path(), &h), 1);
  ASSERT_EQ(FitsAllocImage(&h, &image), 1);
  ASSERT_EQ(FitsReadImage(&h, image), 1);
  double v;
  EXPECT_EQ(FitsGetPixel(&h, image, 0, 0, 0, &v), 1);
  EXPECT_EQ(FitsGetFitsLimits(&h, image), 1);
  EXPECT_EQ(FitsFreeImage(&h, image), 1);
  EXPECT_EQ(FitsLastError(), FITS_CANNOT_OPEN);
}

TEST(FitsErrorText, SomeTextForAnyNumber) {
  EXPECT_STREQ(FitsErrorText(FITS_OK), "no error");
  for (int code : {-1, FITS_WRITE_ERROR + 1, 1000}) EXPECT_STREQ(FitsErrorText(code), "unknown error");
}

TEST(FitsLastError, EachThreadHasItsOwn) {
  // Two threads failing for different reasons, over and over, each seeing
  // only its own; the main thread's stays as it was.
  TempFile not_simple(FitsBytes({Card("SIMPLE", "F")}));
  FITSHEADER h;
  ASSERT_EQ(FitsReadHeader("", &h), 0);
  int mixed[2] = {0, 0};
  auto fail = [&](int which, const char *name, int code) {
    for (int i = 0; i < 2000; ++i) {
      FITSHEADER mine;
      FitsReadHeader(name, &mine);
      if (FitsLastError() != code) ++mixed[which];
    }
  };
  const std::string long_name(100, 'x');
  std::thread a(fail, 0, not_simple.path(), FITS_NOT_SIMPLE);
  std::thread b(fail, 1, long_name.c_str(), FITS_NAME_TOO_LONG);
  a.join();
  b.join();
  EXPECT_EQ(mixed[0], 0);
  EXPECT_EQ(mixed[1], 0);
  EXPECT_EQ(FitsLastError(), FITS_CANNOT_OPEN);
}

// A file read by its header, then replaced under its name (a new file
// renamed over it, as ccdmorph replaces files) before its image is read.
struct Replaced {
  int ok;
  std::vector<double> array;
  FITSHEADER h;  // the record of the first file
};

Replaced ReadReplacedBy(const std::string &replacement,
                        const std::string &original = kImage) {
  TempFile file(original);
  Replaced r;
  EXPECT_EQ(FitsReadHeader(file.path(), &r.h), 1);
  TempFile next(replacement);
#ifdef _WIN32
  std::remove(file.path());  // rename() does not replace a file there
#endif
  EXPECT_EQ(std::rename(next.path(), file.path()), 0);
  r.array.assign(std::size_t{r.h.naxis1} * r.h.naxis2 * r.h.naxis3, 42.0);
  r.h.image = r.array.data();
  r.ok = FitsReadImage(&r.h, r.array.data());
  return r;
}

TEST(FitsReadImage, RefusesAFileReplacedByAnotherLayout) {
  const std::string data(64, '\x02');
  const struct {
    const char *name;
    std::vector<std::string> cards;
  } cases[] = {
      {"another BITPIX", {Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "2"),
                          Card("NAXIS1", "4"), Card("NAXIS2", "2")}},
      {"other axes", {Card("SIMPLE", "T"), Card("BITPIX", "16"), Card("NAXIS", "2"),
                      Card("NAXIS1", "2"), Card("NAXIS2", "4")}},
      {"a third axis", With(kCards, Card("NAXIS3", "2"))},
      {"a longer header", [] {
         std::vector<std::string> cards = kCards;
         cards.resize(40, Card("HISTORY", "'more'"));
         return cards;
       }()},
      {"no longer a header this reader accepts", {Card("SIMPLE", "F")}},
      // Refused by itself only in its second block, where the cards read up
      // to there give the first file's layout, its header's length too.
      {"the same layout, then a card this reader refuses", [] {
         std::vector<std::string> cards = kCards;
         cards.resize(36, Card("HISTORY", "'more'"));
         cards.push_back(Card("BITPIX", "-64"));
         return cards;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Replaced r = ReadReplacedBy(FitsBytes(c.cards, data));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(FitsLastError(), FITS_FILE_CHANGED);
    EXPECT_STREQ(FitsErrorText(FITS_FILE_CHANGED), "file changed since its header was read");
    EXPECT_EQ(r.array, std::vector<double>(8, 42.0));
  }
}

TEST(FitsReadImage, AFileReplacedByTheSameLayoutGivesItsPixels) {
  // Other cards, BZERO included, do not matter: the pixels are whole.
  Replaced r = ReadReplacedBy(
      FitsBytes(With(kCards, Card("BZERO", "32768")), std::string(16, '\x02')));
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.array, std::vector<double>(8, 0x0202));
}

TEST(FitsReadImage, ComparesEachFieldOfTheLayoutAlone) {
  // Each replacement differs from the first file in one field of the layout
  // and keeps a data unit of the first file's size, so that only the
  // comparison of that field can refuse it. BITPIX 32 and -32 take the same
  // bytes: only BITPIX tells them apart.
  const std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "32"),
                                          Card("NAXIS", "2"), Card("NAXIS1", "4"),
                                          Card("NAXIS2", "2")};
  const std::string data(32, '\x02');
  std::vector<std::string> longer = cards;
  longer.resize(36, Card("HISTORY", "'more'"));
  const struct {
    const char *name;
    std::string file;
    int code;  // FITS_OK: read, giving the new file's pixels
  } cases[] = {
      {"nothing changed but the pixels", FitsBytes(cards, data), FITS_OK},
      {"bytes after the data unit", FitsBytes(cards, data + "tail"), FITS_OK},
      {"BITPIX", FitsBytes(With(cards, Card("BITPIX", "-32")), data), FITS_FILE_CHANGED},
      {"NAXIS, the lengths the same",
       FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "32"), Card("NAXIS", "3"),
                  Card("NAXIS1", "4"), Card("NAXIS2", "2")},
                 data),
       FITS_FILE_CHANGED},
      {"NAXIS1", FitsBytes(With(cards, Card("NAXIS1", "2")), data), FITS_FILE_CHANGED},
      {"NAXIS2", FitsBytes(With(cards, Card("NAXIS2", "3")), data), FITS_FILE_CHANGED},
      {"NAXIS3", FitsBytes(With(cards, Card("NAXIS3", "2")), data), FITS_FILE_CHANGED},
      {"where the data unit starts", FitsBytes(longer, data), FITS_FILE_CHANGED},
      {"data unit one byte short", FitsBytes(cards, data.substr(1)), FITS_DATA_SHORT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LastErrorOtherThan(c.code);
    Replaced r = ReadReplacedBy(c.file, FitsBytes(cards, std::string(32, '\x01')));
    // The replacement's own record: it differs in the one field named.
    TempFile alone(c.file);
    FITSHEADER now;
    ASSERT_EQ(FitsReadHeader(alone.path(), &now), 1);
    int differing = (now.bitpix != r.h.bitpix) + (now.naxis != r.h.naxis) +
                    (now.naxis1 != r.h.naxis1) + (now.naxis2 != r.h.naxis2) +
                    (now.naxis3 != r.h.naxis3) + (now.headerSize != r.h.headerSize);
    EXPECT_EQ(differing, c.code == FITS_FILE_CHANGED ? 1 : 0);
    if (c.code == FITS_OK) {
      EXPECT_EQ(r.ok, 1);
      EXPECT_EQ(r.array, std::vector<double>(8, 0x02020202));
      continue;
    }
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(FitsLastError(), c.code);
    EXPECT_EQ(r.array, std::vector<double>(8, 42.0));
  }
}

}  // namespace
