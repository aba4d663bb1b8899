"""ccdmorph with each of its system calls failing in turn.

For each scenario (a new output, a replacement answered o, the answer e, an
output that is the input by a link, a replacement through a link, -v), the
program runs once under strace to learn which calls it makes, then once for
every one of those calls with that call failing (strace -e inject=), with
each error that call can give. Every run must end without a crash or a
hang, and:
- status 0 only with exactly the right files (or, when the answer itself
  could not be read, with everything left as it was, as for a refusal);
- status 8 only when the report could not be written, the file converted;
- any other status with the one message that goes with it (messages.py),
  the input and any old output byte for byte as they were, nothing new
  created and no temporary file left.
Calls the kernel does not fail (brk, umask, getpid, ...) and those made
before the program's own first call (the loader's and the C library's
start-up) are left out, and so, in a sanitizer build, are the memory
mappings of the sanitizer's run-time, which aborts when one fails.

Usage: faults_test.py PATH_TO_CCDMORPH
Skipped where strace cannot run, unless CCDMORPH_REQUIRE_PEERS=1."""
import os
import re
import sys

import strace_runs
from messages import status_said
from peers import main
from strace_runs import OLD, Scenario, StraceTest, is_fits_of_input

ERRORS = {"write": ["EIO", "ENOSPC"], "openat": ["EIO", "ENOENT", "EACCES"],
          "newfstatat": ["EIO", "ENOENT", "EACCES"],
          "statx": ["EIO", "ENOENT", "EACCES"],
          "readlink": ["EIO", "ENOENT"], "renameat2": ["EIO", "EINVAL"],
          "read": ["EIO", "EINTR"]}

SCENARIOS = [
    Scenario("new output", ["in.st4", "out.fit"], converted=["out.fit"]),
    Scenario("replacement answered o", ["in.st4", "out.fit"], answer=b"o\n",
             files={"out.fit": OLD}, converted=["out.fit"]),
    Scenario("answer e", ["in.st4", "out.fit"], answer=b"e\n",
             files={"out.fit": OLD}),
    Scenario("output is the input by a link", ["in.st4", "link.st4"],
             answer=b"o\n", links={"link.st4": "in.st4"}, same_file=True),
    Scenario("replacement through a link", ["in.st4", "out.fit"],
             answer=b"o\n", files={"sub/real.fit": OLD},
             links={"out.fit": "sub/real.fit"}, converted=["sub/real.fit"]),
    Scenario("verbose", ["in.st4", "out.fit", "-v"], converted=["out.fit"]),
]


class FaultsTest(StraceTest):
    def check(self, scenario, proc, before, after, injected):
        status, stderr = proc.returncode, proc.stderr.decode(errors="replace")
        what = "%s; %s -> status %d, stderr %r" % (scenario.name, injected,
                                                   status, stderr)
        self.assertIn(status, range(0, 9), what)
        # Each message of a failure comes with its own status; only a failed
        # write to standard error can leave a run without its message.
        said = status_said(stderr)
        if said or not injected.startswith("write(2,"):
            self.assertEqual(status, said, what)
        temporaries = [n for n in after if ".ccdmorph-" in n]
        self.assertEqual(temporaries, [], what)
        unchanged = after == before
        if status == 0 and not scenario.converted:
            self.assertTrue(unchanged, what)  # answer e: nothing touched
            return
        if status == 0 or status == 8:
            self.assertFalse(scenario.same_file, what)
            if status == 8:
                self.assertIn("-v", scenario.args, what)
            if unchanged:
                # Only a lost answer declines a replacement with status 0.
                self.assertRegex(injected, r"^read\(0,", what)
                return
            expected = dict(before)
            for name in scenario.converted:
                expected.pop(name, None)
            got = {k: v for k, v in after.items()
                   if k not in scenario.converted}
            self.assertEqual(got, expected, what)
            for name in scenario.converted:
                kind, data = after.get(name, (None, None))
                self.assertEqual(kind, "file", what)
                self.assertTrue(is_fits_of_input(data), what)
            return
        self.assertTrue(unchanged, what)

    def test_every_call_failing_in_turn(self):
        runs = 0
        for scenario in SCENARIOS:
            for name, first, last in self.calls(scenario):
                for error in ERRORS.get(name, ["EIO"]):
                    for k in range(first, last + 1):
                        log = os.path.join(self.work, "inject.log")
                        proc, before, after = self.run_once(scenario, [
                            "-e", "trace=" + name, "-e",
                            "inject=%s:error=%s:when=%d" % (name, error, k)],
                            log)
                        with open(log) as f:
                            injected = [l for l in f if "(INJECTED)" in l]
                        line = re.sub(r"^\d+ +", "", injected[0]) if injected else ""
                        with self.subTest(scenario=scenario.name, call=name,
                                          k=k, error=error):
                            self.assertEqual(len(injected), 1,
                                             "%s #%d not reached" % (name, k))
                            self.check(scenario, proc, before, after,
                                       line.strip())
                        runs += 1
        print("%d runs with one failing call each" % runs, file=sys.stderr)


if __name__ == "__main__":
    strace_runs.PROGRAM = os.path.abspath(sys.argv.pop(1))
    main()
