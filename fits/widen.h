// Widening stored pixels (big-endian, BITPIX 8, 16, 32 or -32) to doubles.
#ifndef CCDMORPH_FITS_WIDEN_H
#define CCDMORPH_FITS_WIDEN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.h"

#if defined(CCDMORPH_FITS_X86_64)
#include <immintrin.h>
#endif

namespace fits {

// Bytes a stored pixel takes: 1, 2 or 4; 0 for any other BITPIX.
inline int BytesPerPixel(int bitpix) {
  switch (bitpix) {
    case 8: return 1;
    case 16: return 2;
    case 32:
    case -32: return 4;
    default: return 0;
  }
}

namespace widen {

inline std::uint32_t Big32(const unsigned char *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | p[3];
}

// One pixel at a time, in order.
inline void Plain(int bitpix, const unsigned char *raw, std::size_t n, double *out) {
  switch (bitpix) {
    case 8:
      for (std::size_t i = 0; i < n; ++i) out[i] = raw[i];
      break;
    case 16:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
      break;
    case 32:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int32_t>(Big32(raw + 4 * i));
      break;
    case -32:
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t bits = Big32(raw + 4 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        out[i] = f;
      }
      break;
  }
}

#if defined(CCDMORPH_FITS_X86_64)
// Eight 32-bit integers as doubles at `out`.
[[gnu::target("avx2")]] inline void Store8(double *out, __m256i w) {
  _mm256_storeu_pd(out, _mm256_cvtepi32_pd(_mm256_castsi256_si128(w)));
  _mm256_storeu_pd(out + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
}

// 16 stored bytes with each pixel's bytes reversed by `swap`.
[[gnu::target("avx2")]] inline __m128i Load16(const unsigned char *p, __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), swap);
}

// 4 or 8 pixels a step: swap the bytes, extend to 32 bits, convert. GCC
// leaves the plain loops scalar at -O2; these are 3 to 6 times faster. Each
// step loads its pixels before it stores their doubles, and the rest go
// through Plain.
[[gnu::target("avx2")]] inline void Avx2(int bitpix, const unsigned char *raw,
                                         std::size_t n, double *out) {
  const __m128i swap16 = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m128i swap32 = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  std::size_t i = 0;
  switch (bitpix) {
    case 8:
      for (; i + 8 <= n; i += 8)
        Store8(out + i, _mm256_cvtepu8_epi32(
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(raw + i))));
      break;
    case 16:
      for (; i + 8 <= n; i += 8) Store8(out + i, _mm256_cvtepi16_epi32(Load16(raw + 2 * i, swap16)));
      break;
    case 32:
      for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, _mm256_cvtepi32_pd(Load16(raw + 4 * i, swap32)));
      break;
    case -32:
      for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm_castsi128_ps(Load16(raw + 4 * i, swap32))));
      break;
  }
  Plain(bitpix, raw + i * BytesPerPixel(bitpix), n - i, out + i);
}
#endif

}  // namespace widen

// Widens n stored pixels at `raw` to doubles at `out`, pixel i to out[i].
// The stored bytes may lie in the last n * BytesPerPixel(bitpix) bytes of the
// n doubles themselves: working from front to back, no double is written
// over stored bytes not yet read (pixel i's double ends at byte 8 (i + 1),
// pixel i + 1's bytes begin at 8 n - s n + s (i + 1), for s = 1, 2, 4).
inline void Widen(int bitpix, const unsigned char *raw, std::size_t n, double *out) {
#if defined(CCDMORPH_FITS_X86_64)
  if (HaveAvx2()) return widen::Avx2(bitpix, raw, n, out);
#endif
  widen::Plain(bitpix, raw, n, out);
}

}  // namespace fits

#endif
