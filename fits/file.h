// Files the module opens, closed on every return.
#ifndef CCDMORPH_FITS_FILE_H
#define CCDMORPH_FITS_FILE_H

#include <cstdio>
#include <memory>

namespace fits {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace fits

#endif
