/*
 * Spells each name from a linear congruential generator kept in the caller's seed.
 */
#include "temporary_name.h"

std::string TemporaryName(std::uint64_t *seed) {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".ccdmorph-";
  for (int i = 0; i < 6; ++i) {
    *seed = *seed * 6364136223846793005u + 1442695040888963407u;
    // The low bits repeat with short periods, so the shift drops them.
    name += kLetters[(*seed >> 33) % 62];
  }
  return name;
}
