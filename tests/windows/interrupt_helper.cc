// Replaces a file as ccdmorph does, through the output file's rules, with
// pauses where a test interrupts it: while the new file is open (a
// temporary, or the old file held for a rewrite in place), and after it is
// in place. Writes 34560 bytes of `text`, repeated. Prints "open" once the
// file is open, and "done" at the end, on standard output. With TEMP, the
// user's temporary folder (TMP and TEMP), where the new contents collect
// until they are written, is that folder for the run: a Windows program
// started from wine takes its own from the prefix, never from the Unix
// environment.
//
// Usage: interrupt_helper FILE TEXT [TEMP]
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "output_file.h"
#include "platform.h"

namespace {

void Say(const char *what) {
  std::puts(what);
  std::fflush(stdout);
}

void Pause() { std::this_thread::sleep_for(std::chrono::seconds(3)); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4 || !*argv[2]) return 1;
  if (argc == 4 && !(SetEnvironmentVariableA("TMP", argv[3]) &&
                      SetEnvironmentVariableA("TEMP", argv[3])))
    return 1;
  const std::size_t kSize = 34560;
  OutputFile out(argv[1]);
  // The new contents collect as the program's do: in the user's temporary
  // folder, until they are handed over whole.
  MemoryPtr memory = OpenMemory();
  if (!out.Look() || !out.Open(kSize) || !memory) return 7;
  Say("open");
  Pause();
  std::size_t length = std::strlen(argv[2]);
  for (std::size_t at = 0; at < kSize; at += length)
    std::fwrite(argv[2], 1, std::min(length, kSize - at), StreamOf(*memory));
  std::string_view bytes;
  if (!ContentsOf(*memory, &bytes) || !out.Commit(bytes)) return 7;
  Pause();
  Say("done");
  return 0;
}
