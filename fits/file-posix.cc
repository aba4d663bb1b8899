// POSIX systems take names as bytes; off_t is 64 bits on every system this
// is built for.
#include <sys/stat.h>

#include "file.h"

namespace fits {

std::FILE *OpenFile(const char *name, const char *mode) {
  return std::fopen(name, mode);
}

bool FileLength(std::FILE *f, std::uint64_t *length) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace fits
