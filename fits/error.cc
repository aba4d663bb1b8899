// Each thread's last failure, and the texts of the codes.
#include "error.h"

#include "FITS.h"

namespace {

// Constant-initialized, so no thread pays for setting it up.
thread_local int last_error = FITS_OK;

// The texts by code, in the codes' order: each entry names its code, and
// the order is checked where it is compiled, so that a code is its text's
// place. The texts are part of the interface: callers show and match them.
struct Text {
  int code;
  const char *text;
};
constexpr Text kTexts[] = {
    {FITS_OK, "no error"},
    {FITS_NAME_TOO_LONG, "file name longer than 80 bytes"},
    {FITS_NAME_NOT_UTF8, "file name is not UTF-8"},
    {FITS_CANNOT_OPEN, "cannot open the file"},
    {FITS_READ_ERROR, "cannot read the file"},
    {FITS_NO_END, "the file ends before its END card"},
    {FITS_HEADER_TOO_LONG, "header of 4 GiB or more"},
    {FITS_NOT_SIMPLE, "SIMPLE is not T"},
    {FITS_BAD_NAXIS, "NAXIS is not 1, 2 or 3"},
    {FITS_BAD_AXIS, "axis length not 2 to 65535"},
    {FITS_BAD_BITPIX, "BITPIX is not 8, 16, 32 or -32"},
    {FITS_NOT_INTEGER, "NAXIS, NAXISn or BITPIX is not an integer"},
    {FITS_NOT_REAL, "BZERO or BSCALE is not a real number"},
    {FITS_NO_ARRAY, "no pixel array attached"},
    {FITS_NOT_REGULAR, "not a regular file"},
    {FITS_FILE_CHANGED, "file changed since its header was read"},
    {FITS_DATA_SHORT, "the file ends inside the data unit"},
    {FITS_NO_MEMORY, "out of memory"},
    {FITS_BAD_PIXEL, "pixel coordinate outside the image"},
    {FITS_WRITE_ERROR, "cannot write the card"},
};
constexpr int kCount = sizeof kTexts / sizeof kTexts[0];

constexpr bool InOrder() {
  for (int i = 0; i < kCount; ++i)
    if (kTexts[i].code != FITS_OK + i) return false;
  return true;
}
static_assert(InOrder() && kTexts[kCount - 1].code == FITS_WRITE_ERROR,
              "every code has its text, in the codes' order");

}  // namespace

namespace fits {

int Fail(int code) {
  last_error = code;
  return 0;
}

}  // namespace fits

int FitsLastError(void) { return last_error; }

const char *FitsErrorText(int code) {
  if (code < FITS_OK || code >= FITS_OK + kCount) return "unknown error";
  return kTexts[code - FITS_OK].text;
}
