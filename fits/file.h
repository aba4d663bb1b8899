// Files the module opens, closed on every return, and what differs between
// systems in opening and measuring them: one implementation per system
// (file-posix.cc, file-win32.cc), chosen by the build.
#ifndef CCDMORPH_FITS_FILE_H
#define CCDMORPH_FITS_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>

namespace fits {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file `name`, UTF-8 on every system, as std::fopen would in
// `mode`. Null when it cannot be opened (also for a name that is not UTF-8
// where the system takes names as UTF-16).
std::FILE *OpenFile(const char *name, const char *mode);

// The length in bytes of the regular file open as `f`, 64 bits wide on every
// system (where `long` has 32 bits, ftell would fail beyond 2 GiB). False
// when `f` is not a regular file or its length cannot be learned.
bool FileLength(std::FILE *f, std::uint64_t *length);

}  // namespace fits

#endif
