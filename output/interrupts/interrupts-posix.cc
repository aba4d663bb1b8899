// Interrupts on POSIX systems: the signals that end a run, caught by a
// handler that removes the recorded temporary file and ends the run by the
// same signal, and blocked while a step must not be cut short. Every call
// goes through the table of system_calls.h, so that a test can fail one.
#include <signal.h>

#include <string>

#include "interrupts.h"
#include "system_calls.h"

namespace interrupts {
namespace {

using output_system::system_calls;

// The asynchronous signals that interrupt a run, each ending it by its
// default action: those of POSIX, and those of the system's own that it
// has. SIGPOLL is the System V name of SIGIO, which ends the process where
// it has that name; BSD systems, macOS among them, ignore SIGIO by default.
constexpr int kInterrupts[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls `act` with each interrupting signal, the real-time ones among
// them (those the C library leaves to a program), until it returns false.
template <typename Act>
bool EachInterrupt(Act act) {
  for (int number : kInterrupts)
    if (!act(number)) return false;
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    if (!act(number)) return false;
#endif
  return true;
}

// The temporary file that the handler removes: its directory and name,
// armed once the file exists, and the owner that recorded it, which alone
// forgets it.
struct Doomed {
  volatile sig_atomic_t armed = 0;
  const void *owner = nullptr;
  int dir = -1;
  char name[64] = {};
};
Doomed doomed;

extern "C" void OnInterrupt(int number) {
  // Only what is safe in a signal handler: the name prepared before goes,
  // then the signal is raised again, its default action back (SA_RESETHAND)
  // and not blocked (SA_NODEFER), to end the run as it would have. Reading
  // the table's entries is as safe here as the calls themselves: they are
  // plain pointers, set before any signal is caught.
  if (doomed.armed) system_calls.unlinkat(doomed.dir, doomed.name, 0);
  system_calls.raise(number);
}

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  EachInterrupt([&set](int number) { return sigaddset(&set, number) == 0; });
  return set;
}

// Catches the interrupts, once. A signal ignored when the program started
// (nohup, a background job of a shell) stays ignored.
bool Catch() {
  static bool caught = false;
  if (caught) return true;
  sigset_t all = Interrupts();
  caught = EachInterrupt([&all](int number) {
    struct sigaction action {}, before;
    action.sa_handler = OnInterrupt;
    action.sa_mask = all;  // no second handler while one runs
    sigdelset(&action.sa_mask, number);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    return system_calls.sigaction(number, &action, &before) == 0 &&
           (before.sa_handler != SIG_IGN ||
            system_calls.sigaction(number, &before, nullptr) == 0);
  });
  return caught;
}

int deferrals = 0;
sigset_t undeferred;  // the mask before the first deferral

}  // namespace

bool Defer() {
  sigset_t set = Interrupts();
  if (deferrals == 0 && system_calls.sigprocmask(SIG_BLOCK, &set, &undeferred) != 0)
    return false;
  ++deferrals;
  return true;
}

void Resume() {
  // Cannot fail: the mask is one sigprocmask gave.
  if (deferrals > 0 && --deferrals == 0)
    system_calls.sigprocmask(SIG_SETMASK, &undeferred, nullptr);
}

bool Record(const void *owner, int dir, const std::string &name) {
  if (!Catch() || doomed.owner || name.size() >= sizeof doomed.name) return false;
  doomed.owner = owner;
  doomed.dir = dir;
  name.copy(doomed.name, name.size());
  doomed.name[name.size()] = '\0';
  return true;
}

void Arm(const void *owner) {
  if (doomed.owner == owner) doomed.armed = 1;
}

void Forget(const void *owner) {
  if (doomed.owner != owner) return;
  doomed.armed = 0;
  doomed.owner = nullptr;
}

}  // namespace interrupts
