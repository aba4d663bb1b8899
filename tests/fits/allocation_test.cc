// Allocation: every routine with every C++ allocation failing, the pixel
// array zero-filled in a heap that held other data, and all of it given back
// when it is freed.
#include <gtest/gtest.h>

#include <algorithm>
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

#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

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

// AddressSanitizer reserves terabytes of address space for itself, and takes
// every array from calloc; it sees a leak by itself.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#endif

#if defined(__linux__) && !defined(UNDER_ASAN)
// The process's address space in bytes, as the kernel counts it against
// RLIMIT_AS; 0 when it cannot be read.
std::uint64_t AddressSpace() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The address ranges the process has mapped, in order, as /proc/self/maps
// lists them (under qemu-user, the emulated program's own), read without
// allocating, so that the heap stays as it was between two looks.
struct Mappings {
  struct Range {
    std::uintptr_t lo, hi;
  } ranges[2048];
  std::size_t count = 0;
  bool Read() {
    static char text[1 << 18];
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t size = 0;
    for (ssize_t n; size < sizeof text - 1 &&
                    (n = read(fd, text + size, sizeof text - 1 - size)) > 0;)
      size += static_cast<std::size_t>(n);
    close(fd);
    text[size] = '\0';
    count = 0;
    for (char *line = text; *line && count < 2048;) {
      char *end;
      std::uintptr_t lo = std::strtoull(line, &end, 16);
      if (*end != '-') return false;
      ranges[count++] = {lo, static_cast<std::uintptr_t>(std::strtoull(end + 1, &end, 16))};
      line = std::strchr(end, '\n');
      if (!line) break;
      ++line;
    }
    return count > 0 && size < sizeof text - 1;
  }
  // Whether every mapped byte of [lo, hi) here is mapped in `before` too.
  bool WithinOnlyWhat(const Mappings &before, std::uintptr_t lo, std::uintptr_t hi) const {
    for (std::size_t i = 0; i < count; ++i) {
      std::uintptr_t a = std::max(ranges[i].lo, lo), b = std::min(ranges[i].hi, hi);
      // [a, b) must be covered by before's ranges, which are in order.
      for (std::size_t k = 0; k < before.count && a < b; ++k)
        if (before.ranges[k].lo <= a && a < before.ranges[k].hi) a = before.ranges[k].hi;
      if (a < b) return false;
    }
    return true;
  }
};

// A caller reads image after image: each array freed gives back all that
// its allocation took, the unused head and tail of a mapping among it. After
// a mapped array (2 MiB and more, lengths on and off a page) is freed,
// nothing is mapped around it that was not before; and under a limit on the
// address space (a 32-bit process, a service run with one) the thousandth
// allocation of any size succeeds as the first did, the arrays from calloc
// too.
TEST(FitsFreeImage, GivesBackAllTheAllocationTook) {
  const struct {
    std::uint16_t n1, n2;
    bool mapped;
  } sizes[] = {{512, 256, false}, {1000, 131, false}, {512, 512, true},
               {1000, 300, true}, {1024, 1025, true}};
  static Mappings before, after;
  for (const auto &size : sizes) {
    if (!size.mapped) continue;
    SCOPED_TRACE(std::to_string(size.n1) + " x " + std::to_string(size.n2));
    FITSHEADER h{};
    h.naxis1 = size.n1;
    h.naxis2 = size.n2;
    h.naxis3 = 1;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(before.Read());
      double *image = nullptr;
      ASSERT_EQ(FitsAllocImage(&h, &image), 1);
      FitsFreeImage(&h, image);
      ASSERT_TRUE(after.Read());
      // The mapping held the array and up to 2 MiB and a page around it.
      auto array = reinterpret_cast<std::uintptr_t>(image);
      std::uintptr_t reach = (std::uintptr_t{4} << 20) + 65536;
      std::uintptr_t bytes = std::uintptr_t{size.n1} * size.n2 * sizeof(double);
      EXPECT_TRUE(after.WithinOnlyWhat(before, array - reach, array + bytes + reach))
          << "something of the array's mapping is left";
    }
  }

  std::uint64_t used = AddressSpace();
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  constexpr std::uint64_t kRoom = std::uint64_t{32} << 20;
  if (used == 0 || (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < used + kRoom))
    GTEST_SKIP() << "the address space cannot be measured, or is limited already";
  rlimit tight = old;
  tight.rlim_cur = used + kRoom;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  int failed[5] = {};
  for (int k = 0; k < 5; ++k) {
    FITSHEADER h{};
    h.naxis1 = sizes[k].n1;
    h.naxis2 = sizes[k].n2;
    h.naxis3 = 1;
    for (int i = 0; i < 1000; ++i) {
      double *image = nullptr;
      if (!FitsAllocImage(&h, &image)) {
        failed[k] = i + 1;
        break;
      }
      FitsFreeImage(&h, image);
    }
  }
  setrlimit(RLIMIT_AS, &old);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(failed[k], 0) << sizes[k].n1 << " x " << sizes[k].n2
                            << ": the allocation that failed";
}
#endif

}  // namespace
