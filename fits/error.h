// The reason of a failure, kept for FitsLastError.
#ifndef CCDMORPH_FITS_ERROR_H
#define CCDMORPH_FITS_ERROR_H

namespace fits {

// Records `code` (a FITS_ constant) as the calling thread's last failure and
// returns 0, a routine's result for it: return fits::Fail(FITS_NO_END);
int Fail(int code);

}  // namespace fits

#endif
