"""ccdmorph interrupted at each of its system calls in turn.

Two replacements of an existing output, answered o: by rename (a new file
renamed over the old one), and in place (the old file, longer than the new
one, has a second name); and two new outputs, one of them through a link
to a file that does not exist yet. The program runs once under strace to learn which
calls it makes, then once for every one of those calls with a signal
delivered as that call is made (strace -e inject=CALL:signal=SIG:when=K),
for each signal that interrupts a run: SIGINT, SIGTERM, SIGHUP, SIGQUIT,
SIGPIPE; the other asynchronous signals that end a process (SIGALRM,
SIGUSR1, SIGXFSZ, the real-time ones, ...) at one call of each phase. Every
run must end killed by that signal, with the input as it
was, the output (under each of its names) the old file or the new one
whole, and no temporary file left. SIGKILL, which no program can catch,
is delivered at each call too: by rename and for a plain new output the
output must still be the old file (or none) or the new one, and a new
output written without a name (O_TMPFILE) leaves nothing at all; what it leaves
(a temporary; in place, a file partly written; through the link, the empty
file it made) is counted and printed. A signal ignored when the program starts
(as under nohup) stays ignored.

Usage: interrupts_test.py PATH_TO_CCDMORPH
Skipped where strace cannot run, unless CCDMORPH_REQUIRE_PEERS=1."""
import concurrent.futures
import os
import signal
import sys


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import strace_runs
from peers import main
from strace_runs import (LINE, REPLACED, REWRITTEN, Scenario, StraceTest,
                         is_fits_of_input, temporaries)

CAUGHT = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
          signal.SIGPIPE]
# The other asynchronous signals whose default ends a process: tried at one
# call of each phase of a run, not at every call.
# Every one the program lists is delivered at least once.
OTHERS = [signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU,
          signal.SIGXFSZ, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
          signal.SIGPWR, signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]
if hasattr(signal, "SIGSTKFLT"):  # Linux's
    OTHERS.append(signal.SIGSTKFLT)
# A phase of a run by the call that begins it: the temporary (or the file
# held for a rewrite) made, the new contents written, flushed, cut, put in
# place.
PHASES = ["openat", "write", "fsync", "ftruncate", "renameat2", "renameat",
          "linkat", "rename"]
NEW = Scenario("new output", ["in.st4", "out.fit"], converted=["out.fit"])
SCENARIOS = [
    REPLACED,
    REWRITTEN,
    NEW,
    Scenario("new output through a link", ["in.st4", "out.fit"],
             links={"out.fit": "target.fit"}, converted=["target.fit"]),
]
# A signal delivered as the process ends is never acted on.
NOT_RETURNING = {"exit_group", "exit"}


def outcome(scenario, before, after):
    """"old" (what was there before, or nothing), "new" or "broken": what
    the output is after a run, its temporary files aside."""
    files = {k: v for k, v in after.items() if k not in temporaries(after)}
    if files == before:
        return "old"
    if set(files) != set(before) | set(scenario.converted):
        return "broken"
    for name, content in files.items():
        if name in scenario.converted:
            if content[0] != "file" or not is_fits_of_input(content[1]):
                return "broken"
        elif content != before[name]:
            return "broken"
    return "new"


