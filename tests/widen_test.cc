// Widening stored pixels: every kernel against a pixel-by-pixel reading of
// the format, in every length around the step widths, apart and in place.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "widen.h"

namespace {

// Decodes one pixel with its most significant byte first; a bitpix other than 8, 16 or 32 is read
// as a 32-bit float.
double Reference(int bitpix, const unsigned char *p) {
  if (bitpix == 8) return p[0];
  // The cast restores the sign: bytes FF FE make 65534 as an int, then -2.
  if (bitpix == 16) return static_cast<std::int16_t>(p[0] << 8 | p[1]);
  std::uint32_t bits = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                       std::uint32_t{p[2]} << 8 | p[3];
  if (bitpix == 32) return static_cast<std::int32_t>(bits);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

using Kernel = void (*)(int, const unsigned char *, std::size_t, double *);

TEST(Widen, EveryKernelApartAndInPlace) {
  std::vector<std::pair<const char *, Kernel>> kernels = {{"plain", fits::widen::Plain},
                                                          {"best", fits::Widen}};
#if defined(CCDMORPH_FITS_X86_64)
  if (fits::HaveAvx2()) kernels.push_back({"avx2", fits::widen::Avx2});
#endif
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int bitpix : {8, 16, 32, -32}) {
    std::size_t size = fits::BytesPerPixel(bitpix);
    for (std::size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000}) {
      std::vector<unsigned char> raw(n * size);
      for (unsigned char &b : raw) b = static_cast<unsigned char>(rng());
      for (const auto &[name, widen] : kernels) {
        for (bool in_place : {false, true}) {
          SCOPED_TRACE(testing::Message() << name << ", BITPIX " << bitpix << ", " << n
                                          << (in_place ? " pixels in place" : " pixels"));
          std::vector<double> out(n, -7.0);
          const unsigned char *from = raw.data();
          if (in_place && n) {
            // The raw bytes end where the output ends: three 16-bit pixels take bytes 18 to 23 of
            // 24. Going front to back, output i then ends no later than raw pixel i + 1 begins.
            auto *tail = reinterpret_cast<unsigned char *>(out.data() + n) - raw.size();
            std::memcpy(tail, raw.data(), raw.size());
            from = tail;
          }
          widen(bitpix, from, n, out.data());
          for (std::size_t i = 0; i < n; ++i) {
            // Read from raw, since widening in place overwrites the copy in out.
            double want = Reference(bitpix, raw.data() + i * size);
            // Compares bits, as random floats include NaNs, which never equal themselves, and ==
            // would miss a lost sign of zero.
            ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << "pixel " << i;
          }
        }
      }
    }
  }
}

}  // namespace
