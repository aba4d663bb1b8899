// Interrupts on Windows: the console's events (Ctrl-C, Ctrl-Break, the
// console closing), which its handler, on a thread of its own, lets end the
// run only while nothing defers them. The temporary file needs no handler:
// it is open to be deleted when it is closed (output_system-win32.cc), which
// the system does however the process ends; what is recorded here keeps to
// one temporary at a time, as on every system.
#include <string>

#include "interrupts.h"
#include "win32_names.h"

namespace interrupts {
namespace {

// Deferred interrupts: the console's events wait for the lock.
SRWLOCK lock = SRWLOCK_INIT;
int deferrals = 0;

const void *recorded = nullptr;  // the owner of the one temporary

// A rewrite in place or a rename under way completes first: the handler
// waits for the lock and keeps it, so that nothing more is begun. Then the
// process ends as Windows' own handler ends it, with STATUS_CONTROL_C_EXIT
// (wine's ends it with 0), closing, and so deleting, a temporary file.
BOOL WINAPI OnConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&lock);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

bool Defer() {
  static const bool caught = SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  if (!caught) return false;
  if (deferrals++ == 0) AcquireSRWLockExclusive(&lock);
  return true;
}

void Resume() {
  if (deferrals > 0 && --deferrals == 0) ReleaseSRWLockExclusive(&lock);
}

bool Record(const void *owner, int, const std::string &) {
  if (recorded) return false;
  recorded = owner;
  return true;
}

void Arm(const void *) {}

void Forget(const void *owner) {
  if (recorded == owner) recorded = nullptr;
}

}  // namespace interrupts
