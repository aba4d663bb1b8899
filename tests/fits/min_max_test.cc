// The limits search with many accumulators against the plain searches it
// stands for, on arrays of special values (NaN, both zeros, infinities,
// values beyond the 1e38 start) in every length around the vector widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "FITS.h"
#include "min_max.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Shape {
  int n1, n2, n3;
};

// Every length up to a few strides of the widest search, and a few images.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  for (int n = 1; n <= 70; ++n) shapes.push_back({n, 1, 1});
  for (Shape s : {Shape{7, 5, 1}, Shape{3, 4, 5}, Shape{17, 3, 2}, Shape{192, 165, 1}})
    shapes.push_back(s);
  return shapes;
}

// Arrays drawn from small pools, so that ties, zeros of both signs and NaN
// land in every lane.
std::vector<std::vector<double>> Pools() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return {{0.0, -0.0, 1.0},
          {0.0, -0.0, -1.0},
          {0.0, -0.0, nan},
          {nan, 2e38, -2e38},
          {nan, -inf, inf, 0.0, -0.0, 3.0, -3.0, 1e38, -1e38}};
}

template <class F>
void ForEachArray(F check) {
  std::mt19937 rng(11);
  for (const std::vector<double> &pool : Pools())
    for (Shape s : Shapes())
      for (int fill = 0; fill < 8; ++fill) {
        std::vector<double> v(std::size_t(s.n1) * s.n2 * s.n3);
        for (double &x : v) x = pool[rng() % pool.size()];
        check(s, v);
      }
}

TEST(MinMax, EveryKernelGivesTheChainsValues) {
  struct Kernel {
    const char *name;
    fits::Extremes (*search)(const double *, std::uint64_t);
  };
  std::vector<Kernel> kernels = {{"2 lanes", fits::MinMax2}, {"best", fits::MinMax}};
#if defined(CCDMORPH_FITS_X86_64)
  if (fits::HaveAvx()) kernels.push_back({"4 lanes", fits::MinMax4});
#endif
  bool inexact_seen = false;
  ForEachArray([&](Shape, const std::vector<double> &v) {
    fits::Extremes chain = fits::MinMaxInOrder(v.data(), v.size());
    for (const Kernel &k : kernels) {
      SCOPED_TRACE(testing::Message() << k.name << ", " << v.size() << " values");
      fits::Extremes e = k.search(v.data(), v.size());
      EXPECT_EQ(e.lo, chain.lo);
      EXPECT_EQ(e.hi, chain.hi);
      if (e.exact) {
        EXPECT_TRUE(SameBits(e.lo, chain.lo));
        EXPECT_TRUE(SameBits(e.hi, chain.hi));
      } else {
        EXPECT_TRUE(e.lo == 0.0 || e.hi == 0.0);
        inexact_seen = true;
      }
    }
  });
  EXPECT_TRUE(inexact_seen);  // the pools do reach the fallback
}

// The result FitsGetFitsLimits has always had: for integer BITPIX the chain
// in memory order; otherwise the chain visiting x outermost, then y, then z.
void Reference(const Shape &s, const std::vector<double> &v, bool integer, double *lo,
               double *hi) {
  *lo = 1e38;
  *hi = -1e38;
  auto step = [&](double x) {
    *lo = x < *lo ? x : *lo;
    *hi = x > *hi ? x : *hi;
  };
  if (integer) {
    for (double x : v) step(x);
    return;
  }
  for (int x = 0; x < s.n1; ++x)
    for (int y = 0; y < s.n2; ++y)
      for (int z = 0; z < s.n3; ++z) step(v[(std::size_t(z) * s.n2 + y) * s.n1 + x]);
}

TEST(FitsGetFitsLimits, BitForBitTheResultOfTheDefiningOrder) {
  ForEachArray([](Shape s, std::vector<double> v) {
    for (int bitpix : {-32, 16}) {
      SCOPED_TRACE(testing::Message() << "BITPIX " << bitpix << ", " << s.n1 << " x "
                                      << s.n2 << " x " << s.n3);
      FITSHEADER h{};
      h.naxis1 = static_cast<uint16_t>(s.n1);
      h.naxis2 = static_cast<uint16_t>(s.n2);
      h.naxis3 = static_cast<uint16_t>(s.n3);
      h.bitpix = static_cast<int16_t>(bitpix);
      h.image = v.data();
      ASSERT_EQ(FitsGetFitsLimits(&h, v.data()), 1);
      double lo, hi;
      Reference(s, v, bitpix == 16, &lo, &hi);
      EXPECT_TRUE(SameBits(h.minValue, lo)) << h.minValue << " " << lo;
      EXPECT_TRUE(SameBits(h.maxValue, hi)) << h.maxValue << " " << hi;
    }
  });
}

}  // namespace
