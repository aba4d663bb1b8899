// Runs a program with every read of one file made short, as FUSE, NFS or a
// file backed by a pipe may make them: each read and pread64 of a
// descriptor that names FILE asks the kernel for at most MAX bytes, so that
// the kernel itself reads fewer bytes than the program asked for and moves
// the file's position by what it read. The program is traced (ptrace), and
// the count is lowered on the call's way into the kernel; nothing of the
// program is replaced.
// Usage: short_reads MAX FILE PROGRAM [ARG...]
// Ends with the program's status (128 + the signal that ended it), after
// "read N pread64 M" on standard error: how many of the calls were made
// shorter. Status 77 where it cannot trace here (another processor).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <limits.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The descriptor's file, as the kernel names it.
std::string PathOf(pid_t pid, unsigned long long fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  return n < 0 ? std::string() : std::string(path, static_cast<std::size_t>(n));
}

// The third argument, the count of read and pread64, on the way in.
bool SetCount(pid_t pid, unsigned long long count) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
#if defined(__x86_64__)
  regs.rdx = count;
#else
  regs.edx = static_cast<long>(count);
#endif
  return ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: short_reads MAX FILE PROGRAM [ARG...]\n");
    return 2;
  }
  unsigned long long max = std::strtoull(argv[1], nullptr, 10);
  char file[PATH_MAX];
  if (max == 0 || !realpath(argv[2], file)) {
    std::fprintf(stderr, "short_reads: bad MAX or FILE\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[3], argv + 3);
    std::perror(argv[3]);
    _exit(127);
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  long shortened_reads = 0, shortened_preads = 0;
  int signal_to_pass = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass) != 0) return 2;
    signal_to_pass = 0;
    if (waitpid(pid, &status, 0) != pid) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int stop = WSTOPSIG(status);
    if (stop == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return 2;
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      bool read_call = info.entry.nr == SYS_read, pread_call = info.entry.nr == SYS_pread64;
      if ((!read_call && !pread_call) || info.entry.args[2] <= max ||
          PathOf(pid, info.entry.args[0]) != file)
        continue;
      if (!SetCount(pid, max)) return 2;
      ++(read_call ? shortened_reads : shortened_preads);
    } else if (stop != SIGTRAP) {
      signal_to_pass = stop;  // the program's own signal; an exec's stop is not
    }
  }
  std::fprintf(stderr, "read %ld pread64 %ld\n", shortened_reads, shortened_preads);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#else

int main() {
  std::fprintf(stderr, "short_reads: no tracing of reads on this system or processor\n");
  return 77;
}

#endif
