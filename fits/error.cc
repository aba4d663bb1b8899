// Each thread's last failure, and the texts of the codes.
#include "error.h"

#include "FITS.h"

namespace {

// Constant-initialized, so no thread pays for setting it up.
thread_local int last_error = FITS_OK;

// By code; the texts are part of the interface: callers show and match them.
constexpr const char *kTexts[] = {
    "no error",
    "file name longer than 80 bytes",
    "file name is not UTF-8",
    "cannot open the file",
    "cannot read the file",
    "the file ends before its END card",
    "header of 4 GiB or more",
    "SIMPLE is not T",
    "NAXIS is not 1, 2 or 3",
    "axis length not 2 to 65535",
    "BITPIX is not 8, 16, 32 or -32",
    "NAXIS, NAXISn or BITPIX is not an integer",
    "BZERO or BSCALE is not a real number",
    "no pixel array attached",
    "not a regular file",
    "file changed since its header was read",
    "the file ends inside the data unit",
    "out of memory",
    "pixel coordinate outside the image",
    "cannot write the card",
};
static_assert(sizeof kTexts / sizeof kTexts[0] == FITS_WRITE_ERROR + 1);

}  // namespace

namespace fits {

int Fail(int code) {
  last_error = code;
  return 0;
}

}  // namespace fits

int FitsLastError(void) { return last_error; }

const char *FitsErrorText(int code) {
  if (code < 0 || code > FITS_WRITE_ERROR) return "unknown error";
  return kTexts[code];
}
