// Reading the primary header into a FITSHEADER.
#include "header.h"

#include <cstring>

#include "FITS.h"
#include "error.h"
#include "file.h"
#include "number.h"

namespace {

constexpr std::size_t kCard = 80;
constexpr std::size_t kBlock = 2880;

// A card is 80 characters and its terminator, so a keyword's length of it
// can always be compared.
template <std::size_t N>
bool Keyword(const char *card, const char (&keyword)[N]) {
  return std::memcmp(card, keyword, N - 1) == 0;
}

// The END card's keyword field is END and five blanks. Comparing only the
// first three characters would end the header at ENDTIME or ENDDATE.
bool IsEnd(const char *card) { return std::memcmp(card, "END     ", 8) == 0; }

// The character after a string value that opens at `quote`: FITS strings are
// quoted with ' and hold a ' as two, so the first ' not followed by another
// closes the string. An unclosed string runs to the end of the card.
char *AfterString(char *quote) {
  char *p = quote + 1;
  for (; *p != '\0'; ++p) {
    if (*p != '\'') continue;
    if (p[1] != '\'') return p + 1;
    ++p;
  }
  return p;
}

int AxisLength(char *card, uint16_t *length) {
  long long v;
  if (!fits::ParseInteger(FitsReadFitsValue(card), &v)) return FITS_NOT_INTEGER;
  if (v < 2 || v > 65535) return FITS_BAD_AXIS;
  *length = static_cast<uint16_t>(v);
  return FITS_OK;
}

// Applies every rule whose keyword begins the card, in this order; FITS_OK,
// or the code of the first rule that fails.
int ApplyCard(char *card, FITSHEADER *h) {
  // Every keyword kept begins with B, N or S: the other cards, most of a
  // header, are passed over at once.
  if (card[0] != 'B' && card[0] != 'N' && card[0] != 'S') return FITS_OK;
  long long v;
  if (Keyword(card, "SIMPLE")) {
    h->simple = FitsReadFitsValue(card)[0] == 'T';
    if (!h->simple) return FITS_NOT_SIMPLE;
  }
  int code = FITS_OK;
  if (Keyword(card, "NAXIS1") && (code = AxisLength(card, &h->naxis1))) return code;
  if (Keyword(card, "NAXIS2") && (code = AxisLength(card, &h->naxis2))) return code;
  if (Keyword(card, "NAXIS3") && (code = AxisLength(card, &h->naxis3))) return code;
  if (Keyword(card, "NAXIS") && !Keyword(card, "NAXIS1") &&
      !Keyword(card, "NAXIS2") && !Keyword(card, "NAXIS3")) {
    if (!fits::ParseInteger(FitsReadFitsValue(card), &v)) return FITS_NOT_INTEGER;
    if (v < 1 || v > 3) return FITS_BAD_NAXIS;
    // NAXIS precedes NAXISn in a FITS header; axes it does not name keep the
    // length 1, so the product of the three is always the pixel count.
    h->naxis = static_cast<int16_t>(v);
    h->naxis1 = h->naxis2 = h->naxis3 = 1;
  }
  if (Keyword(card, "BITPIX")) {
    if (!fits::ParseInteger(FitsReadFitsValue(card), &v)) return FITS_NOT_INTEGER;
    if (v != 8 && v != 16 && v != 32 && v != -32) return FITS_BAD_BITPIX;
    h->bitpix = static_cast<int16_t>(v);
  }
  if (Keyword(card, "BZERO") &&
      !fits::ParseReal(FitsReadFitsValue(card), &h->bzero))
    return FITS_NOT_REAL;
  if (Keyword(card, "BSCALE") &&
      !fits::ParseReal(FitsReadFitsValue(card), &h->bscale))
    return FITS_NOT_REAL;
  return FITS_OK;
}

}  // namespace

namespace fits {

int ReadHeaderFields(File &f, FITSHEADER *header) {
  FITSHEADER &h = *header;
  h.headerSize = 0;
  h.bzero = 0.0;
  h.bscale = 1.0;
  h.simple = 0;
  h.naxis = 0;
  h.naxis1 = h.naxis2 = h.naxis3 = 1;
  h.bitpix = 0;
  // Whole cards, read as bytes: a header holds no line ends, and a stray byte
  // must not shift the cards that follow it. The file's own position, not
  // offsets, so that a header can come through a pipe.
  char block[kBlock];
  for (;;) {
    std::size_t n = f.Read(block, kBlock);
    std::size_t cards = n / kCard;
    bool ended = false;
    for (std::size_t i = 0; i < cards && !ended; ++i) {
      char card[kCard + 1];
      std::memcpy(card, block + i * kCard, kCard);
      card[kCard] = '\0';
      ended = IsEnd(card);
      int code = ended ? FITS_OK : ApplyCard(card, &h);
      if (code) return code;
      // headerSize is unsigned 32-bit; a header that long is no FITS file.
      if (h.headerSize > UINT32_MAX - kBlock) return FITS_HEADER_TOO_LONG;
      h.headerSize += kCard;
    }
    if (ended) break;
    if (f.error()) return f.error();
    if (n < kBlock) return FITS_NO_END;
  }
  h.headerSize = static_cast<uint32_t>((h.headerSize - 1) / kBlock + 1) * kBlock;
  return FITS_OK;
}

}  // namespace fits

int FitsReadHeader(const char *fileName, FITSHEADER *header) {
  // fileName[] holds 80 characters; a cut name would name another file.
  if (std::strlen(fileName) >= sizeof header->fileName)
    return fits::Fail(FITS_NAME_TOO_LONG);
  fits::File f(fileName);
  if (!f) return fits::Fail(f.error());
  std::strcpy(header->fileName, fileName);
  if (int code = fits::ReadHeaderFields(f, header)) return fits::Fail(code);
  header->text1[0] = header->text2[0] = '\0';
  header->image = nullptr;
  return 1;
}

char *FitsReadFitsValue(char *card) {
  // Columns 1-9 are the keyword and the value indicator; a card that ends
  // inside them has no value.
  for (int i = 0; i < 9; ++i)
    if (card[i] == '\0') return card + i;
  char *value = card + 9;
  while (*value == ' ') ++value;
  // A "/" inside a string (a date written 12/03/95) is text; the comment
  // begins at the first "/" after the string.
  char *rest = *value == '\'' ? AfterString(value) : value;
  if (char *slash = std::strchr(rest, '/')) *slash = '\0';
  return value;
}
