// Allocation: every routine with every C++ allocation failing, and the pixel
// array zero-filled in a heap that held other data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"

namespace {

std::atomic<bool> fail_allocations{false};

// Not inlined, so that the compiler sees no free() of what new returned.
[[gnu::noinline]] void Release(void *p) noexcept { std::free(p); }

}  // namespace

// The program's own operator new, which every C++ allocation goes through:
// it throws std::bad_alloc while fail_allocations is set.
void *operator new(std::size_t size) {
  if (fail_allocations) throw std::bad_alloc();
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms too: memory from a new of the run-time's (a sanitizer's)
// must not reach the delete here, which would take it for malloc's.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return fail_allocations ? nullptr : std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { Release(p); }

namespace {

// No exception leaves the module, whose callers may be C programs. (A
// failing malloc, calloc or mmap is the too-large array of FitsAllocImage's
// tests.)
TEST(EveryAllocationFailing, NoExceptionLeavesTheRoutines) {
  // The D exponent, the + sign and a long header take every path of the
  // number and header reading.
  std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "-32"),
                                    Card("NAXIS", "2"), Card("NAXIS1", "3"),
                                    Card("NAXIS2", "2"), Card("BZERO", "+1.5D+02"),
                                    Card("BSCALE", "2.5E-1")};
  cards.resize(40, Card("HISTORY", "'x'"));
  TempFile file(FitsBytes(cards, std::string(24, '\x3f')));
  TempFile refused(FitsBytes({Card("SIMPLE", "T"), Card("BSCALE", "1E999")}));
  const std::string missing = std::string(file.path()) + ".missing";
  const std::string too_long(100, 'x');
  std::FILE *out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  char card[81];
  std::snprintf(card, sizeof card, "%-80s", "OBJECT  = 'M 42 / Orion' / target");

  int results[12] = {};
  int reasons[3] = {};  // of the three refusals
  bool threw = false;
  FITSHEADER h, other;
  double *image = nullptr, v = 0;
  fail_allocations = true;
  try {
    results[0] = FitsReadHeader(file.path(), &h);
    results[1] = FitsAllocImage(&h, &image);
    results[2] = FitsReadImage(&h, image);
    results[3] = FitsGetPixel(&h, image, 2, 1, 0, &v);
    results[4] = FitsGetFitsLimits(&h, image);
    results[5] = FitsFreeImage(&h, image);
    results[6] = FitsWriteFitsValue(out, "simple", "T", "FITS STANDARDS");
    results[7] = FitsReadFitsValue(card) != nullptr;
    results[8] = FitsReadHeader(refused.path(), &other);
    reasons[0] = FitsLastError();
    results[9] = FitsReadHeader(missing.c_str(), &other);
    reasons[1] = FitsLastError();
    results[10] = FitsReadHeader(too_long.c_str(), &other);
    reasons[2] = FitsLastError();
    results[11] = FitsErrorText(FitsLastError()) != nullptr;
  } catch (...) {
    threw = true;
  }
  fail_allocations = false;
  std::fclose(out);
  EXPECT_FALSE(threw);
  const int expected[12] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i], expected[i]) << "call " << i;
  // Each refusal says why, with no memory to be had.
  EXPECT_EQ(reasons[0], FITS_NOT_REAL);
  EXPECT_EQ(reasons[1], FITS_CANNOT_OPEN);
  EXPECT_EQ(reasons[2], FITS_NAME_TOO_LONG);
  EXPECT_EQ(h.bzero, 150.0);
  EXPECT_EQ(h.headerSize, 5760u);
}

TEST(FitsAllocImage, ZeroFilledAfterTheHeapHeldOtherData) {
  // In a fresh process all memory is zero; here the array's own memory and
  // more of the heap are filled first, freed, and then allocated again. A
  // small array comes from calloc, a large one (2 MiB and more) is mapped.
  for (std::uint16_t n1 : {3, 500, 4096}) {
    SCOPED_TRACE(n1);
    FITSHEADER h{};
    h.naxis1 = n1;
    h.naxis2 = 300;
    h.naxis3 = 1;
    std::size_t n = std::size_t{n1} * h.naxis2;
    double *image = nullptr;
    ASSERT_EQ(FitsAllocImage(&h, &image), 1);
    std::memset(image, 0xab, n * sizeof *image);
    FitsFreeImage(&h, image);
    void *other = std::malloc(n * sizeof *image + 64);
    ASSERT_NE(other, nullptr);
    std::memset(other, 0xcd, n * sizeof *image + 64);
    std::free(other);
    ASSERT_EQ(FitsAllocImage(&h, &image), 1);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < n; ++i) nonzero += image[i] != 0.0;
    EXPECT_EQ(nonzero, 0u);
    FitsFreeImage(&h, image);
  }
}

}  // namespace
