#include "command_line.h"

#include <cstring>

std::string DefaultOutputName(const std::string &input) {
  return input + ".FIT";
}

CommandLine ParseCommandLine(int argc, const char *const *argv) {
  CommandLine cl;
  if (argc < 1 || argc > 3) {
    cl.problem = ArgProblem::kUsage;
    return cl;
  }
  if (argv[0][0] == '-') {
    cl.problem = ArgProblem::kNoInput;
    return cl;
  }
  cl.input = argv[0];
  cl.output = DefaultOutputName(cl.input);
  // "-v" in second place is the flag, not an output name, whether or not a
  // third argument follows ("in -v -v" writes in.FIT). Anything else there is
  // the output name, even when it begins with "-".
  if (argc >= 2) {
    if (std::strcmp(argv[1], "-v") == 0)
      cl.verbose = true;
    else
      cl.output = argv[1];
  }
  if (argc == 3) {
    if (std::strcmp(argv[2], "-v") == 0)
      cl.verbose = true;
    else
      cl.problem = ArgProblem::kBadOption;
  }
  return cl;
}
