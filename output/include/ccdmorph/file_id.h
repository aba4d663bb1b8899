// What makes a file the same file under any of its names: the device (or
// volume) and the file's number on it. The output file compares the file it
// would replace with the input by this; a program learns its input's the
// same way (on POSIX systems st_dev and st_ino, on Windows the volume serial
// number and the file index).
#ifndef CCDMORPH_FILE_ID_H
#define CCDMORPH_FILE_ID_H

#include <cstdint>

struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId &) const = default;
};

#endif
