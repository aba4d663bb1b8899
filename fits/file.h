// Files the module opens, closed on every return.
#ifndef CCDMORPH_FITS_FILE_H
#define CCDMORPH_FITS_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fits {

// A file opened for reading by name; invalid when it cannot be opened. The
// module reads whole blocks itself, so stdio's buffer would only add a copy.
class File {
 public:
  explicit File(const char *name) : fd_(open(name, O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads `size` bytes from `offset`, or from where the last read ended when
  // `offset` is negative (also from a pipe), retrying short reads and
  // interrupted calls. Returns the bytes read: fewer than `size` only at the
  // end of the file or on an error.
  std::size_t Read(void *buffer, std::size_t size, std::int64_t offset = -1) const {
    std::size_t done = 0;
    while (done < size) {
      char *to = static_cast<char *>(buffer) + done;
      ssize_t n = offset < 0 ? read(fd_, to, size - done)
                             : pread(fd_, to, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace fits

#endif
