// ccdmorph: converts one ST-4 image file into a FITS file.
//
//   ccdmorph st4_file [FITS_file] [-v]
//
// Exit statuses: 0 converted (or the user declined to overwrite), 1 usage,
// 2 no input file, 3 input cannot be opened, 4 bad option, 5 input too short,
// 6 output would replace the input, 7 output cannot be written.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include "command_line.h"
#include "messages.h"
#include "output_file.h"
#include "st4.h"

namespace {

enum ExitStatus {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoInput = 2,
  kExitCannotOpenInput = 3,
  kExitBadOption = 4,
  kExitInputTooShort = 5,
  kExitOutputIsInput = 6,
  kExitCannotWrite = 7,
};

void Usage() {
  for (int id = kMsgUsageFirst; id <= kMsgUsageLast; ++id) {
    if (id == 1013) continue;  // an empty entry of the catalogue
    bool gap = id == 1006 || id == 1009 || id == 1012;
    std::fprintf(stderr, gap ? "%s\n\n" : "%s\n", LoadMessage(id));
  }
}

// Every message goes to standard error as one line.
void Say(int message) { std::fprintf(stderr, "%s\n", LoadMessage(message)); }

int Fail(int message, int status) {
  Say(message);
  return status;
}

// True when `output` (as stat() found it) is the file open as `in`, under
// whatever name or link.
bool IsSameFile(std::FILE *in, const struct stat &output) {
  struct stat st;
  return fstat(fileno(in), &st) == 0 && st.st_dev == output.st_dev &&
         st.st_ino == output.st_ino;
}

bool UserAllowsOverwrite() {
  Say(kMsgOverwrite);
  int c = std::getchar();
  return c != EOF && std::toupper(c) == 'O';
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char **argv) {
  CommandLine cl = ParseCommandLine(argc - 1, argv + 1);
  if (cl.problem == ArgProblem::kUsage) {
    Usage();
    return kExitUsage;
  }
  if (cl.problem == ArgProblem::kNoInput) return Fail(kMsgNoInput, kExitNoInput);
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(cl.input.c_str(), "rb"));
  if (!in) return Fail(kMsgCannotOpenInput, kExitCannotOpenInput);
  if (cl.problem == ArgProblem::kBadOption)
    return Fail(kMsgBadOption, kExitBadOption);

  // The whole frame is read before the output is touched, so a short input
  // leaves everything as it was.
  St4Frame frame;
  if (!ReadSt4Frame(in.get(), &frame))
    return Fail(kMsgInputTooShort, kExitInputTooShort);
  struct stat st;
  bool exists = stat(cl.output.c_str(), &st) == 0;
  if (exists && IsSameFile(in.get(), st))
    return Fail(kMsgOutputIsInput, kExitOutputIsInput);
  in.reset();
  if (exists && !UserAllowsOverwrite()) return kExitOk;

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  HeaderValues values = TrailerValues(frame.trailer);
  OutputFile out;
  if (!out.Open(cl.output) ||
      !WriteFitsFile(out.stream(), frame, values, local) || !out.Commit())
    return Fail(kMsgCannotWrite, kExitCannotWrite);

  for (const auto &v : values) {
    if (!v) {
      Say(kMsgTrailerMissing);
      break;
    }
  }
  if (cl.verbose)
    std::printf("%s %s %s\n", cl.input.c_str(), LoadMessage(kMsgConvertedTo),
                cl.output.c_str());
  return kExitOk;
}
