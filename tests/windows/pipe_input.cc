// Runs command lines one after another with one Windows pipe as their
// standard input, as cmd and PowerShell give a program after "|": TEXT is
// written into it first, and then its writing end is closed, or with -k
// kept open through the runs, as by a program that wrote TEXT and went on.
// The runs' standard output and error go to standard error. Prints a line
// for each run, "exit STATUS", or "held" for one that had not ended after
// 20 seconds and was ended; then "rest HEX", what was left in the pipe.
// TEXT is given in hexadecimal, as the line ends it holds cannot pass
// through a command line everywhere.
//
// Usage: pipe_input [-k] HEX_TEXT COMMAND_LINE...
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  int first = 1;
  bool keep_open = argc > 1 && std::strcmp(argv[1], "-k") == 0;
  if (keep_open) ++first;
  if (argc < first + 2 || std::strlen(argv[first]) % 2 != 0) return 1;
  std::string text;
  for (const char *hex = argv[first]; *hex; hex += 2)
    text += static_cast<char>(std::strtoul(std::string(hex, 2).c_str(), nullptr, 16));

  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE read_end, write_end;
  DWORD written = 0;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0) ||
      !SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0) ||
      !WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      written != text.size()) {
    std::fprintf(stderr, "pipe_input: cannot make the pipe (error %lu)\n", GetLastError());
    return 2;
  }
  if (!keep_open) CloseHandle(write_end);

  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = read_end;
  start.hStdOutput = start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (int i = first + 1; i < argc; ++i) {
    std::string line = argv[i];  // CreateProcessA may write into it
    PROCESS_INFORMATION run;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &start, &run)) {
      std::fprintf(stderr, "pipe_input: cannot run %s (error %lu)\n", argv[i],
                   GetLastError());
      return 2;
    }
    DWORD status = 0;
    if (WaitForSingleObject(run.hProcess, 20000) != WAIT_OBJECT_0) {
      TerminateProcess(run.hProcess, 1);
      std::puts("held");
    } else if (GetExitCodeProcess(run.hProcess, &status)) {
      std::printf("exit %lu\n", status);
    }
    CloseHandle(run.hThread);
    CloseHandle(run.hProcess);
  }

  std::printf("rest ");
  DWORD ready = 0;
  while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
    unsigned char c;
    DWORD got = 0;
    if (!ReadFile(read_end, &c, 1, &got, nullptr) || got != 1) break;
    std::printf("%02x", c);
  }
  std::printf("\n");
  return std::fflush(stdout) == 0 ? 0 : 2;
}
