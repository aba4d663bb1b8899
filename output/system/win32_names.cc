/*
 * Converts names between UTF-8 and the UTF-16 that Windows calls take, and wraps a Windows handle
 * in a C stream. A name is converted first, then resolved to an absolute path, and a path of
 * MAX_PATH or more gets the long-path prefix last, because Windows does not normalise a prefixed
 * path. Functions that return bool report failure by false.
 */
#include "win32_names.h"

#include <fcntl.h>
#include <io.h>

bool Utf16(const std::string &utf8, std::wstring *wide) {
  wide->clear();
  // A length of 0 makes MultiByteToWideChar return 0, as a failure does, so an empty name is
  // settled here.
  if (utf8.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(n);
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), wide->data(), n);
  return true;
}

namespace {

bool StartsWith(const std::wstring &s, const wchar_t *prefix) {
  return s.rfind(prefix, 0) == 0;
}

// GetFullPathNameW resolves against the current directory (of the drive, for
// "C:name"), turns "/" into "\" and drops "." and "..", as opening would.
bool FullPath(const std::wstring &name, std::wstring *full) {
  if (name.empty()) return false;
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; n != 0 && attempt < 3; ++attempt) {
    full->resize(n);
    DWORD got = GetFullPathNameW(name.c_str(), n, full->data(), nullptr);
    // On success the count leaves out the terminating null, which the sizing call includes: "C:\a"
    // gives n = 5, then got = 4. A got of n or more is a new size to try.
    if (got < n) {
      full->resize(got);
      return got != 0;
    }
    n = got;  // the current directory changed in between
  }
  return false;
}

void Extend(std::wstring *full) {
  if (full->size() < MAX_PATH || StartsWith(*full, L"\\\\?\\") ||
      StartsWith(*full, L"\\\\.\\"))
    return;
  // "\\server\share\f" becomes "\\?\UNC\server\share\f"; substr(2) drops the two leading
  // backslashes.
  if (StartsWith(*full, L"\\\\"))
    *full = L"\\\\?\\UNC\\" + full->substr(2);
  else
    *full = L"\\\\?\\" + *full;
}

}  // namespace

bool WideName(const std::string &utf8, std::wstring *wide) {
  if (!Utf16(utf8, wide)) return false;
  std::wstring full;
  // A shorter name, or one that cannot be resolved, stays as the caller wrote it, relative or not.
  if (FullPath(*wide, &full) && full.size() >= MAX_PATH) {
    Extend(&full);
    *wide = full;
  }
  return true;
}

bool FullPathName(const std::string &utf8, std::wstring *full) {
  std::wstring wide;
  if (!Utf16(utf8, &wide) || !FullPath(wide, full)) return false;
  Extend(full);
  return true;
}

std::string Utf8Text(const wchar_t *wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the count includes the terminating null, so 1 means empty text and 0 a failure.
  if (n <= 1) return std::string();
  std::string utf8(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  utf8.resize(n - 1);
  return utf8;
}

// Takes over `h`, even on failure: once _open_osfhandle succeeds, closing the descriptor closes
// the handle too.
std::FILE *HandleStream(HANDLE h, const char *mode) {
  // Without _O_TEXT the descriptor is binary: no CR is added or taken away.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                           mode[0] == 'r' ? _O_RDONLY : 0);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE *f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}
