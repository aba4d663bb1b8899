// Opening files by name and measuring them, where systems differ: names are
// UTF-8 everywhere (Windows takes them as UTF-16), and lengths are 64 bits
// wide (a 32-bit `long` cannot hold them past 2 GiB).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#endif

namespace {

const std::string kImage =
    FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "8"), Card("NAXIS", "2"),
               Card("NAXIS1", "4"), Card("NAXIS2", "2")},
              "\x01\x02\x03\x04\x05\x06\x07\xff");

// A file of `bytes` under a UTF-8 name in the current directory, extended
// with zeros to `length` bytes (sparse where the file system allows).
class NamedFile {
 public:
  NamedFile(const std::string &utf8, const std::string &bytes,
            std::uintmax_t length)
      : name_(utf8),
        path_(std::u8string(reinterpret_cast<const char8_t *>(utf8.data()),
                            utf8.size())) {
    std::ofstream(path_, std::ios::binary) << bytes;
    std::error_code ec;
    if (length > bytes.size()) std::filesystem::resize_file(path_, length, ec);
    ok_ = !ec && std::filesystem::file_size(path_, ec) == length && !ec;
  }
  ~NamedFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  NamedFile(const NamedFile &) = delete;
  NamedFile &operator=(const NamedFile &) = delete;
  bool ok() const { return ok_; }
  const char *name() const { return name_.c_str(); }

 private:
  std::string name_;
  std::filesystem::path path_;
  bool ok_ = false;
};

// Header and pixels of `file`, read by its name; true when both were read.
bool ReadsBack(const NamedFile &file) {
  FITSHEADER h;
  if (!FitsReadHeader(file.name(), &h)) return false;
  double *image;
  if (!FitsAllocImage(&h, &image)) return false;
  bool ok = FitsReadImage(&h, image) && image[0] == 1 && image[7] == 255;
  FitsFreeImage(&h, image);
  return ok;
}

TEST(FitsFileNames, AreUtf8) {
  // Han, Greek and a combining accent: none is in a Windows ANSI code page
  // together with the others.
  for (const char *name : {"\xe6\x98\x9f.fit", "\xce\xb1\xce\xb2.fit",
                           "e\xcc\x81toile.fit"}) {
    SCOPED_TRACE(name);
    NamedFile file(name, kImage, kImage.size());
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(ReadsBack(file));
  }
}

TEST(FitsFileLengths, BeyondThirtyTwoBits) {
  // Trailing bytes after the data unit are allowed, so these files must read.
  // A length cut to 32 bits (unsigned or signed) falls below the data unit's
  // end and the read is refused.
  for (std::uintmax_t length : {(std::uintmax_t{1} << 31) + 10,
                                (std::uintmax_t{1} << 32) + 10}) {
    SCOPED_TRACE(length);
    NamedFile file("large.fit", kImage, length);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(ReadsBack(file));
  }
}

#ifndef _WIN32
// The descriptor the next open takes: the lowest free one.
int LowestFreeDescriptor() {
  int fd = fcntl(STDERR_FILENO, F_DUPFD, 0);
  if (fd >= 0) close(fd);
  return fd;
}

