// Files the module opens, closed on every return, and what differs between
// systems in opening, reading and measuring them: one implementation per
// system (file-posix.cc, file-win32.cc), chosen by the build.
#ifndef CCDMORPH_FITS_FILE_H
#define CCDMORPH_FITS_FILE_H

#include <cstddef>
#include <cstdint>

namespace fits {

// A file opened for reading by name, UTF-8 on every system; invalid when it
// cannot be opened (also a name that is not UTF-8 where the system takes
// names as UTF-16). The module reads whole blocks itself, so a stdio buffer
// would only add a copy.
class File {
 public:
  explicit File(const char *name);
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  explicit operator bool() const { return handle_ != kNone; }

  // Reads `size` bytes from `offset`, or from where the last read ended when
  // `offset` is negative, retrying short reads and interrupted calls.
  // Returns the bytes read: fewer than `size` only at the end of the file or
  // on an error.
  std::size_t Read(void *buffer, std::size_t size, std::int64_t offset = -1) const;

  // The length in bytes of the file, 64 bits wide on every system. False
  // when it is not a regular file or its length cannot be learned.
  bool Length(std::uint64_t *length) const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_;  // a descriptor, or a Windows HANDLE
};

}  // namespace fits

#endif