class InterruptsTest(StraceTest):
    def interrupt(self, scenario, name, k, sig, log):
        """Runs `scenario` with `sig` delivered at the k-th call `name`:
        whether it was delivered, the status and what was left."""
        proc, before, after = self.run_once(scenario, [
            "-e", "trace=" + name,
            "-e", "inject=%s:signal=%d:when=%d" % (name, sig, k)], log)
        with open(log) as f:
            lines = f.readlines()
        os.unlink(log)
        # The k-th call made, and the signal sent by the kernel on strace's
        # behalf (SIGKILL is never seen arriving, only what it did).
        reached = sum(1 for m in map(LINE.match, lines) if m and m[1] == name)
        name_of = getattr(sig, "name", "SIG%d" % sig)
        sent = ("+++ killed by SIGKILL" if sig == signal.SIGKILL
                else "--- %s {si_signo=%s, si_code=SI_KERNEL" % (name_of, name_of))
        delivered = reached >= k and any(line.startswith(sent) or
                                         (" " + sent) in line for line in lines)
        return (delivered, proc.returncode, outcome(scenario, before, after),
                temporaries(after))

    def makes_unnamed_files(self):
        """Whether this build writes a new output without a name first
        (O_TMPFILE) on this file system."""
        log = os.path.join(self.work, "unnamed.log")
        self.run_once(NEW, ["-e", "trace=openat"], log)
        with open(log) as f:
            return any("O_TMPFILE" in line and " = -1 " not in line for line in f)

    def test_every_call_interrupted_in_turn(self):
        unnamed = self.makes_unnamed_files()
        points = [(scenario, name, k)
                  for scenario in SCENARIOS
                  for name, first, last in self.calls(scenario, NOT_RETURNING)
                  for k in range(first, last + 1)]
        runs = [(point, sig) for point in points
                for sig in CAUGHT + [signal.SIGKILL]]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            results = pool.map(
                lambda run: self.interrupt(*run[0], run[1], os.path.join(
                    self.work, "%d.log" % id(run))), runs)
            results = list(results)
        left = {}  # (scenario, what SIGKILL left): delivery points
        for ((scenario, name, k), sig), result in zip(runs, results):
            delivered, status, output, temps = result
            what = "%s; %s #%d, %s -> status %d, output %s, temporaries %s" % (
                scenario.name, name, k, sig.name, status, output, temps)
            with self.subTest(what):
                self.assertTrue(delivered, what)
                self.assertEqual(status, -sig, what)
                if sig != signal.SIGKILL:
                    self.assertIn(output, ("old", "new"), what)
                    self.assertEqual(temps, [], what)
                    continue
                # What SIGKILL may leave besides a temporary: in place, a
                # file partly written; through a link, the empty file made.
                if scenario in (REPLACED, NEW):
                    self.assertIn(output, ("old", "new"), what)
                # A new output without a name until it is whole leaves
                # nothing, not even a temporary.
                if scenario == NEW and unnamed:
                    self.assertEqual(temps, [], what)
                key = (scenario.name, "a temporary" if temps else output)
                left[key] = left.get(key, 0) + 1
        print("%d runs: %d delivery points, %d signals each; SIGKILL left %s"
              % (len(runs), len(points), len(CAUGHT) + 1,
                 ", ".join("%s: %s at %d" % (s, o, n)
                           for (s, o), n in sorted(left.items()))),
              file=sys.stderr)

    def test_every_other_ending_signal_at_one_call_of_each_phase(self):
        # The last call of each phase's name: for openat, the one that makes
        # the temporary or opens the old file for writing.
        points = [(scenario, name, last)
                  for scenario in SCENARIOS
                  for name, first, last in self.calls(scenario, NOT_RETURNING)
                  if name in PHASES]
        runs = [(point, sig) for point in points for sig in OTHERS]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            results = list(pool.map(
                lambda run: self.interrupt(*run[0], run[1], os.path.join(
                    self.work, "other-%d.log" % id(run))), runs))
        for ((scenario, name, k), sig), result in zip(runs, results):
            _, status, output, temps = result
            what = "%s; %s #%d, signal %d -> status %d, output %s, temporaries %s" % (
                scenario.name, name, k, sig, status, output, temps)
            with self.subTest(what):
                self.assertEqual(status, -sig, what)
                self.assertIn(output, ("old", "new"), what)
                self.assertEqual(temps, [], what)
        print("%d runs of the other signals at %d points" % (len(runs), len(points)),
              file=sys.stderr)

    def test_signal_ignored_from_the_start_stays_ignored(self):
        # As under nohup: a hang-up while the new file is flushed changes
        # nothing.
        log = os.path.join(self.work, "ignored.log")
        proc, before, after = self.run_once(
            REPLACED, ["-e", "trace=fsync", "-e", "inject=fsync:signal=HUP"],
            log, preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        with open(log) as f:
            self.assertIn("--- SIGHUP {", f.read())
        self.assertEqual((proc.returncode, outcome(REPLACED, before, after),
                          temporaries(after)), (0, "new", []))


if __name__ == "__main__":
    strace_runs.own_mount_table(sys.argv[1])
    strace_runs.PROGRAM = os.path.abspath(sys.argv.pop(1))
    main()
