// Writing one header card.
#include "FITS.h"
#include "error.h"

#include <cstdio>

int FitsWriteFitsValue(FILE *stream, const char *keyword, const char *value,
                       const char *comment) {
  // Only the first 8 characters of the keyword reach the card, so only those
  // are upper-cased. toupper() is avoided: its result depends on the locale,
  // and the card must only change a-z.
  char key[9] = {};
  for (int i = 0; i < 8 && keyword[i] != '\0'; ++i) {
    char c = keyword[i];
    key[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // Every field has a fixed width, so the card is always 80 characters.
  char card[81];
  std::snprintf(card, sizeof card, "%-8.8s=%35.35s / %-33.33s", key, value,
                comment);
  return std::fwrite(card, 1, 80, stream) == 80 ? 1 : fits::Fail(FITS_WRITE_ERROR);
}
