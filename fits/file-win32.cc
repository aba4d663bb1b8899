// Windows takes names as UTF-16. The module's names are UTF-8 here as on
// every system (as SQLite's are), so that a caller passes any name the same
// way; a name in the ANSI code page would reach only files named in it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "FITS.h"
#include "file.h"

namespace fits {
namespace {

HANDLE Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

File::File(const char *name) : handle_(kNone), error_(FITS_OK) {
  // A name of kMaxName UTF-8 bytes has at most as many UTF-16 units.
  wchar_t wide[kMaxName + 1];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide,
                          kMaxName + 1) <= 0) {
    error_ = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? FITS_NAME_NOT_UTF8
                                                            : FITS_CANNOT_OPEN;
    return;
  }
  // Others may go on writing, renaming or deleting the file, as they may
  // while a POSIX reader holds it.
  HANDLE h = CreateFileW(wide, GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    error_ = FITS_CANNOT_OPEN;
  else
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

File::~File() {
  if (handle_ != kNone) CloseHandle(Handle(handle_));
}

std::size_t File::Read(void *buffer, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    DWORD want = size - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size - done);
    DWORD got = 0;
    // An OVERLAPPED on a handle opened for plain reads gives the offset of
    // this one read, as pread does.
    OVERLAPPED at{};
    if (offset >= 0) {
      std::uint64_t where = static_cast<std::uint64_t>(offset) + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    if (!ReadFile(Handle(handle_), static_cast<char *>(buffer) + done, want, &got,
                  offset >= 0 ? &at : nullptr)) {
      // A read at an offset past the end fails with ERROR_HANDLE_EOF.
      if (GetLastError() != ERROR_HANDLE_EOF) error_ = FITS_READ_ERROR;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

int File::Length(std::uint64_t *length) const {
  LARGE_INTEGER size;
  if (GetFileType(Handle(handle_)) != FILE_TYPE_DISK) return FITS_NOT_REGULAR;
  if (!GetFileSizeEx(Handle(handle_), &size)) return FITS_READ_ERROR;
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return FITS_OK;
}

}  // namespace fits
