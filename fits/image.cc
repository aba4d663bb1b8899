// Loading the data unit into an array of doubles, pixels and limits.
#include <cstdint>
#include <cstring>

#include "FITS.h"
#include "error.h"
#include "file.h"
#include "header.h"
#include "min_max.h"
#include "pixel_array.h"
#include "widen.h"

namespace {

std::uint64_t PixelCount(const FITSHEADER &h) {
  // Each length is below 2^16, so the product fits 64 bits.
  return std::uint64_t{h.naxis1} * h.naxis2 * h.naxis3;
}

// FITS_OK when the header of the open file `f` still gives the layout of
// the record `h`: the pixels read from `f` are then the ones `h` describes.
int SameLayout(fits::File &f, const FITSHEADER &h) {
  FITSHEADER now;
  int code = fits::ReadHeaderFields(f, &now);
  if (code == FITS_READ_ERROR) return code;
  bool same = code == FITS_OK && now.naxis == h.naxis && now.naxis1 == h.naxis1 &&
              now.naxis2 == h.naxis2 && now.naxis3 == h.naxis3 &&
              now.bitpix == h.bitpix && now.headerSize == h.headerSize;
  return same ? FITS_OK : FITS_FILE_CHANGED;
}

}  // namespace

int FitsAllocImage(FITSHEADER *header, double **image) {
  *image = header->image = fits::AllocPixels(PixelCount(*header));
  return *image ? 1 : fits::Fail(FITS_NO_MEMORY);
}

int FitsFreeImage(FITSHEADER *header, double *image) {
  fits::FreePixels(image);
  header->image = nullptr;
  return 1;
}

int FitsReadImage(FITSHEADER *header, double *image) {
  if (!header->image || !image) return fits::Fail(FITS_NO_ARRAY);
  int size = fits::BytesPerPixel(header->bitpix);
  if (size == 0) return fits::Fail(FITS_BAD_BITPIX);
  if (!std::memchr(header->fileName, '\0', sizeof header->fileName))
    return fits::Fail(FITS_NAME_TOO_LONG);
  fits::File f(header->fileName);
  if (!f) return fits::Fail(f.error());
  std::uint64_t length;
  if (int code = f.Length(&length)) return fits::Fail(code);
  if (int code = SameLayout(f, *header)) return fits::Fail(code);
  // A header can promise far more pixels than the file holds: check the
  // length before touching the array.
  std::uint64_t count = PixelCount(*header);
  if (length < header->headerSize + count * size) return fits::Fail(FITS_DATA_SHORT);
  // The stored pixels are read straight into the array, into the end of the
  // part their doubles will fill, and widened there from front to back, so
  // no buffer is needed. Blocks of the array small enough to stay in the
  // cache between the read and the widening: the file is read once and the
  // array written once.
  constexpr std::size_t kChunkPixels = 1 << 15;
  std::uint64_t offset = header->headerSize;
  for (std::uint64_t done = 0; done < count;) {
    std::size_t n = static_cast<std::size_t>(
        count - done < kChunkPixels ? count - done : kChunkPixels);
    std::size_t bytes = n * size;
    unsigned char *raw = reinterpret_cast<unsigned char *>(image + done + n) - bytes;
    if (f.Read(raw, bytes, static_cast<std::int64_t>(offset)) != bytes)
      return fits::Fail(f.error() ? f.error() : FITS_DATA_SHORT);
    fits::Widen(header->bitpix, raw, n, image + done);
    done += n;
    offset += bytes;
  }
  return 1;
}

int FitsGetPixel(FITSHEADER *header, const double *image, uint16_t x,
                 uint16_t y, uint16_t z, double *value) {
  if (!header->image || !image) return fits::Fail(FITS_NO_ARRAY);
  if (x >= header->naxis1 || y >= header->naxis2 || z >= header->naxis3)
    return fits::Fail(FITS_BAD_PIXEL);
  std::size_t plane = std::size_t{header->naxis1} * header->naxis2;
  *value = image[z * plane + std::size_t{y} * header->naxis1 + x];
  return 1;
}

namespace {

// The sign of the zero that comes first when the pixels are visited with x
// in the outermost loop, then y, then z: that zero is the limit a search in
// that order keeps, since 0.0 and -0.0 compare equal.
double FirstZeroInVisitOrder(const FITSHEADER &h, const double *image) {
  std::size_t n1 = h.naxis1, n2 = h.naxis2, n3 = h.naxis3;
  std::uint64_t best = UINT64_MAX;
  double zero = 0.0;
  for (std::size_t z = 0; z < n3; ++z)
    for (std::size_t y = 0; y < n2; ++y)
      for (std::size_t x = 0; x < n1; ++x) {
        double v = image[(z * n2 + y) * n1 + x];
        std::uint64_t order = (x * n2 + y) * n3 + z;
        if (v == 0.0 && order < best) {
          best = order;
          zero = v;
        }
      }
  return zero;
}

}  // namespace

int FitsGetFitsLimits(FITSHEADER *header, const double *image) {
  if (!header->image || !image) return fits::Fail(FITS_NO_ARRAY);
  std::uint64_t count = PixelCount(*header);
  // Memory order, for speed. Strict comparisons keep NaN out; the result is
  // that of any visiting order except for the sign of a zero limit. The
  // search with many accumulators is that of one chain in memory order, bit
  // for bit, unless it says that it cannot tell the sign of a zero.
  fits::Extremes e = fits::MinMax(image, count);
  if (!e.exact) e = fits::MinMaxInOrder(image, count);
  double lo = e.lo, hi = e.hi;
  // Integer data has no negative zero; floating-point data may hold both.
  if ((lo == 0.0 || hi == 0.0) && header->bitpix != 8 &&
      header->bitpix != 16 && header->bitpix != 32) {
    double zero = FirstZeroInVisitOrder(*header, image);
    if (lo == 0.0) lo = zero;
    if (hi == 0.0) hi = zero;
  }
  header->minValue = lo;
  header->maxValue = hi;
  return 1;
}
