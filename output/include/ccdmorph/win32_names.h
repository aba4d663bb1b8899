// Windows' names for a program that keeps its names in UTF-8, as the output
// engine and a program using it do: the UTF-16 form that the system's wide
// calls take, and back; and a C stream over a file handle opened by name
// in that form.
#ifndef CCDMORPH_WIN32_NAMES_H
#define CCDMORPH_WIN32_NAMES_H

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <cstdio>
#include <string>

// `utf8` in the form to hand to a wide call: the name as given, or, when its
// full path is beyond the classic limit of MAX_PATH characters, that full
// path in extended-length form (\\?\C:\...), which the wide calls take up to
// 32767 characters. False when `utf8` is not UTF-8.
bool WideName(const std::string &utf8, std::wstring *wide);

// The full path that `utf8` names (drive, directories and "." or ".."
// resolved as the system resolves them), extended-length when long. False
// when `utf8` is not UTF-8 or has no full path.
bool FullPathName(const std::string &utf8, std::wstring *full);

// UTF-8 text as UTF-16, as it stands (a name in a folder, say). False when
// `utf8` is not UTF-8.
bool Utf16(const std::string &utf8, std::wstring *wide);

// UTF-16 text as UTF-8. An unpaired surrogate, which UTF-8 cannot carry,
// becomes U+FFFD.
std::string Utf8Text(const wchar_t *wide);

// A stream over the file handle `h` in `mode` ("rb", "wb", "w+b"): raw bytes,
// closed (with the handle) by fclose. On failure the handle is closed and
// the result is null.
std::FILE *HandleStream(HANDLE h, const char *mode);

#endif