// What each routine that opens a file does with it: header and image, read
// or refused after the open. No return keeps the file open: a program that
// reads a thousand files (a night's frames) must not run out of descriptors.
TEST(FitsFileDescriptors, NoneKeptOnAnyReturn) {
  TempFile good(kImage);
  TempFile not_simple(FitsBytes({Card("SIMPLE", "F")}));
  TempFile no_end(kImage.substr(0, 5 * 80));
  TempFile short_data(kImage.substr(0, kImage.size() - 1));
  TempFile other_layout(FitsBytes({Card("SIMPLE", "T"), Card("BITPIX", "8"),
                                   Card("NAXIS", "1"), Card("NAXIS1", "8")},
                                  "12345678"));
  std::vector<double> array(8);
  // The record of `name`'s header, with the array attached.
  auto record = [&](const char *name) {
    FITSHEADER h;
    EXPECT_EQ(FitsReadHeader(name, &h), 1);
    h.image = array.data();
    return h;
  };
  FITSHEADER h_good = record(good.path()), h_short = record(short_data.path());
  FITSHEADER h_changed = h_good, h_directory = h_good;
  std::strcpy(h_changed.fileName, other_layout.path());
  std::strcpy(h_directory.fileName, ".");
  const struct {
    const char *name;
    std::function<int()> call;
    int result, code;
  } cases[] = {
      {"header read", [&] { FITSHEADER h; return FitsReadHeader(good.path(), &h); }, 1, FITS_OK},
      {"header refused", [&] { FITSHEADER h; return FitsReadHeader(not_simple.path(), &h); },
       0, FITS_NOT_SIMPLE},
      {"header without END", [&] { FITSHEADER h; return FitsReadHeader(no_end.path(), &h); },
       0, FITS_NO_END},
      {"header read fails", [&] { FITSHEADER h; return FitsReadHeader(".", &h); }, 0,
       FITS_READ_ERROR},
      {"image read", [&] { return FitsReadImage(&h_good, array.data()); }, 1, FITS_OK},
      {"image of a directory", [&] { return FitsReadImage(&h_directory, array.data()); }, 0,
       FITS_NOT_REGULAR},
      {"image of another layout", [&] { return FitsReadImage(&h_changed, array.data()); }, 0,
       FITS_FILE_CHANGED},
      {"image short", [&] { return FitsReadImage(&h_short, array.data()); }, 0,
       FITS_DATA_SHORT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int before = LowestFreeDescriptor();
    ASSERT_GE(before, 0);
    EXPECT_EQ(c.call(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(FitsLastError(), c.code);
    }
    EXPECT_EQ(LowestFreeDescriptor(), before);
  }
}

// A caller with standard input closed (a daemon, a program started with
// 0<&-): the file opens as descriptor 0, which is a descriptor as any other,
// for a header of one block and of more, read or refused, and is closed
// after. An open that succeeds leaves errno as it was, here EINTR from some
// earlier call of the caller's: it says nothing of this open.
TEST(FitsFileDescriptors, DescriptorZeroIsAsAnyOther) {
  std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "8"),
                                    Card("NAXIS", "2"), Card("NAXIS1", "4"),
                                    Card("NAXIS2", "2")};
  cards.resize(40, Card("HISTORY", "'a header of two blocks'"));
  const std::string pixels = "\x01\x02\x03\x04\x05\x06\x07\xff";
  const struct {
    const char *name;
    std::string file;
    int code;
  } cases[] = {
      {"a header of one block", kImage, FITS_OK},
      {"a header of two blocks", FitsBytes(cards, pixels), FITS_OK},
      {"a data unit cut short", FitsBytes(cards, pixels.substr(1)), FITS_DATA_SHORT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.file);
    int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);  // -1: closed already
    close(STDIN_FILENO);
    bool zero = LowestFreeDescriptor() == 0;
    FITSHEADER h;
    double *image = nullptr;
    errno = EINTR;
    int read = FitsReadHeader(file.path(), &h) && FitsAllocImage(&h, &image) &&
               (errno = EINTR, FitsReadImage(&h, image));
    int error = FitsLastError();
    bool whole = read && image[0] == 1 && image[7] == 255;
    bool closed = LowestFreeDescriptor() == 0;
    if (image) FitsFreeImage(&h, image);
    if (saved >= 0) {
      dup2(saved, STDIN_FILENO);
      close(saved);
    }
    ASSERT_TRUE(zero);
    EXPECT_TRUE(closed) << "descriptor 0 is left open";
    if (c.code == FITS_OK) {
      EXPECT_EQ(read, 1) << FitsErrorText(error);
      EXPECT_TRUE(whole);
    } else {
      EXPECT_EQ(read, 0);
      EXPECT_EQ(error, c.code) << FitsErrorText(error);
    }
  }
}
#endif

}  // namespace
