// The entry point on Windows, where arguments arrive as UTF-16: each goes on
// as UTF-8, the form the converter uses inside.
#include <cstdio>
#include <string>
#include <vector>

#include "run.h"
#include "win32_names.h"

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8Text(argv[i]));
  std::vector<const char *> pointers;
  for (const std::string &arg : args) pointers.push_back(arg.c_str());
  // The report and the messages name files in UTF-8; a console shows that
  // only in its UTF-8 code page, which is the console's own setting and is
  // put back after.
  UINT code_page = GetConsoleOutputCP();
  bool console = code_page != 0 && SetConsoleOutputCP(CP_UTF8);
  int status = RunConverter(static_cast<int>(pointers.size()), pointers.data());
  std::fflush(stdout);
  if (console) SetConsoleOutputCP(code_page);
  return status;
}
