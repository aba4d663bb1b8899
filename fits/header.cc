// Reading the primary header into a FITSHEADER.
#include <cstdio>
#include <cstring>

#include "FITS.h"
#include "file.h"
#include "number.h"

namespace {

constexpr std::size_t kCard = 80;
constexpr std::size_t kBlock = 2880;

bool Keyword(const char *card, const char *keyword) {
  return std::strncmp(card, keyword, std::strlen(keyword)) == 0;
}

// The END card's keyword field is END and five blanks. Comparing only the
// first three characters would end the header at ENDTIME or ENDDATE.
bool IsEnd(const char *card) { return std::memcmp(card, "END     ", 8) == 0; }

bool AxisLength(char *card, uint16_t *length) {
  long long v;
  if (!fits::ParseInteger(FitsReadFitsValue(card), &v) || v < 2 || v > 65535)
    return false;
  *length = static_cast<uint16_t>(v);
  return true;
}

// Applies every rule whose keyword begins the card; false when a rule fails.
bool ApplyCard(char *card, FITSHEADER *h) {
  long long v;
  if (Keyword(card, "SIMPLE")) {
    h->simple = FitsReadFitsValue(card)[0] == 'T';
    if (!h->simple) return false;
  }
  if (Keyword(card, "NAXIS1") && !AxisLength(card, &h->naxis1)) return false;
  if (Keyword(card, "NAXIS2") && !AxisLength(card, &h->naxis2)) return false;
  if (Keyword(card, "NAXIS3") && !AxisLength(card, &h->naxis3)) return false;
  if (Keyword(card, "NAXIS") && !Keyword(card, "NAXIS1") &&
      !Keyword(card, "NAXIS2") && !Keyword(card, "NAXIS3")) {
    if (!fits::ParseInteger(FitsReadFitsValue(card), &v) || v < 1 || v > 3)
      return false;
    // NAXIS precedes NAXISn in a FITS header; axes it does not name keep the
    // length 1, so the product of the three is always the pixel count.
    h->naxis = static_cast<int16_t>(v);
    h->naxis1 = h->naxis2 = h->naxis3 = 1;
  }
  if (Keyword(card, "BITPIX")) {
    if (!fits::ParseInteger(FitsReadFitsValue(card), &v) ||
        (v != 8 && v != 16 && v != 32 && v != -32))
      return false;
    h->bitpix = static_cast<int16_t>(v);
  }
  if (Keyword(card, "BZERO") &&
      !fits::ParseReal(FitsReadFitsValue(card), &h->bzero))
    return false;
  if (Keyword(card, "BSCALE") &&
      !fits::ParseReal(FitsReadFitsValue(card), &h->bscale))
    return false;
  return true;
}

}  // namespace

int FitsReadHeader(const char *fileName, FITSHEADER *header) {
  // fileName[] holds 80 characters; a cut name would name another file.
  if (std::strlen(fileName) >= sizeof header->fileName) return 0;
  // Binary mode and whole cards: a header holds no line ends, and a stray
  // byte must not shift the cards that follow it.
  fits::File f(fits::OpenFile(fileName, "rb"));
  if (!f) return 0;
  FITSHEADER &h = *header;
  h.headerSize = 0;
  std::strcpy(h.fileName, fileName);
  h.bzero = 0.0;
  h.bscale = 1.0;
  h.simple = 0;
  h.naxis = 0;
  h.naxis1 = h.naxis2 = h.naxis3 = 1;
  h.bitpix = 0;
  char block[kBlock];
  for (;;) {
    std::size_t n = std::fread(block, 1, kBlock, f.get());
    std::size_t cards = n / kCard;
    bool ended = false;
    for (std::size_t i = 0; i < cards && !ended; ++i) {
      char card[kCard + 1];
      std::memcpy(card, block + i * kCard, kCard);
      card[kCard] = '\0';
      ended = IsEnd(card);
      if (!ended && !ApplyCard(card, &h)) return 0;
      // headerSize is unsigned 32-bit; a header that long is no FITS file.
      if (h.headerSize > UINT32_MAX - kBlock) return 0;
      h.headerSize += kCard;
    }
    if (ended) break;
    if (n < kBlock) return 0;  // the file ends before its END card
  }
  h.headerSize = static_cast<uint32_t>((h.headerSize - 1) / kBlock + 1) * kBlock;
  h.text1[0] = h.text2[0] = '\0';
  h.image = nullptr;
  return 1;
}

char *FitsReadFitsValue(char *card) {
  // Columns 1-9 are the keyword and the value indicator; a card that ends
  // inside them has no value.
  for (int i = 0; i < 9; ++i)
    if (card[i] == '\0') return card + i;
  char *value = card + 9;
  while (*value == ' ') ++value;
  if (char *slash = std::strchr(value, '/')) *slash = '\0';
  return value;
}
