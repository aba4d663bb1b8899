// Files the module opens, closed on every return, and what differs between
// systems in opening, reading and measuring them: one implementation per
// system (file-posix.cc, file-win32.cc), chosen by the build.
#ifndef CCDMORPH_FITS_FILE_H
#define CCDMORPH_FITS_FILE_H

#include <cstddef>
#include <cstdint>

namespace fits {

// A file opened for reading by name, UTF-8 on every system and at most
// kMaxName bytes long (the record's fileName); invalid when it cannot be
// opened. The module reads whole blocks itself, so a stdio buffer would only
// add a copy. Nothing here allocates.
class File {
 public:
  static constexpr std::size_t kMaxName = 80;

  explicit File(const char *name);
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  explicit operator bool() const { return handle_ != kNone; }

  // Reads `size` bytes from `offset`, or, when `offset` is negative, from
  // the file's own position: its start after opening, then where the last
  // read without an offset ended. A read at an offset moves that position on
  // Windows and not on POSIX systems, so reads without an offset come first.
  // Retries short reads and interrupted calls. Returns the bytes read: fewer
  // than `size` at the end of the file, or on an error, which error() then
  // tells.
  std::size_t Read(void *buffer, std::size_t size, std::int64_t offset = -1);

  // FITS_OK, with the length in bytes of the file, 64 bits wide on every
  // system; FITS_NOT_REGULAR when it is not a regular file, FITS_READ_ERROR
  // when its length cannot be learned.
  int Length(std::uint64_t *length) const;

  // Why the file is not open (FITS_CANNOT_OPEN, or FITS_NAME_NOT_UTF8 where
  // the system takes names as UTF-16), FITS_READ_ERROR after a failed read,
  // else FITS_OK.
  int error() const { return error_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_;  // a descriptor, or a Windows HANDLE
  int error_;
};

}  // namespace fits

#endif
