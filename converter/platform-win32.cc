// Windows: names reach the system as UTF-16, and a file is the serial number
// of its volume and its index on that volume, the same under every name
// (another case, "/" for "\", "." and "..", a drive letter, a hard or a
// symbolic link).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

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

// The C library here has no stream in memory: the contents collect in a
// file of the user's temporary folder that the system keeps in memory where
// it can, and deletes when it is closed, however the process ends.
struct Memory {
  std::FILE *stream = nullptr;
  std::string bytes;  // what it holds, read back
};

void MemoryCloser::operator()(Memory *memory) const {
  if (memory->stream) std::fclose(memory->stream);
  delete memory;
}

MemoryPtr OpenMemory() {
  wchar_t folder[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return nullptr;
  // Made and marked to be deleted on close by one call, so that there is no
  // moment in which an interrupt or a kill would leave it in the folder
  // (GetTempFileNameW makes a file that must then be opened again). Its
  // name says it holds a new file: the process's number and a count,
  // drawn again where a file has it.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring path = std::wstring(folder) + L".ccdmorph-new-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring((now.QuadPart + tries) & 0xFFFFFF);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                           nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return nullptr;
    }
    MemoryPtr memory(new Memory);
    memory->stream = HandleStream(h, "w+b");
    return memory->stream ? std::move(memory) : nullptr;
  }
  return nullptr;
}

std::FILE *StreamOf(Memory &memory) { return memory.stream; }

bool ContentsOf(Memory &memory, std::string_view *bytes) {
  std::FILE *stream = memory.stream;
  if (std::fflush(stream) != 0 || std::ferror(stream)) return false;
  long long size = _ftelli64(stream);
  if (size < 0 || _fseeki64(stream, 0, SEEK_SET) != 0) return false;
  memory.bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = std::fread(memory.bytes.data(), 1, memory.bytes.size(), stream);
  *bytes = memory.bytes;
  return got == memory.bytes.size() && _fseeki64(stream, size, SEEK_SET) == 0;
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
