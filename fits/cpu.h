// What the processor offers beyond the compiler's baseline, asked once.
#ifndef CCDMORPH_FITS_CPU_H
#define CCDMORPH_FITS_CPU_H

// Routines compiled for AVX or AVX2 (gnu::target) run only where these say
// so; x86-64 guarantees SSE2 and nothing more.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CCDMORPH_FITS_X86_64 1

namespace fits {

struct CpuFeatures {
  bool avx, avx2;
};

inline const CpuFeatures &Cpu() {
  static const CpuFeatures features = [] {
    __builtin_cpu_init();
    return CpuFeatures{__builtin_cpu_supports("avx") != 0,
                       __builtin_cpu_supports("avx2") != 0};
  }();
  return features;
}

inline bool HaveAvx() { return Cpu().avx; }
inline bool HaveAvx2() { return Cpu().avx2; }

}  // namespace fits

#endif

#endif
