// Helpers shared by the fuzz targets.
#ifndef CCDMORPH_FUZZ_SUPPORT_H
#define CCDMORPH_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A property that must hold; unlike assert() it stays in optimized builds.
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,     \
                   __LINE__, #condition);                             \
      std::abort();                                                   \
    }                                                                 \
  } while (0)

// A file in memory with a name, for routines that open files by name. One per
// process, rewritten for each input.
class MemFile {
 public:
  MemFile() {
    fd_ = memfd_create("fuzz-input", 0);
    CHECK(fd_ >= 0);
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  void Set(const uint8_t *data, size_t size) {
    CHECK(ftruncate(fd_, 0) == 0);
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
  }
  const char *path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

#endif
