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

std::tm LocalTime(std::time_t t) {
  // The C runtime takes TZ in its own form ("EST5EDT", "IST-5:30": a
  // three-letter name, the hours west of UTC, a daylight name), and the
  // Windows time zone without it.
  _tzset();
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}
