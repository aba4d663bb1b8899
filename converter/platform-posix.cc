// POSIX systems: names are passed to the system as they are (UTF-8 where the
// locale is), and a file is its device and inode number.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform.h"

std::FILE *OpenInputFile(const std::string &name, FileId *id) {
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) return nullptr;
  // A directory opens here for reading; it is refused as systems that
  // cannot open one refuse it.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  id->volume = st.st_dev;
  id->file = st.st_ino;
  return f;
}

struct Memory {
  std::FILE *stream = nullptr;
  char *bytes = nullptr;  // open_memstream's, valid after a flush
  std::size_t size = 0;
};

void MemoryCloser::operator()(Memory *memory) const {
  if (memory->stream) std::fclose(memory->stream);
  std::free(memory->bytes);
  delete memory;
}

MemoryPtr OpenMemory() {
  MemoryPtr memory(new Memory);
  memory->stream = open_memstream(&memory->bytes, &memory->size);
  return memory->stream ? std::move(memory) : nullptr;
}

std::FILE *StreamOf(Memory &memory) { return memory.stream; }

bool ContentsOf(Memory &memory, std::string_view *bytes) {
  if (std::fflush(memory.stream) != 0 || std::ferror(memory.stream)) return false;
  *bytes = std::string_view(memory.bytes, memory.size);
  return true;
}

namespace {

// One byte of standard input, read by itself: stdio would read a whole
// block, taking the lines after the answer from whoever reads next. False
// at the input's end or on an error; an interrupted read is read again.
bool ReadInputByte(char *c) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, c, 1);
    if (n == 1) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Whether a byte of standard input is there to be read without waiting: a
// regular file always has one (or its end); a pipe or a terminal only what
// has been written or typed.
bool InputByteReady() {
  struct pollfd input = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    int n = poll(&input, 1, 0);
    if (n >= 0) return n == 1 && (input.revents & POLLIN);
    if (errno != EINTR) return false;
  }
}

}  // namespace

int ReadAnswer() {
  char answer;
  if (!ReadInputByte(&answer)) return EOF;
  // A terminal hands over a typed line whole, so all of it is ready here.
  char c = answer;
  while (c != '\n' && InputByteReady() && ReadInputByte(&c)) {
  }
  return static_cast<unsigned char>(answer);
}

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}
