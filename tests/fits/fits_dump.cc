// Prints what the FITS module reads from a file, for comparison with other
// readers, and writes the pixels as IEEE doubles, most significant byte
// first whatever the machine (as FITS stores them), so that a reader on
// another machine compares them.
// Usage: fits_dump file.fit pixels.bin
// Output: "header refused", "image refused", or the fields
//   simple naxis naxis1 naxis2 naxis3 bitpix bzero bscale headerSize min max
// A refusal's reason goes to standard error: its code and text.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FITS.h"

namespace {

bool WriteBigEndian(const double *values, std::size_t count, std::FILE *out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    unsigned char bytes[8];
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(bits >> (56 - 8 * b));
    if (std::fwrite(bytes, 1, 8, out) != 8) return false;
  }
  return true;
}

void Refused(const char *what) {
  std::puts(what);
  std::fprintf(stderr, "%d %s\n", FitsLastError(), FitsErrorText(FitsLastError()));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  FITSHEADER h;
  if (!FitsReadHeader(argv[1], &h)) {
    Refused("header refused");
    return 0;
  }
  double *image;
  if (!FitsAllocImage(&h, &image)) return 1;
  if (!FitsReadImage(&h, image)) {
    Refused("image refused");
    FitsFreeImage(&h, image);
    return 0;
  }
  FitsGetFitsLimits(&h, image);
  std::printf("%d %d %u %u %u %d %.17g %.17g %u %.17g %.17g\n", h.simple,
              h.naxis, h.naxis1, h.naxis2, h.naxis3, h.bitpix, h.bzero,
              h.bscale, h.headerSize, h.minValue, h.maxValue);
  std::size_t count = std::size_t{h.naxis1} * h.naxis2 * h.naxis3;
  std::FILE *out = std::fopen(argv[2], "wb");
  bool ok = out && WriteBigEndian(image, count, out);
  if (out) ok = std::fclose(out) == 0 && ok;
  FitsFreeImage(&h, image);
  return ok ? 0 : 1;
}
