// The whole read path on arbitrary bytes: header, allocation, data unit,
// pixels at the corners, limits, release. The pixels and limits are checked
// against the plainest reading of the format: one pixel at a time, and the
// limits with x in the outermost loop.
#include <cmath>
#include <cstring>

#include "FITS.h"
#include "fuzz_support.h"

namespace {

// Enough for robustness; larger images only measure memory.
constexpr uint64_t kMaxPixels = 1 << 20;

double Reference(int bitpix, const uint8_t *p) {
  if (bitpix == 8) return p[0];
  if (bitpix == 16) return static_cast<int16_t>(p[0] << 8 | p[1]);
  uint32_t b32 = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  if (bitpix == 32) return static_cast<int32_t>(b32);
  float f;
  std::memcpy(&f, &b32, 4);
  return f;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the module promises of a pixel: a NaN for a NaN (which one is the
// processor's), the same bits for any other value.
bool SamePixel(double got, double want) {
  return std::isnan(want) ? std::isnan(got) : SameBits(got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemFile file;
  file.Set(data, size);
  FITSHEADER h;
  if (!FitsReadHeader(file.path(), &h)) return 0;
  uint64_t count = uint64_t{h.naxis1} * h.naxis2 * h.naxis3;
  if (count > kMaxPixels) return 0;

  double *image = nullptr;
  CHECK(FitsAllocImage(&h, &image) == 1);
  CHECK(image != nullptr && h.image == image);
  for (uint64_t i = 0; i < count; ++i) CHECK(SameBits(image[i], 0.0));

  int bytes = h.bitpix == 8 ? 1 : h.bitpix == 16 ? 2 : (h.bitpix == 32 || h.bitpix == -32) ? 4 : 0;
  bool complete = bytes && h.headerSize + count * bytes <= size;
  int ok = FitsReadImage(&h, image);
  CHECK(ok == (complete ? 1 : 0));
  for (uint64_t i = 0; i < count; ++i)
    CHECK(SamePixel(image[i], ok ? Reference(h.bitpix, data + h.headerSize + i * bytes) : 0.0));

  double v = -1;
  CHECK(FitsGetPixel(&h, image, 0, 0, 0, &v) == 1 && SameBits(v, image[0]));
  CHECK(FitsGetPixel(&h, image, h.naxis1 - 1, h.naxis2 - 1, h.naxis3 - 1, &v) == 1);
  CHECK(SameBits(v, image[count - 1]));
  CHECK(FitsGetPixel(&h, image, h.naxis1, 0, 0, &v) == 0);
  CHECK(FitsGetPixel(&h, image, 0, h.naxis2, 0, &v) == 0);
  CHECK(FitsGetPixel(&h, image, 0, 0, h.naxis3, &v) == 0);

  CHECK(FitsGetFitsLimits(&h, image) == 1);
  double lo = 1e38, hi = -1e38;
  for (uint16_t x = 0; x < h.naxis1; ++x)
    for (uint16_t y = 0; y < h.naxis2; ++y)
      for (uint16_t z = 0; z < h.naxis3; ++z) {
        CHECK(FitsGetPixel(&h, image, x, y, z, &v) == 1);
        if (v > hi) hi = v;
        if (v < lo) lo = v;
      }
  CHECK(SameBits(h.minValue, lo) && SameBits(h.maxValue, hi));

  CHECK(FitsFreeImage(&h, image) == 1);
  CHECK(h.image == nullptr);
  CHECK(FitsGetPixel(&h, image, 0, 0, 0, &v) == 0);
  return 0;
}
