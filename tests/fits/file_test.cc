// Opening files by name and measuring them, where systems differ: names are
// UTF-8 everywhere (Windows takes them as UTF-16), and lengths are 64 bits
// wide (a 32-bit `long` cannot hold them past 2 GiB).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "FITS.h"
#include "fits_fixture.h"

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

}  // namespace
