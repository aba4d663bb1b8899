// Zero-filled arrays of doubles for whole images.
#ifndef CCDMORPH_FITS_PIXEL_ARRAY_H
#define CCDMORPH_FITS_PIXEL_ARRAY_H

#include <cstdint>

namespace fits {

// A zero-filled array of `count` doubles, or null when it cannot be had
// (also when count * sizeof(double) does not fit the address space). Large
// arrays are backed by huge pages where the system offers them: first
// touching 4 KiB pages one fault at a time costs more than reading the image.
double *AllocPixels(std::uint64_t count);

// Releases an array from AllocPixels; null is ignored.
void FreePixels(double *pixels);

}  // namespace fits

#endif
