// Writing the output file so that no existing file is ever lost.
//
// A regular file (existing or new) is written under a temporary name in the
// directory it will live in and renamed over its name only once it has been
// written, flushed and closed without error; until then the old file keeps
// its contents. Anything else that exists under the name (a device such as
// /dev/null, a FIFO) is written in place.
#ifndef CCDMORPH_OUTPUT_FILE_H
#define CCDMORPH_OUTPUT_FILE_H

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  // Abandons the file if Commit() has not succeeded.
  ~OutputFile();

  // Opens a stream that will become `name`. Returns false when it cannot be
  // created, including when `name` is an existing file that may not be
  // written.
  bool Open(const std::string &name);
  std::FILE *stream() const { return stream_; }
  // Flushes and closes the stream and puts the file in place. Returns false
  // when any step failed; the temporary file is then removed.
  bool Commit();

 private:
  void Abandon();

  std::FILE *stream_ = nullptr;
  std::string path_;  // where the file ends up
  std::string temp_;  // empty when written in place
};

#endif
