// Reading a primary header from a file that is already open.
#ifndef CCDMORPH_FITS_HEADER_H
#define CCDMORPH_FITS_HEADER_H

#include "FITS.h"
#include "file.h"

namespace fits {

// Reads the cards of `file` from its start up to the END card into the
// fields of `h` that the cards give (simple, naxis, naxis1-3, bitpix, bzero,
// bscale) and headerSize; fileName, text1, text2 and image are left alone.
// Returns FITS_OK, or the FITS_ code of the refusal, with `h` partly set.
int ReadHeaderFields(File &file, FITSHEADER *h);

}  // namespace fits

#endif
