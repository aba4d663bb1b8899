// Interrupts of a run, and the one temporary file that goes with one.
//
// On POSIX systems an interrupt is any asynchronous signal whose default
// action ends the process, as far as the system has it: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
// SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time signals
// a program may catch (one ignored when the program started stays
// ignored). On Windows it is Ctrl-C, Ctrl-Break or the console closing.
//
// Whatever ends the run, its temporary file goes with it: on POSIX systems
// the handler removes the one recorded here and ends the run by the same
// signal; on Windows the system deletes the file when it is closed, which
// it is however the process ends, and the console's handler ends the run
// with STATUS_CONTROL_C_EXIT.
//
// What no handler can act on is left as it falls: SIGKILL and SIGSTOP,
// which no program can catch, and the signals of a fault in the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, and SIGABRT,
// which abort() raises), after which it may do nothing more. Then a
// temporary file may stay (named .ccdmorph-*), and a rewrite in place be
// cut short in its one write.
//
// The output's operations (output_system-*.cc) record the temporary as
// they create it and let it go as they rename or remove it; the rules
// (output_file.cc) defer interrupts around every step that must not be
// cut short.
#ifndef CCDMORPH_INTERRUPTS_H
#define CCDMORPH_INTERRUPTS_H

#include <string>

namespace interrupts {

// Defers interrupts until as many Resume(): one that comes meanwhile takes
// effect then, and ends the run as it would have. False when they cannot
// be deferred (the handlers cannot be set).
bool Defer();
void Resume();

// Interrupts deferred for the life of the object, where they could be.
class Deferred {
 public:
  Deferred() : deferred_(Defer()) {}
  Deferred(const Deferred &) = delete;
  Deferred &operator=(const Deferred &) = delete;
  ~Deferred() {
    if (deferred_) Resume();
  }
  bool deferred() const { return deferred_; }

 private:
  bool deferred_;
};

// The one temporary file of a process that an interrupt removes: `name` in
// the directory open as `dir` (POSIX; Windows deletes the file itself),
// recorded by `owner` before the file is created, with interrupts
// deferred, so that the handler never sees half a record; the handlers are
// set then, once. False when a temporary is recorded already (what an
// interrupt removes is one file), the name does not fit the record, or the
// handlers cannot be set.
bool Record(const void *owner, int dir, const std::string &name);
// The recorded file exists now: an interrupt removes it.
void Arm(const void *owner);
// The recorded file is no longer the run's to remove (renamed, removed, or
// created after all): forgotten, if `owner` recorded it.
void Forget(const void *owner);

}  // namespace interrupts

#endif
