// Widening stored pixels: every kernel against a pixel-by-pixel reading of
// the format, in every length around the step widths, apart and in place.
// Every value comes out exact, bit for bit, except a NaN: any NaN (FITS
// reads each as a blank pixel) comes out as a NaN, and which one is the
// processor's choice (ppc64el's vector conversion quiets a signalling NaN,
// its scalar one does not; riscv64 makes every NaN the same positive one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "widen.h"

namespace {

double Reference(int bitpix, const unsigned char *p) {
  if (bitpix == 8) return p[0];
  if (bitpix == 16) return static_cast<std::int16_t>(p[0] << 8 | p[1]);
  std::uint32_t bits = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                       std::uint32_t{p[2]} << 8 | p[3];
  if (bitpix == 32) return static_cast<std::int32_t>(bits);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The module's promise for one pixel: a NaN for a NaN, else the same bits.
bool SamePixel(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return std::memcmp(&got, &want, sizeof want) == 0;
}

// Single-precision NaNs of both signs, quiet and signalling, and the
// infinities next to them.
constexpr std::uint32_t kSpecialFloats[] = {0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001,
                                            0x7fffffff, 0x7fa00000, 0x7f800000, 0xff800000};

using Kernel = void (*)(int, const unsigned char *, std::size_t, double *);

TEST(Widen, EveryKernelApartAndInPlace) {
  std::vector<std::pair<const char *, Kernel>> kernels = {{"plain", fits::widen::Plain},
                                                          {"best", fits::Widen}};
#if defined(CCDMORPH_FITS_X86_64)
  if (fits::HaveAvx2()) kernels.push_back({"avx2", fits::widen::Avx2});
#endif
  std::mt19937 rng(3);
  for (int bitpix : {8, 16, 32, -32}) {
    std::size_t size = fits::BytesPerPixel(bitpix);
    for (std::size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1000}) {
      std::vector<unsigned char> raw(n * size);
      for (unsigned char &b : raw) b = static_cast<unsigned char>(rng());
      // Special values at every position modulo the step widths.
      for (std::size_t i = 0; bitpix == -32 && i < n; i += 3) {
        std::uint32_t bits = kSpecialFloats[i / 3 % std::size(kSpecialFloats)];
        for (int b = 0; b < 4; ++b)
          raw[4 * i + b] = static_cast<unsigned char>(bits >> (24 - 8 * b));
      }
      for (const auto &[name, widen] : kernels) {
        for (bool in_place : {false, true}) {
          SCOPED_TRACE(testing::Message() << name << ", BITPIX " << bitpix << ", " << n
                                          << (in_place ? " pixels in place" : " pixels"));
          std::vector<double> out(n, -7.0);
          const unsigned char *from = raw.data();
          if (in_place && n) {
            auto *tail = reinterpret_cast<unsigned char *>(out.data() + n) - raw.size();
            std::memcpy(tail, raw.data(), raw.size());
            from = tail;
          }
          widen(bitpix, from, n, out.data());
          for (std::size_t i = 0; i < n; ++i) {
            double want = Reference(bitpix, raw.data() + i * size);
            ASSERT_TRUE(SamePixel(out[i], want))
                << "pixel " << i << ": " << out[i] << " for " << want;
          }
        }
      }
    }
  }
}

}  // namespace
