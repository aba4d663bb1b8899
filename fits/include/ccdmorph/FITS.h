/* FITS.h - writing FITS header cards, reading FITS primary images.

   A FITS file starts with a header of 80-character cards (keyword, value
   indicator, value, comment) in blocks of 2880 bytes, followed by the data
   unit: the pixels, most significant byte first. This module writes single
   cards in the layout ccdmorph uses, and reads the primary image of a FITS
   file with one to three axes and BITPIX 8, 16, 32 or -32 into doubles.

   Writing:

       FILE *f = fopen("out.fit", "wb");
       FitsWriteFitsValue(f, "SIMPLE", "T", "FITS STANDARDS");
       FitsWriteFitsValue(f, "BITPIX", "8", "FITS BITS/PIXEL");
       ...

   Reading, in this order:

       FITSHEADER h;                       // the caller's record
       double *image;                      // the caller's array
       if (FitsReadHeader("m42.fit", &h) && FitsAllocImage(&h, &image)) {
           if (FitsReadImage(&h, image)) {
               double v;
               FitsGetPixel(&h, image, x, y, 0, &v);
               FitsGetFitsLimits(&h, image);   // h.minValue, h.maxValue
           }
           FitsFreeImage(&h, image);
       }
       else
           fprintf(stderr, "m42.fit: %s\n", FitsErrorText(FitsLastError()));

   Every routine returns 1 on success and 0 on failure (FitsReadFitsValue
   returns a position instead); after a 0, FitsLastError() says why. None
   prints anything or lets a C++ exception out, and none allocates memory
   but the pixel array (on Windows the C++ run-time also keeps a small block
   for each thread that records a failure). None keeps more than a few KiB
   on the stack, so they can be called on threads with small stacks (64
   KiB). The module has C linkage and uses plain C types, so C and C++
   programs can both call it. */
#ifndef CCDMORPH_FITS_H
#define CCDMORPH_FITS_H

#include <stdint.h>
#include <stdio.h>

/* FITS_API marks the routines of the interface. Compiling the library
   (CCDMORPH_FITS_BUILD defined) it exports them from the shared library and
   the DLL, and nothing else is exported; for a caller it is empty, so the
   same declarations link against the static library, the shared one and the
   DLL's import library alike. A caller may define it first (a Windows
   program as __declspec(dllimport), to spare a jump through a stub). */
#ifndef FITS_API
#if !defined(CCDMORPH_FITS_BUILD)
#define FITS_API
#elif defined(_WIN32)
#define FITS_API __declspec(dllexport)
#else
#define FITS_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why a routine returned 0. The reason is kept for the calling thread alone,
   and a routine that succeeds leaves it as it was (as errno), so
   FitsLastError() tells of the thread's last failure: FITS_OK before there
   was one. The numbers stay as they are; new reasons take new numbers. */
#define FITS_OK               0  /* no failure yet */
#define FITS_NAME_TOO_LONG    1  /* file name longer than 80 bytes */
#define FITS_NAME_NOT_UTF8    2  /* file name not UTF-8 (Windows only) */
#define FITS_CANNOT_OPEN      3  /* the file cannot be opened */
#define FITS_READ_ERROR       4  /* a read failed (an I/O error) */
#define FITS_NO_END           5  /* the file ends before its END card */
#define FITS_HEADER_TOO_LONG  6  /* a header of 4 GiB or more */
#define FITS_NOT_SIMPLE       7  /* SIMPLE's value does not begin with T */
#define FITS_BAD_NAXIS        8  /* NAXIS is not 1, 2 or 3 */
#define FITS_BAD_AXIS         9  /* an axis length is not 2 to 65535 */
#define FITS_BAD_BITPIX      10  /* BITPIX is not 8, 16, 32 or -32 */
#define FITS_NOT_INTEGER     11  /* NAXIS, NAXISn or BITPIX not an integer */
#define FITS_NOT_REAL        12  /* BZERO or BSCALE not a real number */
#define FITS_NO_ARRAY        13  /* no pixel array attached, or it is NULL */
#define FITS_NOT_REGULAR     14  /* the file is not a regular file */
#define FITS_FILE_CHANGED    15  /* the file changed since its header was
                                    read: it no longer has that layout */
