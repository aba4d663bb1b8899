// Loading data units, single pixels and limits.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FITS.h"
#include "fits_fixture.h"

namespace {

// Checks the path from FITS bytes to an array of doubles, its single pixels and its limits. Tests
// build a header here and append the data unit themselves, or set FITSHEADER fields by hand where
// no file is needed. The calls run in a fixed order: FitsReadHeader sets the axes, FitsAllocImage
// sizes the array from them and attaches it to the header, and FitsReadImage fills it.
// FitsGetPixel and FitsGetFitsLimits then work on that attached array until FitsFreeImage detaches
// it. Refused calls are checked for leaving the caller's values unchanged.
std::string Header(int bitpix, std::vector<int> axes) {
  std::vector<std::string> cards = {Card("SIMPLE", "T"),
                                    Card("BITPIX", std::to_string(bitpix)),
                                    Card("NAXIS", std::to_string(axes.size()))};
  for (std::size_t i = 0; i < axes.size(); ++i)
    cards.push_back(Card("NAXIS" + std::to_string(i + 1), std::to_string(axes[i])));
  return FitsBytes(cards);
}

// Reads header and image; the array stays attached to `h`.
std::vector<double> Load(const std::string &bytes, FITSHEADER *h, int *ok) {
  TempFile file(bytes);
  std::vector<double> values;
  double *image = nullptr;
  *ok = FitsReadHeader(file.path(), h) && FitsAllocImage(h, &image) &&
        FitsReadImage(h, image);
  // Tests the pointer and not *ok, so an array that was allocated is released even when the read
  // into it failed.
  if (image) {
    // Widening the first factor makes the whole product std::size_t. An axis missing from the
    // header must count as 1: {2} alone has to give 2 * 1 * 1 values.
    values.assign(image, image + std::size_t{h->naxis1} * h->naxis2 * h->naxis3);
    FitsFreeImage(h, image);
  }
  return values;
}

TEST(FitsReadImage, Encodings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int bitpix;
    // Big-endian, as FITS stores numbers: ff fe is -2 at BITPIX 16, while ff at BITPIX 8 is
    // unsigned, 255. The explicit lengths below are needed because a literal with zero bytes would
    // otherwise end at the first one.
    std::string bytes;
    double a, b;
  } cases[] = {
      {8, std::string("\xff\x00", 2), 255, 0},
      {16, std::string("\xff\xfe\x7f\xff", 4), -2, 32767},
      {32, std::string("\x00\x00\x01\x00\x80\x00\x00\x00", 8), 256, -2147483648.0},
      {-32, std::string("\x3f\x80\x00\x00\xc0\x49\x0f\xdb", 8), 1.0,
       static_cast<double>(-3.14159274101257324f)},
      {-32, std::string("\x7f\xc0\x00\x00\xff\x80\x00\x00", 8), nan, -inf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bitpix);
    FITSHEADER h;
    int ok;
    std::vector<double> v = Load(Header(c.bitpix, {2}) + c.bytes, &h, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(v.size(), 2u);
    // NaN equals nothing, itself included, so EXPECT_EQ could not check it.
    if (std::isnan(c.a))
      EXPECT_TRUE(std::isnan(v[0]));
    else
      EXPECT_EQ(v[0], c.a);
    EXPECT_EQ(v[1], c.b);
  }
}

TEST(FitsReadImage, ValuesAreRawAndInFileOrderAcrossManyBlocks) {
  // More pixels than one read takes, with BZERO and BSCALE not applied.
  const int w = 300, ht = 250;
  std::string data;
  // Stores the low 16 bits of i * 31, high byte first. Pixel 1100 is 34100, bytes 85 34, which
  // reads back as -31436. As 31 is odd, the values repeat only after 65536 pixels, so a lost or
  // swapped block shows up as a mismatch.
  for (int i = 0; i < w * ht; ++i) {
    data += static_cast<char>((i * 31) >> 8);
    data += static_cast<char>(i * 31);
  }
  std::vector<std::string> cards = {Card("SIMPLE", "T"), Card("BITPIX", "16"),
                                    Card("NAXIS", "2"), Card("NAXIS1", "300"),
                                    Card("NAXIS2", "250"), Card("BZERO", "32768"),
                                    Card("BSCALE", "2")};
  FITSHEADER h;
  int ok;
  std::vector<double> v = Load(FitsBytes(cards, data), &h, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(v.size(), std::size_t{w * ht});
  for (int i = 0; i < w * ht; ++i)
    ASSERT_EQ(v[i], static_cast<std::int16_t>(i * 31)) << i;
}

// What a read on a thread of its own leaves behind.
struct ThreadRead {
  std::string name;
  FITSHEADER h;
  double *image = nullptr;
  int ok = 0;
};

void *ReadOnThread(void *arg) {
  auto *r = static_cast<ThreadRead *>(arg);
  // The chain stops at the first failure, so ok is 1 only if the limits were found too. The result
  // is stored and not asserted here; the test looks at it after pthread_join, when the thread's
  // writes are complete.
  r->ok = FitsReadHeader(r->name.c_str(), &r->h) && FitsAllocImage(&r->h, &r->image) &&
          FitsReadImage(&r->h, r->image) && FitsGetFitsLimits(&r->h, r->image);
  return nullptr;
}

// Pixel i of the test image for each BITPIX, and its stored bytes.
double PatternPixel(int bitpix, std::uint32_t i) {
  // The unsigned products wrap, and the casts turn the upper half of the range into negative
  // pixels. Each value must be exact as a double, since the test compares with ASSERT_EQ; the
  // float case moves in steps of 0.25, so pixel 3 is -999.25.
  switch (bitpix) {
    case 8: return i % 251;
    case 16: return static_cast<std::int16_t>(i * 40503u);
    case 32: return static_cast<std::int32_t>(i * 2654435761u);
    default: return static_cast<float>(i) * 0.25f - 1000.0f;
  }
}

std::string PatternBytes(int bitpix, std::uint32_t count) {
  int size = bitpix == 8 ? 1 : bitpix == 16 ? 2 : 4;
  std::string data(std::size_t{count} * size, '\0');
  for (std::uint32_t i = 0; i < count; ++i) {
    double v = PatternPixel(bitpix, i);
    // Goes through a signed 64-bit integer because converting a negative double straight to an
    // unsigned type is undefined. -2 becomes fffffffe, whose low two bytes are the 16-bit form.
    // For BITPIX -32 the float's own bits replace this result.
    std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
    if (bitpix == -32) {
      float f = static_cast<float>(v);
      std::memcpy(&bits, &f, sizeof bits);
    }
    // Writes the highest byte first: with size 2 the shifts are 8 and then 0, with size 4 they are
    // 24, 16, 8 and 0.
    for (int b = 0; b < size; ++b)
      data[std::size_t{i} * size + b] = static_cast<char>(bits >> (8 * (size - 1 - b)));
  }
  return data;
}

// 64 KiB, or the system's smallest thread stack where that is more (128 KiB
// on arm64 and ppc64el Linux). winpthreads names no smallest stack.
std::size_t SmallStack() {
  std::size_t size = 64 * 1024;
#if defined(PTHREAD_STACK_MIN)
  // pthread_attr_setstacksize refuses a size below the minimum, which would end the test before
  // any read. The template argument is spelled out because the macro need not have type
  // std::size_t.
  size = std::max<std::size_t>(size, PTHREAD_STACK_MIN);
#endif
  return size;
}

TEST(FitsReadImage, WholePathOnAThreadWithASmallStack) {
  // musl gives threads 128 KiB, and a program may ask for less: a buffer of
  // that size on the stack runs off its end.
  for (int bitpix : {8, 16, 32, -32}) {
    SCOPED_TRACE(bitpix);
    const int side = 1000;
    const std::uint32_t count = side * side;
    TempFile file(Header(bitpix, {side, side}) + PatternBytes(bitpix, count));
    ThreadRead r;
    r.name = file.path();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, SmallStack()), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ReadOnThread, &r), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(r.ok, 1);
    // Same starting values as the search under test, whose results for values beyond 1e38 are
    // pinned in the FitsGetFitsLimits table.
    double lo = 1e38, hi = -1e38;
    for (std::uint32_t i = 0; i < count; ++i) {
      double v = PatternPixel(bitpix, i);
      ASSERT_EQ(r.image[i], v) << i;
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
    EXPECT_EQ(r.h.minValue, lo);
    EXPECT_EQ(r.h.maxValue, hi);
    FitsFreeImage(&r.h, r.image);
  }
}

TEST(FitsReadImage, RefusesWithoutTouchingTheArray) {
  // 4 x 2 pixels of two bytes each make exactly 16 bytes, so dropping one leaves the last pixel
  // incomplete.
  const std::string good = Header(16, {4, 2}) + std::string(16, '\x01');
  const struct {
    const char *name;
    std::string bytes;
    bool attach;
    int bitpix;  // 0: as read
  } cases[] = {
      {"no array attached", good, false, 0},
      {"data unit one byte short", good.substr(0, good.size() - 1), true, 0},
      {"billions of pixels promised", Header(32, {65535, 65535, 2}) + "abcd", true,
       0},
      {"unknown BITPIX", good, true, 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    FITSHEADER h;
    ASSERT_EQ(FitsReadHeader(file.path(), &h), 1);
    // Changed after the header was read, so that it is FitsReadImage that meets the unknown value.
    if (c.bitpix) h.bitpix = static_cast<int16_t>(c.bitpix);
    // A small array stands in for the promised one: it must not be written.
    std::vector<double> array(64, 42.0);
    h.image = c.attach ? array.data() : nullptr;
    EXPECT_EQ(FitsReadImage(&h, array.data()), 0);
    // The good image has 8 pixels and would fit in the 64 elements, so even a partial write shows
    // as a changed 42.
    EXPECT_EQ(array, std::vector<double>(64, 42.0));
  }
  TempFile file(good);
  FITSHEADER h;
  ASSERT_EQ(FitsReadHeader(file.path(), &h), 1);
  double one = 0;
  // The reverse mismatch: an array is attached, but the argument is null.
  h.image = &one;
  EXPECT_EQ(FitsReadImage(&h, nullptr), 0);
}

TEST(FitsAllocImage, ZeroFilledSmallAndLarge) {
  // 900 doubles take 7200 bytes, 4096 x 300 take 9830400.
  for (int n1 : {3, 4096}) {
    SCOPED_TRACE(n1);
    FITSHEADER h{};
    h.naxis1 = static_cast<uint16_t>(n1);
    h.naxis2 = 300;
    h.naxis3 = 1;
    double *image = nullptr;
    ASSERT_EQ(FitsAllocImage(&h, &image), 1);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(h.image, image);
    std::size_t n = std::size_t{h.naxis1} * h.naxis2;
    for (std::size_t i = 0; i < n; i += 97) ASSERT_EQ(image[i], 0.0);
    image[n - 1] = 1.0;  // the whole array is writable
    EXPECT_EQ(FitsFreeImage(&h, image), 1);
    EXPECT_EQ(h.image, nullptr);
  }
}

TEST(FitsAllocImage, TooLargeGivesNoneInBoth) {
  FITSHEADER h{};
  h.naxis1 = h.naxis2 = h.naxis3 = 65535;  // 2.25e15 bytes of doubles
  // A non-null value that is never dereferenced; it shows that a failed allocation clears both
  // pointers and does not merely leave them null.
  double *image = reinterpret_cast<double *>(&h);
  h.image = image;
  EXPECT_EQ(FitsAllocImage(&h, &image), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(h.image, nullptr);
}

class Cube : public ::testing::Test {
 protected:
  // 4 x 3 x 2 pixels, each holding its own index.
  void SetUp() override {
    std::string data;
    // x runs fastest, then y, then z, so pixel (x, y, z) holds (z * 3 + y) * 4 + x: (1, 2, 1)
    // holds 21.
    for (int i = 0; i < 24; ++i) data += static_cast<char>(i);
    file_ = std::make_unique<TempFile>(Header(8, {4, 3, 2}) + data);
    ASSERT_EQ(FitsReadHeader(file_->path(), &h_), 1);
    ASSERT_EQ(FitsAllocImage(&h_, &image_), 1);
    ASSERT_EQ(FitsReadImage(&h_, image_), 1);
  }
  void TearDown() override {
    // The pointer is null if a test has already freed the array, or if SetUp failed before
    // allocating; TearDown runs in that case too.
    if (image_) FitsFreeImage(&h_, image_);
  }
  std::unique_ptr<TempFile> file_;
  FITSHEADER h_;
  double *image_ = nullptr;
};

TEST_F(Cube, GetPixelIndexesXFastestAndChecksBounds) {
  const struct {
    int x, y, z, ok;
    double value;
  } cases[] = {
      {0, 0, 0, 1, 0},  {3, 0, 0, 1, 3},  {0, 1, 0, 1, 4},  {1, 2, 1, 1, 21},
      {3, 2, 1, 1, 23}, {4, 0, 0, 0, 0},  {0, 3, 0, 0, 0},  {0, 0, 2, 0, 0},
      {65535, 65535, 65535, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    // No pixel holds -1, so finding it afterwards proves that a refused call wrote nothing.
    double v = -1;
    EXPECT_EQ(FitsGetPixel(&h_, image_, static_cast<uint16_t>(c.x),
                           static_cast<uint16_t>(c.y), static_cast<uint16_t>(c.z),
                           &v),
              c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -1);
  }
}

TEST_F(Cube, AfterFreeNothingIsRead) {
  ASSERT_EQ(FitsFreeImage(&h_, image_), 1);
  // Also keeps TearDown from freeing the array a second time.
  image_ = nullptr;
  double v = -1;
  EXPECT_EQ(FitsGetPixel(&h_, image_, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, -1);
  // A search over the old pixels would have given 0 and 23.
  h_.minValue = h_.maxValue = 5;
  EXPECT_EQ(FitsGetFitsLimits(&h_, image_), 0);
  EXPECT_EQ(h_.minValue, 5);
  EXPECT_EQ(h_.maxValue, 5);
}

TEST(FitsGetPixel, TwoAxesAllowOnlyZ0) {
  FITSHEADER h;
  int ok;
  // Only the header is wanted from this call; Load has released its array, so the test attaches
  // one of its own below.
  Load(Header(8, {2, 2}) + "abcd", &h, &ok);
  ASSERT_TRUE(ok);
  double image[4] = {1, 2, 3, 4}, v;
  h.image = image;
  EXPECT_EQ(FitsGetPixel(&h, image, 1, 1, 0, &v), 1);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(FitsGetPixel(&h, image, 0, 0, 1, &v), 0);
  EXPECT_EQ(FitsGetPixel(&h, nullptr, 0, 0, 0, &v), 0);
}

// Limits of a 2 x 2 image whose values are given in memory order.
void Limits(int bitpix, std::vector<double> values, double *lo, double *hi) {
  FITSHEADER h{};
  h.naxis1 = h.naxis2 = 2;
  h.naxis3 = 1;
  h.bitpix = static_cast<int16_t>(bitpix);
  // The limits are searched only when the array passed is attached to the header.
  h.image = values.data();
  ASSERT_EQ(FitsGetFitsLimits(&h, values.data()), 1);
  *lo = h.minValue;
  *hi = h.maxValue;
}

TEST(FitsGetFitsLimits, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The search starts at lo = 1e38 and hi = -1e38 and moves only on a strict comparison. Values
  // all above 1e38 therefore leave lo at its start, and NaN, which compares false, moves neither:
  // all NaN gives lo above hi.
  const struct {
    const char *name;
    std::vector<double> values;
    double lo, hi;
  } cases[] = {
      {"all equal", {7, 7, 7, 7}, 7, 7},
      {"mixed", {3, -8, 12.5, 0}, -8, 12.5},
      {"all above 1e38", {2e38, 3e38, 2e38, 3e38}, 1e38, 3e38},
      {"all below -1e38", {-2e38, -3e38, -2e38, -3e38}, -3e38, -1e38},
      {"NaN never a limit", {nan, 5, nan, 6}, 5, 6},
      {"all NaN", {nan, nan, nan, nan}, 1e38, -1e38},
      {"infinities", {-inf, 1, inf, 2}, -inf, inf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    double lo, hi;
    Limits(-32, c.values, &lo, &hi);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
}

TEST(FitsGetFitsLimits, ZeroLimitHasTheSignOfTheFirstZeroVisited) {
  // Pixels are visited x outermost: (0,0), (0,1), (1,0), (1,1), which are
  // memory indexes 0, 2, 1, 3.
  double lo, hi;
  // The visit meets 5, 0.0, -0.0, 5. The second zero is not less than the first, so +0.0 stays;
  // memory order would have kept -0.0. The sign needs signbit, as the two zeros compare equal.
  Limits(-32, {5, -0.0, 0.0, 5}, &lo, &hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_FALSE(std::signbit(lo));
  Limits(-32, {-5, 0.0, -0.0, -5}, &lo, &hi);
  EXPECT_EQ(hi, 0.0);
  EXPECT_TRUE(std::signbit(hi));
  Limits(-32, {-0.0, 0.0, 0.0, 0.0}, &lo, &hi);
  EXPECT_TRUE(std::signbit(lo));
  EXPECT_TRUE(std::signbit(hi));
}

TEST(FitsGetFitsLimits, WithoutArrayLeavesLimits) {
  FITSHEADER h{};
  h.naxis1 = h.naxis2 = h.naxis3 = 1;
  h.minValue = 1;
  h.maxValue = 2;
  double pixel = 9;
  EXPECT_EQ(FitsGetFitsLimits(&h, &pixel), 0);  // not attached
  h.image = &pixel;
  EXPECT_EQ(FitsGetFitsLimits(&h, nullptr), 0);
  EXPECT_EQ(h.minValue, 1);
  EXPECT_EQ(h.maxValue, 2);
}

}  // namespace
