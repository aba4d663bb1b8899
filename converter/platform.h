// What the converter needs of the operating system besides the output file
// (output_file.h): the input by name and its identity, local time.
// One implementation per system, chosen by the build; names are UTF-8 on
// every system.
#ifndef CCDMORPH_PLATFORM_H
#define CCDMORPH_PLATFORM_H

#include <cstdio>
#include <ctime>
#include <string>

#include "file_id.h"

// Opens the file `name` for reading as raw bytes and learns its identity.
// Returns null when it cannot be opened, when it is a directory (some
// systems open one as a file, others do not), or when its identity cannot
// be learned. The caller closes the stream.
std::FILE *OpenInputFile(const std::string &name, FileId *id);

// Local time at `t` in the system's time zone (TZ where the system honours
// it).
std::tm LocalTime(std::time_t t);

#endif
