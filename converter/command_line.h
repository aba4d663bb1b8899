// The command line: CCDMORPH st4_file [FITS_file] [-v]
#ifndef CCDMORPH_COMMAND_LINE_H
#define CCDMORPH_COMMAND_LINE_H

#include <string>

enum class ArgProblem {
  kNone,
  kUsage,      // not one to three arguments
  kNoInput,    // the first argument begins with "-"
  kBadOption,  // the third argument is not "-v"
};

struct CommandLine {
  ArgProblem problem = ArgProblem::kNone;
  std::string input;
  std::string output;
  bool verbose = false;
};

// Reads the arguments that follow the command name. Names may be of any
// length. kBadOption leaves `input` set: the caller opens the input before
// reporting it, because an input that cannot be opened is reported first.
CommandLine ParseCommandLine(int argc, const char *const *argv);

// The output name used when none is given: the whole input name with ".FIT"
// appended; an existing extension stays (m42.st4 gives m42.st4.FIT).
std::string DefaultOutputName(const std::string &input);

#endif