#define FITS_DATA_SHORT      16  /* the file ends inside the data unit */
#define FITS_NO_MEMORY       17  /* the pixel array cannot be had */
#define FITS_BAD_PIXEL       18  /* a coordinate outside the image */
#define FITS_WRITE_ERROR     19  /* the stream took less than the card */

/* The code of the calling thread's last failure, or FITS_OK. */
FITS_API int FitsLastError(void);

/* A short English text for `code` ("file name longer than 80 bytes"),
   the same from release to release; "unknown error" for a number that is no
   code. A static string, never NULL; the caller does not free it. */
FITS_API const char *FitsErrorText(int code);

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
   (a write error: FITS_WRITE_ERROR). Nothing is flushed. */
FITS_API int FitsWriteFitsValue(FILE *stream, const char *keyword,
                                const char *value, const char *comment);

/* What the reader knows of one FITS file. The caller owns the record and
   passes it to every reading routine; the record remembers the pixel array
   attached by FitsAllocImage but does not own it. */
typedef struct {
    int16_t  simple;      /* 1 when SIMPLE's value begins with T */
    int16_t  naxis;       /* 1, 2 or 3 (0 when the header has no NAXIS card) */
    uint16_t naxis1;      /* axis lengths, x fastest; 1 for an axis the file */
    uint16_t naxis2;      /*   does not have, so naxis1 * naxis2 * naxis3 is  */
    uint16_t naxis3;      /*   always the pixel count */
    int16_t  bitpix;      /* 8, 16, 32 or -32 (0 when there is no BITPIX card) */
    double   bzero;       /* 0.0 when the header has no BZERO card */
    double   bscale;      /* 1.0 when the header has no BSCALE card */
    char     text1[81];   /* set empty by FitsReadHeader; free for the caller */
    char     text2[81];
    double   minValue;    /* set by FitsGetFitsLimits */
    double   maxValue;
    char     fileName[81];   /* the file read; the image routines reopen it */
    uint32_t headerSize;     /* bytes of header, a multiple of 2880: where the
                                data unit starts */
    double  *image;          /* the attached pixel array, or NULL */
} FITSHEADER;

/* Reads the primary header of the FITS file `fileName` into `header`, card by
   card up to the END card (a card whose keyword is END), keeping SIMPLE,
   NAXIS, NAXIS1-3, BITPIX, BZERO and BSCALE and skipping every other card.
   Keywords are compared over their own length (NAXIS1 is any card beginning
   with NAXIS1), except END, whose whole keyword field must be END.

   The name is UTF-8 on every system, Windows included (as SQLite's are).
   Numbers are read the same whatever the process's locale (a decimal
   point, never a comma), and reals correctly rounded.

   Returns 1 when the header was read and accepted. Returns 0 when the name is
   longer than 80 bytes (FITS_NAME_TOO_LONG; a character of UTF-8 takes 1 to
   4 of them) or the file cannot be opened (FITS_CANNOT_OPEN,
   FITS_NAME_NOT_UTF8): the record is then untouched. And,
   with the record partly filled and not to be used, when a read fails
   (FITS_READ_ERROR), the file ends before an END card (FITS_NO_END), SIMPLE's
   value does not begin with T (FITS_NOT_SIMPLE), NAXIS is not 1, 2 or 3
   (FITS_BAD_NAXIS), an axis length is not 2 to 65535 (FITS_BAD_AXIS), BITPIX
   is not 8, 16, 32 or -32 (FITS_BAD_BITPIX), one of these values is not an
   integer (FITS_NOT_INTEGER), BZERO or BSCALE is not a FITS real number with
   E or D exponents, within the range of a double (FITS_NOT_REAL; denormals
   are within it), or the header reaches 4 GiB (FITS_HEADER_TOO_LONG). A
   header without SIMPLE, NAXIS or BITPIX is accepted: simple and naxis are
   then 0, the axis lengths 1 and bitpix 0. On success text1 and text2 are
   empty and image is NULL. */
FITS_API int FitsReadHeader(const char *fileName, FITSHEADER *header);

