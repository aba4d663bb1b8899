// What the converter needs of the operating system besides the output file
// (output_file.h): the input by name and its identity, a stream whose bytes
// stay with the program, the answer to the question on standard input,
// local time.
// One implementation per system, chosen by the build; names are UTF-8 on
// every system.
#ifndef CCDMORPH_PLATFORM_H
#define CCDMORPH_PLATFORM_H

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "file_id.h"

// Opens the file `name` for reading as raw bytes and learns its identity.
// Returns null when it cannot be opened, when it is a directory (some
// systems open one as a file, others do not), or when its identity cannot
// be learned. The caller closes the stream.
std::FILE *OpenInputFile(const std::string &name, FileId *id);

// A stream whose contents no file sees until the program reads them back:
// in memory, or where the C library has no such stream (Windows), in a file
// of the user's temporary folder that the system deletes when it is closed,
// however the process ends. The FITS file is written to one, and handed to
// the output file whole.
struct Memory;
struct MemoryCloser {
  void operator()(Memory *memory) const;
};
using MemoryPtr = std::unique_ptr<Memory, MemoryCloser>;
// Null where no such stream can be had.
MemoryPtr OpenMemory();
// The stream to write to; the memory's, closed with it.
std::FILE *StreamOf(Memory &memory);
// What has been written to the stream, flushed first; valid until the next
// write or the memory's end. False on a stream error.
bool ContentsOf(Memory &memory, std::string_view *bytes);

// Reads the answer to a question from standard input and returns its first
// character, or EOF where none comes (the input's end, an error). It waits
// for that character; then it takes the rest of its line as far as it has
// already arrived, byte by byte and never waiting for more, and nothing
// beyond the line's end. So the next program reading the same input finds
// the next line: the next run of a loop fed from a file or a pipe its own
// answer, the shell at a terminal none of the typed line. A program that
// writes the answer and keeps the pipe open is not waited for.
int ReadAnswer();

// Local time at `t` in the system's time zone (TZ where the system honours
// it).
std::tm LocalTime(std::time_t t);

#endif
