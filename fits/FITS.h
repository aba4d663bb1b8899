/* FITS.h - writing FITS header cards.

   A FITS file starts with a header of 80-character cards (keyword, value
   indicator, value, comment) in blocks of 2880 bytes, followed by the data
   unit. This module writes single cards in the layout ccdmorph uses.

   Usage:

       FILE *f = fopen("out.fit", "wb");
       FitsWriteFitsValue(f, "SIMPLE", "T", "FITS STANDARDS");
       FitsWriteFitsValue(f, "BITPIX", "8", "FITS BITS/PIXEL");
       ...

   Every routine returns 1 on success and 0 on failure; it prints nothing and
   sets no error code of its own. The module has C linkage and uses plain C
   types, so C and C++ programs can both call it. */
#ifndef CCDMORPH_FITS_H
#define CCDMORPH_FITS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one 80-character card to `stream`, with no line end:

       columns  1-8   keyword, a-z turned into A-Z, left-justified, cut at 8
       column   9     "="
       columns 10-44  value, right-justified, cut at 35 characters
       columns 45-47  " / "
       columns 48-80  comment, left-justified, cut at 33 characters

   This differs from the FITS fixed format on purpose: the value indicator is
   the single "=" in column 9 (column 10 is part of the value field) and values
   end in column 44, not 30. The value is placed as given, so a string value
   carries its own quotes. All three texts must be non-null.

   Returns 1 when all 80 characters were written, 0 when the stream took fewer
   (a write error). Nothing is flushed. */
int FitsWriteFitsValue(FILE *stream, const char *keyword, const char *value,
                       const char *comment);

#ifdef __cplusplus
}
#endif

#endif
