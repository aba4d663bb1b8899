// The smallest and largest of an array of doubles, with many accumulators.
//
// A search `lo = v < lo ? v : lo` over the array in memory order is bound by
// the latency of that one chain of comparisons. Here 4 vectors of W lanes
// each search every (4 W)-th element at once; each lane keeps, as the chain
// would, the first of its smallest values, and the lanes are folded at the
// end. The values are those of the single chain; only the sign of a zero
// limit can differ (0.0 and -0.0 compare equal), and the result says when it
// might.
#ifndef CCDMORPH_FITS_MIN_MAX_H
#define CCDMORPH_FITS_MIN_MAX_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.h"

namespace fits {

struct Extremes {
  double lo, hi;
  // False when a limit is zero and the lanes that ended on it hold both
  // zeros: then only a search in memory order tells which zero comes first.
  // When it is true, lo and hi are the single chain's bit for bit.
  bool exact;
};

namespace min_max {

// The chain's step: strict comparisons keep NaN out and keep the earlier of
// two equal values.
inline void Step(double v, double *lo, double *hi) {
  *lo = v < *lo ? v : *lo;
  *hi = v > *hi ? v : *hi;
}

// Folds the lanes' results into `e`, and sets mixed[0] (for lo) and mixed[1]
// (for hi) when the lanes that hold a zero limit hold both zeros.
inline void Fold(const double *lo, const double *hi, std::size_t lanes, Extremes *e,
                 bool mixed[2]) {
  for (std::size_t i = 0; i < lanes; ++i) {
    e->lo = lo[i] < e->lo ? lo[i] : e->lo;
    e->hi = hi[i] > e->hi ? hi[i] : e->hi;
  }
  bool signs[2][2] = {};  // [lo, hi][sign bit]
  for (std::size_t i = 0; i < lanes; ++i) {
    if (e->lo == 0.0 && lo[i] == 0.0) signs[0][std::signbit(lo[i])] = true;
    if (e->hi == 0.0 && hi[i] == 0.0) signs[1][std::signbit(hi[i])] = true;
  }
  for (int k = 0; k < 2; ++k) mixed[k] = signs[k][0] && signs[k][1];
}

// W doubles as one GCC or clang vector.
template <int W>
struct Vector {
  typedef double type __attribute__((vector_size(8 * W)));
};

// Step on every lane, in two halves: *lo = v < *lo ? v : *lo, and
// *hi = v > *hi ? v : *hi. On x86-64 a comparison of vectors is GCC's, lane
// by lane, and becomes minpd/maxpd. Elsewhere each lane is compared by
// itself: on PowerPC clang gives a comparison of vectors AltiVec's meaning,
// one answer for all lanes, which would keep or replace whole vectors.
// Inlined, so that no vector passes a call boundary.
template <class V>
[[gnu::always_inline]] inline void Lower(const V &v, V *lo) {
#if defined(CCDMORPH_FITS_X86_64)
  *lo = v < *lo ? v : *lo;
#else
  for (std::size_t j = 0; j < sizeof v / sizeof v[0]; ++j)
    (*lo)[j] = v[j] < (*lo)[j] ? v[j] : (*lo)[j];
#endif
}

template <class V>
[[gnu::always_inline]] inline void Higher(const V &v, V *hi) {
#if defined(CCDMORPH_FITS_X86_64)
  *hi = v > *hi ? v : *hi;
#else
  for (std::size_t j = 0; j < sizeof v / sizeof v[0]; ++j)
    (*hi)[j] = v[j] > (*hi)[j] ? v[j] : (*hi)[j];
#endif
}

// The search with vectors of W doubles, four at once. Inlined into each
// caller, so that it is compiled for the caller's target.
template <int W>
[[gnu::always_inline]] inline Extremes Search(const double *p, std::uint64_t count) {
  using V = typename Vector<W>::type;
  constexpr std::size_t kStride = 4 * W;
  V lo0, hi0;
  for (int j = 0; j < W; ++j) lo0[j] = 1e38, hi0[j] = -1e38;
  V lo1 = lo0, lo2 = lo0, lo3 = lo0, hi1 = hi0, hi2 = hi0, hi3 = hi0;
  std::size_t n = static_cast<std::size_t>(count), whole = n - n % kStride;
  for (std::size_t i = 0; i < whole; i += kStride) {
    V a, b, c, d;
    std::memcpy(&a, p + i, sizeof a);
    std::memcpy(&b, p + i + W, sizeof b);
    std::memcpy(&c, p + i + 2 * W, sizeof c);
    std::memcpy(&d, p + i + 3 * W, sizeof d);
    Lower(a, &lo0);
    Lower(b, &lo1);
    Lower(c, &lo2);
    Lower(d, &lo3);
    Higher(a, &hi0);
    Higher(b, &hi1);
    Higher(c, &hi2);
    Higher(d, &hi3);
  }
  const V los[] = {lo0, lo1, lo2, lo3}, his[] = {hi0, hi1, hi2, hi3};
  double lanes_lo[kStride], lanes_hi[kStride];
  std::memcpy(lanes_lo, los, sizeof lanes_lo);
  std::memcpy(lanes_hi, his, sizeof lanes_hi);
  Extremes e = {1e38, -1e38, true};
  bool mixed[2];
  Fold(lanes_lo, lanes_hi, kStride, &e, mixed);
  // The rest come after every lane's elements in memory order.
  for (std::size_t i = whole; i < n; ++i) Step(p[i], &e.lo, &e.hi);
  e.exact = !(mixed[0] && e.lo == 0.0) && !(mixed[1] && e.hi == 0.0);
  return e;
}

}  // namespace min_max

// The single chain, in memory order.
inline Extremes MinMaxInOrder(const double *p, std::uint64_t count) {
  Extremes e = {1e38, -1e38, true};
  for (std::uint64_t i = 0; i < count; ++i) min_max::Step(p[i], &e.lo, &e.hi);
  return e;
}

// Vectors of 2 doubles: SSE2 on x86-64, whatever the target has elsewhere.
inline Extremes MinMax2(const double *p, std::uint64_t count) {
  return min_max::Search<2>(p, count);
}

// The widest vectors the processor offers.
#if defined(CCDMORPH_FITS_X86_64)
[[gnu::target("avx")]] inline Extremes MinMax4(const double *p, std::uint64_t count) {
  return min_max::Search<4>(p, count);
}

inline Extremes MinMax(const double *p, std::uint64_t count) {
  return HaveAvx() ? MinMax4(p, count) : MinMax2(p, count);
}
#else
inline Extremes MinMax(const double *p, std::uint64_t count) { return MinMax2(p, count); }
#endif

}  // namespace fits

#endif
