// Arbitrary bytes as a FITS file through FitsReadHeader, and each card
// through FitsReadFitsValue.
#include <algorithm>
#include <cstring>

#include "FITS.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemFile file;
  file.Set(data, size);
  FITSHEADER h;
  if (FitsReadHeader(file.path(), &h)) {
    CHECK(h.headerSize > 0 && h.headerSize % 2880 == 0);
    CHECK(h.headerSize <= size + 2879);
    CHECK(h.naxis1 >= 1 && h.naxis2 >= 1 && h.naxis3 >= 1);
    CHECK(h.naxis >= 0 && h.naxis <= 3);
    CHECK(h.simple == 0 || h.simple == 1);
    CHECK(h.image == nullptr && h.text1[0] == '\0' && h.text2[0] == '\0');
    CHECK(std::strcmp(h.fileName, file.path()) == 0);
  }
  for (size_t at = 0; at < size; at += 80) {
    size_t n = std::min<size_t>(80, size - at);
    char card[81];
    std::memcpy(card, data + at, n);
    card[n] = '\0';
    size_t length = std::strlen(card);
    char *value = FitsReadFitsValue(card);
    CHECK(value >= card && value <= card + length);
    CHECK(std::strchr(value, '/') == nullptr);
  }
  return 0;
}
