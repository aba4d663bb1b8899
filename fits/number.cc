#include "number.h"

#include <system_error>
#include <cmath>
#include <cstring>

#include "fast_float/fast_float.h"

namespace fits {
namespace {

std::string_view Trimmed(const char *text) {
  std::string_view s(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsExponent(char c, bool d_exponent) {
  return c == 'E' || c == 'e' || (d_exponent && (c == 'D' || c == 'd'));
}

// Where the exponent letter stands in `s`, s.size() when there is none, or
// npos when `s` is not a decimal real; *nonzero tells whether a mantissa
// digit is not 0.
std::size_t ExponentAt(std::string_view s, bool d_exponent, bool *nonzero) {
  std::size_t i = 0, digits = 0;
  *nonzero = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digits) *nonzero |= s[i] != '0';
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++digits) *nonzero |= s[i] != '0';
  if (digits == 0) return std::string_view::npos;
  std::size_t at = i;
  if (i < s.size() && IsExponent(s[i], d_exponent)) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return std::string_view::npos;
  }
  return i == s.size() ? at : std::string_view::npos;
}

}  // namespace

bool ParseInteger(const char *text, long long *v) {
  // Digits by hand rather than std::from_chars, whose instantiation the
  // shared library would otherwise export in an unoptimized build.
  std::string_view s = Trimmed(text);
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  unsigned long long n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *v = negative ? static_cast<long long>(0 - n) : static_cast<long long>(n);
  return true;
}

Decimal ParseDecimal(std::string_view s, bool d_exponent, double *v) {
  bool nonzero;
  std::size_t exponent = ExponentAt(s, d_exponent, &nonzero);
  if (exponent == std::string_view::npos) return Decimal::kNotANumber;
  // fast_float takes neither a leading + nor a D exponent: the + is skipped,
  // and a number with a D is copied with an E in its place. Such a number
  // is a FITS value, never longer than a card, its sign included.
  const std::size_t length = s.size();
  if (s[0] == '+') {
    s.remove_prefix(1);
    --exponent;
  }
  char copy[80];
  if (exponent < s.size() && (s[exponent] == 'D' || s[exponent] == 'd')) {
    if (length > sizeof copy) return Decimal::kNotANumber;
    std::memcpy(copy, s.data(), s.size());
    copy[exponent] = 'E';
    s = std::string_view(copy, s.size());
  }
  double d;
  auto [end, ec] = fast_float::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size()) return Decimal::kNotANumber;
  *v = d;
  // This fast_float reports neither overflow nor underflow.
  if (std::isinf(d)) return Decimal::kOverflow;
  if (d == 0.0 && nonzero) return Decimal::kUnderflow;
  return Decimal::kOk;
}

bool ParseReal(const char *text, double *v) {
  double d;
  if (ParseDecimal(Trimmed(text), true, &d) != Decimal::kOk) return false;
  *v = d;
  return true;
}

}  // namespace fits
