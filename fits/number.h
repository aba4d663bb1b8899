// Parsing the numbers of FITS header values.
#ifndef CCDMORPH_FITS_NUMBER_H
#define CCDMORPH_FITS_NUMBER_H

namespace fits {

// An integer value: optional sign and digits, with blanks around it. Returns
// false, leaving *v alone, for anything else or a number beyond long long.
bool ParseInteger(const char *text, long long *v);

// A real value as FITS writes it: optional sign, digits with an optional
// decimal point, an optional exponent with E or D (1.5D+02), blanks around
// it. Returns false, leaving *v alone, for anything else (also INF, NAN and
// numbers beyond the range of a double).
bool ParseReal(const char *text, double *v);

}  // namespace fits

#endif
