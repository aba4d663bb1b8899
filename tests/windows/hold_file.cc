// Holds a file open as a virus scanner, an indexer or a sync client does:
// for reading, with no sharing of its writing or its deletion, so that no
// other program may write it, rename over it or delete it until it is
// closed. Prints "held" once the file is open, and closes it MILLISECONDS
// later. SHARING "rw" shares writing too (deletion still not): the file may
// then be opened for writing, but not renamed over.
//
// Usage: hold_file FILE MILLISECONDS [r|rw]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) return 1;
  DWORD sharing = FILE_SHARE_READ;
  if (argc == 4 && std::strcmp(argv[3], "rw") == 0)
    sharing |= FILE_SHARE_WRITE;
  else if (argc == 4 && std::strcmp(argv[3], "r") != 0)
    return 1;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1],
                 GetLastError());
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  return CloseHandle(h) ? 0 : 3;
}
