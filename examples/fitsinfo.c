/* fitsinfo: prints the shape, BITPIX, BZERO/BSCALE and pixel limits of the
   primary image of a FITS file, through the FITS module's reading routines.
   The limits are the stored values; when the header scales them (BZERO not
   0 or BSCALE not 1), the physical range BZERO + BSCALE x value follows, as
   other FITS readers show the data.

   Usage: fitsinfo file.fit */
#include <stdio.h>

#include "FITS.h"

int main(int argc, char **argv) {
  FITSHEADER header;
  double *image;

  if (argc != 2) {
    fprintf(stderr, "usage: fitsinfo file.fit\n");
    return 2;
  }
  if (!FitsReadHeader(argv[1], &header)) {
    fprintf(stderr, "fitsinfo: %s: not a FITS image this reader accepts\n", argv[1]);
    return 1;
  }
  printf("axes:   %d (%u x %u x %u)\n", header.naxis, header.naxis1,
         header.naxis2, header.naxis3);
  printf("BITPIX: %d\n", header.bitpix);
  printf("BZERO:  %g\nBSCALE: %g\n", header.bzero, header.bscale);

  if (!FitsAllocImage(&header, &image)) {
    fprintf(stderr, "fitsinfo: %s: image too large\n", argv[1]);
    return 1;
  }
  if (!FitsReadImage(&header, image)) {
    fprintf(stderr, "fitsinfo: %s: cannot read the data unit\n", argv[1]);
    FitsFreeImage(&header, image);
    return 1;
  }
  FitsGetFitsLimits(&header, image);
  printf("min:    %g\nmax:    %g\n", header.minValue, header.maxValue);
  if (header.bzero != 0.0 || header.bscale != 1.0) {
    /* A negative BSCALE turns the stored maximum into the physical
       minimum. */
    double a = header.bzero + header.bscale * header.minValue;
    double b = header.bzero + header.bscale * header.maxValue;
    printf("physical: %g to %g (BZERO + BSCALE x value)\n", a < b ? a : b, a < b ? b : a);
  }
  FitsFreeImage(&header, image);
  return 0;
}
