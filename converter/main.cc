// ccdmorph: converts one ST-4 image file into a FITS file.
//
//   ccdmorph st4_file [FITS_file] [-v]
//
// Exit statuses: 0 converted (or the user declined to overwrite), 1 usage,
// 2 no input file, 3 input cannot be opened, 4 bad option, 5 input too short
// or unreadable, 6 output would replace the input or an ST-4 frame, 7 output
// cannot be written, 8 converted but the report could not be written.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "messages.h"
#include "output_file.h"
#include "platform.h"
#include "run.h"
#include "st4.h"

namespace {

enum ExitStatus {
  kExitOk = 0,
  kExitUsage = 1,
  kExitNoInput = 2,
  kExitCannotOpenInput = 3,
  kExitBadOption = 4,
  kExitInputTooShort = 5,
  kExitNotReplaced = 6,  // the output is the input, or an ST-4 frame
  kExitCannotWrite = 7,
  kExitCannotReport = 8,
};

void Usage() {
  for (int id : UsageLines()) std::fprintf(stderr, "%s\n", id ? LoadMessage(id) : "");
}

// Every message goes to standard error as one line. The original
// converter's messages are its catalogue texts alone, as it said them.
void Say(int message) { std::fprintf(stderr, "%s\n", LoadMessage(message)); }

int Fail(int message, int status) {
  Say(message);
  return status;
}

// The program's own messages, for what the original left unsaid, begin
// with the name of the file they are about, as the command line gives it
// ("NAME: TEXT"): in the log of a batch, whose lines may come from runs
// side by side, each then says which file it is about, and the text after
// the colon is the catalogue's, for scripts that look for it.
void SayAbout(const std::string &file, const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", file.c_str(), text.c_str());
}

int FailAbout(const std::string &file, int message, int status) {
  SayAbout(file, LoadMessage(message));
  return status;
}

// The output could not be written. A replacement that failed half way may
// have left the old file, or the new one, beside the output under a name
// of its own: the message says where, so that nothing the user may want is
// taken for debris.
int FailWriting(const std::string &file, const OutputFile &out) {
  std::string text = LoadMessage(kMsgCannotWrite);
  const OutputFile::Kept &kept = out.kept();
  if (!kept.old_file.empty())
    text += std::string(" ") + LoadMessage(kMsgOldFileKept) + " " + kept.old_file + ".";
  if (!kept.new_file.empty())
    text += std::string(" ") + LoadMessage(kMsgNewFileKept) + " " + kept.new_file + ".";
  SayAbout(file, text);
  return kExitCannotWrite;
}

bool UserAllowsOverwrite() {
  Say(kMsgOverwrite);
  int c = ReadAnswer();
  return c != EOF && std::toupper(c) == 'O';
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

int RunConverter(int argc, const char *const *argv) {
  CommandLine cl = ParseCommandLine(argc, argv);
  if (cl.problem == ArgProblem::kUsage) {
    Usage();
    return kExitUsage;
  }
  if (cl.problem == ArgProblem::kNoInput) return Fail(kMsgNoInput, kExitNoInput);
  FileId input_id;
  std::unique_ptr<std::FILE, FileCloser> in(OpenInputFile(cl.input, &input_id));
  if (!in) return Fail(kMsgCannotOpenInput, kExitCannotOpenInput);
  if (cl.problem == ArgProblem::kBadOption)
    return Fail(kMsgBadOption, kExitBadOption);

  // The whole frame is read before the output is touched, so a bad input
  // leaves everything as it was.
  St4Frame frame;
  switch (ReadSt4Frame(in.get(), &frame)) {
    case St4Read::kOk: break;
    case St4Read::kTooShort:
      return FailAbout(cl.input, kMsgInputTooShort, kExitInputTooShort);
    case St4Read::kError:
      return FailAbout(cl.input, kMsgCannotReadInput, kExitInputTooShort);
  }
  in.reset();

  // What is found under the output name now decides the same-file check,
  // the question and the replacement.
  OutputFile out(cl.output);
  if (!out.Look()) return FailAbout(cl.output, kMsgCannotWrite, kExitCannotWrite);
  if (out.exists()) {
    if (out.Is(input_id, cl.input))
      return FailAbout(cl.output, kMsgOutputIsInput, kExitNotReplaced);
    // A camera frame is never replaced by a FITS file, and is refused
    // before the question, which would not say what the file is:
    // "ccdmorph *.st4" makes the second frame the output.
    std::uint64_t size;
    if (out.FoundSize(&size) && IsSt4FileLength(size))
      return FailAbout(cl.output, kMsgOutputIsFrame, kExitNotReplaced);
    if (!UserAllowsOverwrite()) return kExitOk;
  }

  std::tm local = LocalTime(std::time(nullptr));
  HeaderValues values = TrailerValues(frame.trailer);
  // The file is made in memory and handed to the output file whole, which
  // writes it at once.
  MemoryPtr memory = OpenMemory();
  std::string_view bytes;
  if (!out.Open(kFitsFileBytes) || !memory ||
      !WriteFitsFile(StreamOf(*memory), frame, values, local) ||
      !ContentsOf(*memory, &bytes) || !out.Commit(bytes))
    return FailWriting(cl.output, out);

  for (const auto &v : values) {
    if (!v) {
      SayAbout(cl.input, LoadMessage(kMsgTrailerMissing));
      break;
    }
  }
  if (cl.verbose) {
    // The file is complete by now; a report that cannot be written is said
    // on its own.
    std::printf("%s %s %s\n", cl.input.c_str(), LoadMessage(kMsgConvertedTo),
                cl.output.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      return Fail(kMsgCannotReport, kExitCannotReport);
  }
  return kExitOk;
}