/* Cuts the value out of the terminated card text `card`, in place: skips the
   keyword and value indicator (columns 1-9) and the blanks after them, and
   ends the value at the comment's "/" (blanks before the "/" stay part of
   it). A value that begins with a quote is a string: it runs to its closing
   quote (a doubled quote '' inside it is part of the string), so a "/" in it
   is text ('12/03/95'), and the comment's "/" is the first one after it. A
   string without its closing quote runs to the end of the card. Returns a
   pointer into `card`: the value's first character. A card of 9 characters
   or fewer gives an empty value; nothing past its terminator is read. */
FITS_API char *FitsReadFitsValue(char *card);

/* Allocates a zero-filled array of naxis1 * naxis2 * naxis3 doubles, stores
   its address in *image and in header->image, and returns 1. When the memory
   cannot be had, both become NULL and the result is 0 (FITS_NO_MEMORY).
   The caller releases the array with FitsFreeImage, never with free(). */
FITS_API int FitsAllocImage(FITSHEADER *header, double **image);

/* Releases `image` (an array from FitsAllocImage, or NULL), sets
   header->image to NULL and returns 1. */
FITS_API int FitsFreeImage(FITSHEADER *header, double *image);

/* Fills `image` with the data unit of the file named in header->fileName,
   starting at header->headerSize: pixel i at index i, x fastest. Values are
   the stored numbers as doubles; BZERO and BSCALE are not applied. BITPIX 8 is
   unsigned, 16 and 32 signed two's complement, -32 IEEE single precision, all
   most significant byte first. Every stored value is converted exactly but
   NaN: FITS takes every NaN as a blank (undefined) pixel, and a NaN pixel
   reads as a NaN whose sign and payload bits are whatever the processor's
   conversion makes of them (a signalling NaN may come out quiet).

   The file is opened again by its name, which by now may lead to another
   file (a program that replaces a file by renaming a new one over it, as
   ccdmorph does, makes it so). Its header is read again from the same open
   file as its pixels, and only when it still gives the record's NAXIS, axis
   lengths, BITPIX and header length are pixels read. A file replaced by one
   of that same layout therefore gives the new file's pixels: a whole image,
   consistent with the record's shape, though BZERO, BSCALE and the other
   cards may be the new file's.

   Returns 1 on success. Returns 0, with the array untouched, when no array is
   attached (header->image is NULL) or `image` is NULL (FITS_NO_ARRAY), when
   bitpix is not one of the four (FITS_BAD_BITPIX), when fileName is not
   terminated within its 81 bytes (FITS_NAME_TOO_LONG), when the file
   cannot be opened (FITS_CANNOT_OPEN, FITS_NAME_NOT_UTF8), is not a regular
   file (FITS_NOT_REGULAR), no longer has the layout of the record
   (FITS_FILE_CHANGED) or is shorter than the data unit the record describes
   (FITS_DATA_SHORT). A read that fails (FITS_READ_ERROR), or a file cut
   short while it is being read (FITS_DATA_SHORT), may leave the array
   partly filled. */
FITS_API int FitsReadImage(FITSHEADER *header, double *image);

/* Stores pixel (x, y, z), counted from 0, of `image` in *value and returns 1.
   Returns 0 and stores nothing when no array is attached or `image` is NULL
   (FITS_NO_ARRAY), or when a coordinate is not less than its axis length
   (FITS_BAD_PIXEL; for two axes only z = 0 is valid). */
FITS_API int FitsGetPixel(FITSHEADER *header, const double *image,
                          uint16_t x, uint16_t y, uint16_t z, double *value);

/* Sets header->minValue and header->maxValue to the smallest and largest
   pixel of `image` and returns 1. The search starts from 1e38 and -1e38, so
   an image whose pixels all lie above 1e38 leaves minValue at 1e38; NaN is
   never a limit. The values are those of a search that visits x outermost,
   then y, then z, and takes a pixel only when it is strictly smaller (or
   larger): of the zeros +0 and -0 of floating-point data, the first visited
   is a zero limit. Values are the stored ones (BZERO and BSCALE are not
   applied). Returns 0 and leaves both unchanged when no array is attached or
   `image` is NULL (FITS_NO_ARRAY). */
FITS_API int FitsGetFitsLimits(FITSHEADER *header, const double *image);

#ifdef __cplusplus
}
#endif

#endif
