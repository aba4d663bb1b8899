// What the processor offers beyond the compiler's baseline, asked once.
#ifndef CCDMORPH_FITS_CPU_H
#define CCDMORPH_FITS_CPU_H

// Routines compiled for AVX or AVX2 (gnu::target) run only where these say
// so; x86-64 guarantees SSE2 and nothing more. The processor is asked
// directly, with cpuid and xgetbv, which every GCC-compatible compiler
// offers: __builtin_cpu_supports needs data from the compiler's run-time
// library, which not every one has (zig's for macOS has not).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CCDMORPH_FITS_X86_64 1

#include <cpuid.h>

#include <cstdint>

namespace fits {

struct CpuFeatures {
  bool avx, avx2;
};

namespace cpu {

// The register state that the operating system saves on a task switch
// (XCR0). The processor may have AVX while the system does not save the
// upper halves of the YMM registers; then AVX code would lose them.
inline std::uint64_t SavedState() {
  std::uint32_t lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return std::uint64_t{hi} << 32 | lo;
}

inline CpuFeatures Ask() {
  CpuFeatures f = {false, false};
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  // xgetbv may be asked only where the system has enabled XSAVE (OSXSAVE).
  constexpr std::uint64_t kSseAndYmm = 1 << 1 | 1 << 2;
  f.avx = (c & bit_OSXSAVE) && (c & bit_AVX) && (SavedState() & kSseAndYmm) == kSseAndYmm;
  if (f.avx && __get_cpuid_count(7, 0, &a, &b, &c, &d)) f.avx2 = (b & bit_AVX2) != 0;
  return f;
}

}  // namespace cpu

inline const CpuFeatures &Cpu() {
  static const CpuFeatures features = cpu::Ask();
  return features;
}

inline bool HaveAvx() { return Cpu().avx; }
inline bool HaveAvx2() { return Cpu().avx2; }

}  // namespace fits

#endif

#endif
