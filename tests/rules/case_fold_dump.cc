// Prints how FoldCase folds each code point of the Basic Multilingual Plane
// but the surrogates, each alone as a name in UTF-8: a line "XXXX YYYY"
// (hexadecimal) for each one that folds to another, "XXXX ?" where what it
// folds to is not the UTF-8 of one such code point. For case_fold_test.py,
// which holds them to the Unicode data.
#include <cstdio>
#include <string>

#include "case_fold.h"

namespace {

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

bool Surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point whose UTF-8 (of one to three bytes) `s` is, or -1: read by
// its lead byte's length, then taken only if it is written so again.
long CodePoint(const std::string &s) {
  if (s.empty() || s.size() > 3) return -1;
  auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  static const unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F};
  char32_t c = byte(0) & kLeadBits[s.size() - 1];
  for (std::size_t i = 1; i < s.size(); ++i) c = c << 6 | (byte(i) & 0x3F);
  return !Surrogate(c) && Utf8(c) == s ? static_cast<long>(c) : -1;
}

}  // namespace

int main() {
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (Surrogate(c)) continue;
    std::string folded = FoldCase(Utf8(c));
    if (folded == Utf8(c)) continue;
    long to = CodePoint(folded);
    if (to < 0)
      std::printf("%04X ?\n", static_cast<unsigned>(c));
    else
      std::printf("%04X %04lX\n", static_cast<unsigned>(c), static_cast<unsigned long>(to));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
