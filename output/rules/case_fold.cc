#include "case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Code points from `first` to `last`, every `step`-th, fold to themselves
// plus `delta`.
struct Run {
  std::uint16_t first, last;
  std::uint8_t step;
  std::int32_t delta;
};

constexpr Run kRuns[] = {
#include "case_fold_table.inc"
};

char32_t Fold(char32_t c) {
  const Run *run = std::upper_bound(std::begin(kRuns), std::end(kRuns), c,
                                    [](char32_t x, const Run &r) { return x < r.first; });
  if (run == std::begin(kRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta);
}

// The code point at the start of `s` and its length in bytes; 0 where the
// bytes are no UTF-8 of a code point below U+10000 (longer ones never fold).
int Decode(std::string_view s, char32_t *c) {
  auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto more = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  if (byte(0) < 0x80) {
    *c = byte(0);
    return 1;
  }
  if ((byte(0) & 0xE0) == 0xC0 && byte(0) >= 0xC2 && more(1)) {
    *c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    return 2;
  }
  if ((byte(0) & 0xF0) == 0xE0 && more(1) && more(2)) {
    *c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    return *c >= 0x800 && (*c < 0xD800 || *c > 0xDFFF) ? 3 : 0;
  }
  return 0;
}

void Encode(char32_t c, std::string *out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string FoldCase(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  while (!name.empty()) {
    char32_t c;
    int length = Decode(name, &c);
    if (length == 0) {
      folded += name[0];
      name.remove_prefix(1);
      continue;
    }
    Encode(Fold(c), &folded);
    name.remove_prefix(length);
  }
  return folded;
}
