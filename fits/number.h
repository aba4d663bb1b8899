// Parsing the numbers of FITS header values and of other text formats.
#ifndef CCDMORPH_FITS_NUMBER_H
#define CCDMORPH_FITS_NUMBER_H

#include <string_view>

namespace fits {

// An integer value: optional sign and digits, with blanks around it. Returns
// false, leaving *v alone, for anything else or a number beyond long long.
bool ParseInteger(const char *text, long long *v);

// A real value as FITS writes it: optional sign, digits with an optional
// decimal point, an optional exponent with E or D (1.5D+02), blanks around
// it. Returns false, leaving *v alone, for anything else (also INF, NAN and
// numbers beyond the range of a double: one that overflows, and one that is
// not zero but rounds to zero; a denormal is a value).
bool ParseReal(const char *text, double *v);

enum class Decimal {
  kOk,
  kNotANumber,
  kOverflow,   // the value is an infinity of the number's sign
  kUnderflow,  // not zero, but too small even for a denormal: a signed zero
};

// `text`, all of it, as a decimal real: an optional sign, digits with an
// optional decimal point (at least one digit), and an optional exponent: E
// or e, also D or d where `d_exponent`, an optional sign and digits. No
// blanks, INF, NAN or hexadecimal forms. The value is correctly rounded
// (to nearest, ties to even) whatever the process's locale, and nothing is
// allocated. *v is set unless the result is kNotANumber. A number with a D
// exponent longer than a card (80 characters) is kNotANumber: it is read
// from a copy on the stack, and no FITS value is that long.
Decimal ParseDecimal(std::string_view text, bool d_exponent, double *v);

}  // namespace fits

#endif
