#include "st4.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FITS.h"
#include "fast_float/fast_float.h"

St4Read ReadSt4Frame(std::FILE *in, St4Frame *frame) {
  // One read takes the pixels, the ignored byte and the longest trailer line.
  char buf[kSt4TrailerOffset + kSt4TrailerMax];
  std::rewind(in);
  std::size_t n = std::fread(buf, 1, sizeof buf, in);
  if (std::ferror(in)) return St4Read::kError;
  if (n < kSt4PixelBytes) return St4Read::kTooShort;
  std::memcpy(frame->pixels.data(), buf, kSt4PixelBytes);
  frame->trailer.clear();
  if (n > kSt4TrailerOffset) {
    std::string_view rest(buf + kSt4TrailerOffset, n - kSt4TrailerOffset);
    std::size_t lf = rest.find('\n');
    frame->trailer = rest.substr(0, lf == rest.npos ? rest.npos : lf + 1);
  }
  return St4Read::kOk;
}

namespace {

// White space as the C library's number scanning sees it in the "C" locale;
// the carriage return of a DOS line end is among it.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::optional<double> ParseExposure(std::string_view word) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  std::uint32_t v;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // from_chars takes no sign, so a negative exposure fails here too.
  if (ec != std::errc() || end != word.data() + word.size()) return {};
  return v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal real, all of `word`: an optional sign, digits with an optional
// decimal point, an optional exponent (E or e, a sign, digits); no blanks,
// INF, NAN or hexadecimal forms. Correctly rounded whatever the locale. A
// number too small for a double is the signed zero it rounds to, as the C
// library's scanning gives it; one too large has no finite value.
std::optional<double> ParseReal(std::string_view word) {
  std::string_view digits = word;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // fast_float takes INF and NAN too, and no leading +.
  if (digits.empty() || !(IsDigit(digits[0]) || digits[0] == '.')) return {};
  if (word[0] == '+') word.remove_prefix(1);
  double v;
  auto [end, ec] = fast_float::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || std::isinf(v)) return {};
  return v;
}

}  // namespace

HeaderValues TrailerValues(std::string_view trailer) {
  HeaderValues values;
  if (trailer.size() <= 80) return values;
  std::string_view text = trailer.substr(80);
  // The line is scanned as a terminated string, so a NUL ends it.
  text = text.substr(0, text.find('\0'));
  std::string_view words[4];
  for (std::string_view &w : words) {
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    w = text.substr(start, end - start);
    text.remove_prefix(end);
  }
  // Hundredths of a second; inches, square inches, and the calibration
  // factor as it is.
  if (std::optional<double> v = ParseExposure(words[0])) values[0] = *v / 100.0;
  static constexpr double kScale[3] = {25.4, 645.16, 1.0};
  for (int i = 1; i < 4; ++i) {
    std::optional<double> v = ParseReal(words[i]);
    if (v && std::isfinite(*v * kScale[i - 1])) values[i] = *v * kScale[i - 1];
  }
  return values;
}

std::string RealValueText(double value) {
  char text[400];  // "%6.2f" of the largest double takes 312 characters
  int n = std::snprintf(text, sizeof text, "%6.2f", value);
  if (n <= 35) return text;
  auto [end, ec] = std::to_chars(text, text + sizeof text, value,
                                 std::chars_format::scientific);
  std::string s(text, end);
  // FITS writes the exponent letter in upper case.
  for (char &c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string ConversionTimeText(const std::tm &t) {
  static const char kDay[7][4] = {"Sun", "Mon", "Tue", "Wed",
                                  "Thu", "Fri", "Sat"};
  static const char kMonth[12][4] = {"Jan", "Feb", "Mar", "Apr",
                                     "May", "Jun", "Jul", "Aug",
                                     "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d",
                kDay[(t.tm_wday % 7 + 7) % 7], kMonth[(t.tm_mon % 12 + 12) % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  return text;
}

bool WriteFitsFile(std::FILE *out, const St4Frame &frame,
                   const HeaderValues &values, const std::tm &local) {
  int ok = 1;
  ok &= FitsWriteFitsValue(out, "SIMPLE", "T", "FITS STANDARDS");
  ok &= FitsWriteFitsValue(out, "BITPIX", "8", "FITS BITS/PIXEL");
  ok &= FitsWriteFitsValue(out, "NAXIS", "2", "NUMBER OF AXES");
  ok &= FitsWriteFitsValue(out, "NAXIS1", "192", "");
  ok &= FitsWriteFitsValue(out, "NAXIS2", "165", "");
  ok &= FitsWriteFitsValue(out, "BSCALE", "1.", "REAL = TAPE*BSCALE + BZERO");
  ok &= FitsWriteFitsValue(out, "BZERO", "0.", "");
  // COMMENT and HISTORY carry "=" and a value like any keyword in this
  // layout; they are not FITS commentary cards.
  ok &= FitsWriteFitsValue(out, "COMMENT",
                           "'Converted to FITS from SBIG-ST4'", "");
  ok &= FitsWriteFitsValue(out, "HISTORY", ConversionTimeText(local).c_str(),
                           "CONVERSION TIME");
  static const char *const kCards[4][2] = {
      {"EXPTIME", "EXPOSURE TIME IN SECONDS"},
      {"FOCAL", "FOCAL LENGTH IN MM"},
      {"AREA", "COLLECTING AREA IN MM^2"},
      {"CALIB", "CALIBRATION FACTOR"},
  };
  for (int i = 0; i < 4; ++i) {
    std::string text = values[i] ? RealValueText(*values[i]) : "";
    ok &= FitsWriteFitsValue(out, kCards[i][0], text.c_str(), kCards[i][1]);
  }
  // END and 22 blank cards fill the header block.
  char rest[23 * 80];
  std::memset(rest, ' ', sizeof rest);
  std::memcpy(rest, "END", 3);
  ok &= std::fwrite(rest, 1, sizeof rest, out) == sizeof rest;
  ok &= std::fwrite(frame.pixels.data(), 1, kSt4PixelBytes, out) ==
        kSt4PixelBytes;
  return ok == 1;
}
