// POSIX systems take names as bytes. Lengths and offsets are off_t, which
// the build makes 64 bits wide on 32-bit systems too (_FILE_OFFSET_BITS=64,
// cmake/posix_64bit.cmake).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FITS.h"
#include "file.h"

static_assert(sizeof(off_t) >= 8, "files past 2 GiB need a 64-bit off_t");

namespace fits {

File::File(const char *name) : handle_(kNone), error_(FITS_OK) {
  int fd;
  do fd = open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);  // a FIFO waits for its writer
  if (fd < 0) error_ = FITS_CANNOT_OPEN;
  handle_ = fd < 0 ? kNone : fd;
}

File::~File() {
  if (handle_ != kNone) close(static_cast<int>(handle_));
}

std::size_t File::Read(void *buffer, std::size_t size, std::int64_t offset) {
  int fd = static_cast<int>(handle_);
  std::size_t done = 0;
  while (done < size) {
    char *to = static_cast<char *>(buffer) + done;
    ssize_t n = offset < 0 ? read(fd, to, size - done)
                           : pread(fd, to, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = FITS_READ_ERROR;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

int File::Length(std::uint64_t *length) const {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return FITS_READ_ERROR;
  if (!S_ISREG(st.st_mode)) return FITS_NOT_REGULAR;
  *length = static_cast<std::uint64_t>(st.st_size);
  return FITS_OK;
}

}  // namespace fits
