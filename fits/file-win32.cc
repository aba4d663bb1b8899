// Windows takes names as UTF-16. The module's names are UTF-8 here as on
// every system (as SQLite's are), so that a caller passes any name the same
// way; a name in the ANSI code page would reach only files named in it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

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

}  // namespace

std::FILE *OpenFile(const char *name, const char *mode) {
  std::wstring wide_name, wide_mode;
  if (!Utf16(name, &wide_name) || !Utf16(mode, &wide_mode)) return nullptr;
  return _wfopen(wide_name.c_str(), wide_mode.c_str());
}

bool FileLength(std::FILE *f, std::uint64_t *length) {
  // The C runtime's stat and ftell are 32 bits wide here.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileSizeEx(h, &size))
    return false;
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

}  // namespace fits
