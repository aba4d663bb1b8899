// POSIX systems: names are passed to the system as they are (UTF-8 where the
// locale is), and a file is its device and inode number.
#include <sys/stat.h>

#include <cstdio>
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

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}
