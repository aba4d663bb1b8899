// Arbitrary bytes as a FITS file through FitsReadHeader, and each card
// through FitsReadFitsValue, against a plain reading of where a value ends.
#include <algorithm>
#include <cstring>

#include "FITS.h"
#include "fuzz_support.h"

namespace {

// Where a value that opens with a quote stops being a string: after the first
// single ' (two are one quoted '), or at the end of the card. Written
// independently of the reader, as the plainest reading of the rule.
const char *AfterQuotedString(const char *value) {
  if (value[0] != '\'') return value;
  std::size_t i = 1;
  while (value[i] != '\0') {
    bool doubled = value[i] == '\'' && value[i + 1] == '\'';
    if (value[i] == '\'' && !doubled) return value + i + 1;
    i += doubled ? 2 : 1;
  }
  return value + i;
}

}  // namespace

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
    char card[81], original[81];
    std::memcpy(card, data + at, n);
    card[n] = '\0';
    std::memcpy(original, card, n + 1);
    size_t length = std::strlen(card);
    char *value = FitsReadFitsValue(card);
    CHECK(value >= card && value <= card + length);
    // The value starts after column 9 and the blanks that follow, and is the
    // card's own text up to the card's end or the first "/" after its string.
    std::size_t start = static_cast<std::size_t>(value - card);
    std::size_t first = length < 9 ? length : 9;
    while (original[first] == ' ') ++first;
    CHECK(start == first);
    const char *rest = AfterQuotedString(original + start);
    const char *slash = std::strchr(rest, '/');
    std::size_t cut = slash ? static_cast<std::size_t>(slash - original) : length;
    CHECK(std::strlen(value) == cut - start);
    CHECK(std::strncmp(value, original + start, cut - start) == 0);
  }
  return 0;
}
