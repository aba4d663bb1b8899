// Arbitrary bytes as an ST-4 file through the conversion step. The output
// must always be 34560 bytes: 36 cards of printable ASCII, then the input's
// first 31680 bytes.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "st4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemFile file;
  file.Set(data, size);
  std::FILE *in = std::fopen(file.path(), "rb");
  CHECK(in != nullptr);
  St4Frame frame;
  bool read = ReadSt4Frame(in, &frame) == St4Read::kOk;
  std::fclose(in);
  CHECK(read == (size >= kSt4PixelBytes));
  if (!read) return 0;
  CHECK(frame.trailer.size() <= kSt4TrailerMax);

  char *out = nullptr;
  size_t length = 0;
  std::FILE *f = open_memstream(&out, &length);
  CHECK(f != nullptr);
  std::tm t{};
  t.tm_year = 126;
  t.tm_mday = 22;
  CHECK(WriteFitsFile(f, frame, TrailerValues(frame.trailer), t));
  CHECK(std::fclose(f) == 0);

  CHECK(length == kFitsFileBytes);
  for (size_t i = 0; i < kFitsBlock; ++i) CHECK(out[i] >= 0x20 && out[i] <= 0x7e);
  for (size_t card = 0; card < 13; ++card) {
    CHECK(out[card * 80 + 8] == '=');
    CHECK(std::memcmp(out + card * 80 + 44, " / ", 3) == 0);
  }
  CHECK(std::memcmp(out + 13 * 80, "END     ", 8) == 0);
  CHECK(std::memcmp(out + kFitsBlock, data, kSt4PixelBytes) == 0);
  std::free(out);
  return 0;
}
