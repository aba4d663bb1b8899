// Windows: names reach the system as UTF-16, and a file is the serial number
// of its volume and its index on that volume, the same under every name
// (another case, "/" for "\", "." and "..", a drive letter, a hard or a
// symbolic link).
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform.h"
#include "win32_names.h"

std::FILE *OpenInputFile(const std::string &name, FileId *id) {
  std::wstring wide;
  if (!WideName(name, &wide)) return nullptr;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // A device or a pipe has no volume serial number or file index.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return nullptr;
  }
  id->volume = info.dwVolumeSerialNumber;
  id->file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return HandleStream(h, "rb");
}

namespace {

bool ReadInputByte(HANDLE input, char *c) {
  DWORD got = 0;
  return ReadFile(input, c, 1, &got, nullptr) && got == 1;
}

// What of standard input can be read without waiting after the answer's
// first byte.
enum class Rest {
  kWhole,      // a file, or a console in line mode: the typed line is whole
  kAsWritten,  // a pipe: what has been written to it so far
  kNone,       // anything else (a serial port, a console read key by key)
};

Rest RestOf(HANDLE input) {
  DWORD mode;
  switch (GetFileType(input)) {
    case FILE_TYPE_DISK: return Rest::kWhole;
    case FILE_TYPE_PIPE: return Rest::kAsWritten;
    case FILE_TYPE_CHAR:
      return GetConsoleMode(input, &mode) && (mode & ENABLE_LINE_INPUT)
                 ? Rest::kWhole : Rest::kNone;
    default: return Rest::kNone;
  }
}

bool InputByteReady(HANDLE input, Rest rest) {
  DWORD ready = 0;
  return rest == Rest::kWhole ||
         (rest == Rest::kAsWritten &&
          PeekNamedPipe(input, nullptr, 0, nullptr, &ready, nullptr) && ready > 0);
}

}  // namespace

// Byte by byte with ReadFile, as on POSIX: the C run-time's stdin would
// read a block, and at a console what is left of a typed line goes to the
// next reader, cmd or PowerShell.
int ReadAnswer() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char answer;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !ReadInputByte(input, &answer))
    return EOF;
  Rest rest = RestOf(input);
  char c = answer;
  while (c != '\n' && InputByteReady(input, rest) && ReadInputByte(input, &c)) {
  }
  return static_cast<unsigned char>(answer);
}

std::tm LocalTime(std::time_t t) {
  // The C runtime takes TZ in its own form ("EST5EDT", "IST-5:30": a
  // three-letter name, the hours west of UTC, a daylight name), and the
  // Windows time zone without it.
  _tzset();
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}
