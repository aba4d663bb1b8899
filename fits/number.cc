#include "number.h"

#include <charconv>
#include <string>
#include <string_view>

namespace fits {
namespace {

std::string_view Trimmed(const char *text) {
  std::string_view s(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseInteger(const char *text, long long *v) {
  std::string_view s = Trimmed(text);
  if (s.size() > 1 && s[0] == '+' && IsDigit(s[1])) s.remove_prefix(1);
  long long n;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  *v = n;
  return true;
}

bool ParseReal(const char *text, double *v) {
  std::string_view s = Trimmed(text);
  // Check the FITS grammar first: from_chars alone would also take INF,
  // NAN and hexadecimal forms.
  std::size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && IsDigit(s[i]); ++i) ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && IsDigit(s[i]); ++i) ++digits;
  if (digits == 0) return false;
  std::size_t mantissa_end = i;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != s.size()) return false;
  std::string number(s[0] == '+' ? s.substr(1) : s);
  if (mantissa_end < s.size()) number[mantissa_end - (s[0] == '+')] = 'E';
  double d;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  *v = d;
  return true;
}

}  // namespace fits
