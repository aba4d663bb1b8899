/* fitsinfo: prints the shape, BITPIX, BZERO/BSCALE and pixel limits of the
   primary image of a FITS file, through the FITS module's reading routines.
   The limits are the stored values; when the header scales them (BZERO not
   0 or BSCALE not 1), the physical range BZERO + BSCALE x value follows, as
   other FITS readers show the data.

   Usage: fitsinfo file.fit

   Exit status 0 when the report was written, 1 when the file could not be
   read (the module's reason is said) or the report could not be written, 2
   for a wrong call. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "FITS.h"

/* The first error writing the report to standard output, or 0. Output is
   buffered, so a full disk may only show at the flush or the close. */
static int report_error;

static void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (vprintf(format, args) < 0 && !report_error) report_error = errno;
  va_end(args);
}

static int finish_report(void) {
  if (fflush(stdout) != 0 && !report_error) report_error = errno;
  if (fclose(stdout) != 0 && !report_error) report_error = errno;
  if (!report_error) return 0;
  fprintf(stderr, "fitsinfo: cannot write the report: %s\n", strerror(report_error));
  return 1;
}

int main(int argc, char **argv) {
  FITSHEADER header;
  double *image;

  if (argc != 2) {
    fprintf(stderr, "usage: fitsinfo file.fit\n");
    return 2;
  }
  if (!FitsReadHeader(argv[1], &header)) {
    int why = FitsLastError();
    /* The file itself, or what its header holds. */
    if (why == FITS_NAME_TOO_LONG || why == FITS_NAME_NOT_UTF8 ||
        why == FITS_CANNOT_OPEN || why == FITS_READ_ERROR)
      fprintf(stderr, "fitsinfo: %s: %s\n", argv[1], FitsErrorText(why));
    else
      fprintf(stderr, "fitsinfo: %s: not a FITS image this reader accepts: %s\n",
              argv[1], FitsErrorText(why));
    return 1;
  }
  report("axes:   %d (%u x %u x %u)\n", header.naxis, header.naxis1,
         header.naxis2, header.naxis3);
  report("BITPIX: %d\n", header.bitpix);
  report("BZERO:  %g\nBSCALE: %g\n", header.bzero, header.bscale);

  if (!FitsAllocImage(&header, &image)) {
    fprintf(stderr, "fitsinfo: %s: image too large: %s\n", argv[1],
            FitsErrorText(FitsLastError()));
    return 1;
  }
  if (!FitsReadImage(&header, image)) {
    fprintf(stderr, "fitsinfo: %s: cannot read the data unit: %s\n", argv[1],
            FitsErrorText(FitsLastError()));
    FitsFreeImage(&header, image);
    return 1;
  }
  FitsGetFitsLimits(&header, image);
  report("min:    %g\nmax:    %g\n", header.minValue, header.maxValue);
  if (header.bzero != 0.0 || header.bscale != 1.0) {
    /* A negative BSCALE turns the stored maximum into the physical
       minimum. */
    double a = header.bzero + header.bscale * header.minValue;
    double b = header.bzero + header.bscale * header.maxValue;
    report("physical: %g to %g (BZERO + BSCALE x value)\n", a < b ? a : b, a < b ? b : a);
  }
  FitsFreeImage(&header, image);
  return finish_report();
}
