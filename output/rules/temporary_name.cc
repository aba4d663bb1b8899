/*
 * Builds a run's file names from a fixed prefix and six characters drawn by a linear congruential
 * generator, whose state the caller keeps.
 */
#include "temporary_name.h"

namespace {

constexpr std::size_t kDrawn = 6;  // the letters or digits drawn
constexpr char kOld[] = ".ccdmorph-old-";

}  // namespace

std::string NewFilePrefix() { return ".ccdmorph-new-"; }

std::string OldFilePrefix(const std::string &target, std::size_t limit) {
  // 14 bytes without the terminating null, plus 6: a limit of 255 keeps 235 of the target.
  std::size_t tail = sizeof kOld - 1 + kDrawn;
  std::size_t keep = limit > tail ? limit - tail : 0;
  if (keep >= target.size()) return target + kOld;
  // A UTF-8 character is never cut: its continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  return target.substr(0, keep) + kOld;
}

std::string TemporaryName(const std::string &prefix, std::uint64_t *seed) {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = prefix;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    *seed = *seed * 6364136223846793005u + 1442695040888963407u;
    // The high bits, as the low ones of such a generator repeat soonest.
    name += kLetters[(*seed >> 33) % 62];
  }
  return name;
}
