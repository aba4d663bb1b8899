// Windows takes names as UTF-16. The module's names are UTF-8 here as on
// every system (as SQLite's are), so that a caller passes any name the same
// way; a name in the ANSI code page would reach only files named in it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "file.h"

namespace fits {
namespace {

bool Utf16(const char *utf8, std::wstring *wide) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (n <= 0) return false;
  wide->resize(n);
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide->data(), n);
  wide->resize(n - 1);  // the terminator
  return true;
}

HANDLE Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

File::File(const char *name) : handle_(kNone) {
  std::wstring wide;
  if (!Utf16(name, &wide)) return;
  // Others may go on writing, renaming or deleting the file, as they may
  // while a POSIX reader holds it.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(h);
}

File::~File() {
  if (handle_ != kNone) CloseHandle(Handle(handle_));
}

std::size_t File::Read(void *buffer, std::size_t size, std::int64_t offset) const {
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
                  offset >= 0 ? &at : nullptr) ||
        got == 0)
      break;
    done += got;
  }
  return done;
}

bool File::Length(std::uint64_t *length) const {
  LARGE_INTEGER size;
  if (GetFileType(Handle(handle_)) != FILE_TYPE_DISK ||
      !GetFileSizeEx(Handle(handle_), &size))
    return false;
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

}  // namespace fits
