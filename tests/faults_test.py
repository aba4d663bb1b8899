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
- any other status with a message, the input and any old output byte for
  byte as they were, nothing new created and no temporary file left.
Calls the kernel does not fail (brk, umask, getpid, ...) and those made
before the program's own first call (the loader's and the C library's
start-up) are left out, and so, in a sanitizer build, are the memory
mappings of the sanitizer's run-time, which aborts when one fails.

Usage: faults_test.py PATH_TO_CCDMORPH
Skipped where strace cannot run, unless CCDMORPH_REQUIRE_PEERS=1."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from peers import main, need

PROGRAM = None

PIXELS = bytes((i * 11 + i // 192) % 256 for i in range(31680))
INPUT = PIXELS + b"\x99" + b"t" * 80 + b"150 10 1 2.5\r\n"
OLD = b"old contents"
MESSAGES = [
    "Cannot open input file.", "Input file is too short for an ST-4 image.",
    "Cannot read input file.", "Output file would replace the input file.",
    "Cannot write output file.", "Cannot write report to standard output.",
]
REPORT_LOST = "Cannot write report to standard output.\n"

NEVER_FAIL = {"brk", "umask", "getpid", "gettid", "exit_group", "exit",
              "rt_sigreturn"}
SANITIZER_MEMORY = {"mmap", "munmap", "mprotect", "madvise", "mremap"}
ERRORS = {"write": ["EIO", "ENOSPC"], "openat": ["EIO", "ENOENT", "EACCES"],
          "newfstatat": ["EIO", "ENOENT", "EACCES"],
          "statx": ["EIO", "ENOENT", "EACCES"],
          "readlink": ["EIO", "ENOENT"], "renameat2": ["EIO", "EINVAL"],
          "read": ["EIO", "EINTR"]}
# LeakSanitizer cannot work under ptrace; the other sanitizers can.
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
           + ":detect_leaks=0")
LINE = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?([a-z0-9_]+)\(")


class Scenario:
    """A directory to convert in, the command line, and what a complete
    run leaves there."""

    def __init__(self, name, args, answer=b"", files=None, converted=(),
                 links=None, same_file=False):
        self.name = name
        self.args = args
        self.answer = answer
        self.files = files or {}        # name: contents before the run
        self.links = links or {}        # name: link target
        self.converted = converted      # names that hold the FITS file after
        self.same_file = same_file      # the run must end with status 6

    def set_up(self, top):
        with open(os.path.join(top, "in.st4"), "wb") as f:
            f.write(INPUT)
        for name, data in self.files.items():
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        for name, target in self.links.items():
            os.symlink(target, os.path.join(top, name))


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


def snapshot(top):
    """Every file and link below `top`: name -> contents or link target."""
    found = {}
    for here, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(here, name)
            key = os.path.relpath(path, top)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[key] = ("file", f.read())
            else:
                found[key] = ("dir", None)
    return found


def is_fits_of_input(data):
    # Card 9 holds the conversion time, which may fall back to UTC when the
    # time zone file cannot be read: it is checked by length only.
    return (len(data) == 34560 and data[2880:] == PIXELS
            and data[:80].startswith(b"SIMPLE  =")
            and data[13 * 80:13 * 80 + 3] == b"END")


class FaultsTest(unittest.TestCase):
    def run_once(self, scenario, strace_args, log):
        top = tempfile.mkdtemp(dir=self.work)
        scenario.set_up(top)
        before = snapshot(top)
        try:
            proc = subprocess.run(
                ["strace", "-f", "-qq", "-o", log, *strace_args, PROGRAM,
                 *scenario.args], cwd=top, input=scenario.answer,
                capture_output=True, timeout=30, env=ENV)
        except subprocess.TimeoutExpired:
            self.fail("hung")
        after = snapshot(top)
        shutil.rmtree(top)
        return proc, before, after

    def calls(self, scenario):
        """The program's own calls by name, with the number of calls of
        that name made before them: [(name, first K, last K)]."""
        log = os.path.join(self.work, "trace.log")
        proc, _, _ = self.run_once(scenario, [], log)
        self.assertIn(proc.returncode, (0, 6), proc.stderr)
        with open(log) as f:
            names = [m.group(1) for m in map(LINE.match, f) if m]
        # The program's first call of its own opens the input.
        with open(log) as f:
            first = next(i for i, line in enumerate(f)
                         if "open" in line and '"in.st4"' in line)
        skipped = NEVER_FAIL | (SANITIZER_MEMORY if self.sanitized else set())
        return [(name, names[:first].count(name) + 1, names.count(name))
                for name in sorted(set(names[first:]) - skipped)]

    def check(self, scenario, proc, before, after, injected):
        status, stderr = proc.returncode, proc.stderr.decode(errors="replace")
        what = "%s; %s -> status %d, stderr %r" % (scenario.name, injected,
                                                   status, stderr)
        self.assertIn(status, range(0, 9), what)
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
                self.assertTrue(stderr.endswith(REPORT_LOST), what)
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
        # A message is seen unless writing it was the call that failed.
        if not injected.startswith("write(2,"):
            self.assertTrue(any(m in stderr for m in MESSAGES), what)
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

    def setUp(self):
        need(strace_works(), "strace (Debian: strace)")
        self.work = tempfile.mkdtemp()
        with open(PROGRAM, "rb") as f:
            self.sanitized = b"__asan_init" in f.read()

    def tearDown(self):
        shutil.rmtree(self.work)


def strace_works():
    try:
        return subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                              capture_output=True).returncode == 0
    except OSError:
        return False


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    main()
