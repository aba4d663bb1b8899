"""The reader with each of its system calls interrupted, or failing, in turn.

tests/fits/fits_dump (the FITS module's reading routines, whole path) runs once
under strace on a file of two header blocks and a data unit of several
reads, to learn its calls on that file: every open of it, every read and
pread64 after the first open. Then it runs once for each of those calls
with that call failing with EINTR (strace -e inject=), as when a signal
arrives during it. Each run must print the same fields and write the same
pixels as the undisturbed one: an interrupted call is made again.

Then each of those calls fails for good (EIO, or a read that finds the end
of the file, as when the file is cut short meanwhile), and the routine
that made it must refuse with the reason that call's failure means there:
an I/O error is never taken for a file that ends or that changed.

And every read of the file made short (tests/fits/short_reads, which lowers the
count that each read and pread64 of the file asks the kernel for, as FUSE,
NFS or a pipe-backed file may read less than asked): the reader goes on
from where each read stopped, and gives the same fields and pixels.

Usage: reader_faults_test.py PATH_TO_FITS_DUMP [PATH_TO_SHORT_READS]
Skipped where strace cannot run, unless CCDMORPH_REQUIRE_PEERS=1; the short
reads where the build has no short_reads (Linux alone)."""
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program
from strace_runs import ENV, LINE, strace_works
from peers import main, need

# fits_dump's command: for another width of x86 (the i386 cross build), its
# cross loader before it, as the build's other tests start it. The kernel runs
# that loader itself, so strace still sees the reader's own calls; run
# alone, the program asks for the interpreter /lib/ld-linux.so.2, which the
# machine has only where something installed its 32-bit C library.
DUMP = None
SHORT_READS = None  # short_reads' command, or None
WIDTH, HEIGHT = 300, 250  # 75000 pixels: three reads of the data unit


def card(keyword, value=""):
    text = keyword.ljust(8) + ("= " + value.rjust(20) if value else "")
    return text.ljust(80).encode()


def fits_file():
    cards = [card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "2"),
             card("NAXIS1", str(WIDTH)), card("NAXIS2", str(HEIGHT)),
             card("BZERO", "+1.5D+02")]
    cards += [card("HISTORY", "'step %d'" % i) for i in range(40)]
    header = b"".join(cards) + card("END")
    header += b" " * (-len(header) % 2880)
    pixels = struct.pack(">%dh" % (WIDTH * HEIGHT),
                         *((i * 37) % 65536 - 32768 for i in range(WIDTH * HEIGHT)))
    return header + pixels


class InterruptedReadsTest(unittest.TestCase):
    def dump(self, strace_args, log):
        """Status, output, the reason of a refusal and the pixels' digest of
        a run under strace."""
        pixels = os.path.join(self.work, "pixels.bin")
        if os.path.exists(pixels):
            os.remove(pixels)
        # In a group of its own, so that a run that hangs is ended with the
        # traced program, not left spinning once strace is gone.
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", log, *strace_args, *DUMP, self.fits, pixels],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=ENV,
            start_new_session=True)
        try:
            stdout, stderr = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            self.fail("hung")
        digest = None
        if os.path.exists(pixels):
            with open(pixels, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        return proc.returncode, stdout, stderr.strip().splitlines()[-1:], digest

    def refusal(self, name, k, inject):
        """stdout and stderr of a run with the K-th call of NAME injected."""
        log = os.path.join(self.work, "inject.log")
        proc = subprocess.run(
            ["strace", "-f", "-qq", "-o", log, "-e", "trace=" + name, "-e",
             "inject=%s:%s:when=%d" % (name, inject, k), *DUMP, self.fits,
             os.path.join(self.work, "pixels.bin")],
            capture_output=True, text=True, timeout=30, env=ENV)
        with open(log) as f:
            injected = sum("(INJECTED)" in line for line in f)
        self.assertEqual(injected, 1, "%s #%d not reached" % (name, k))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout.strip(), proc.stderr.strip().splitlines()[-1:]

    def calls(self):
        """(name, K) for each call to interrupt: the K-th call of that name."""
        log = os.path.join(self.work, "trace.log")
        self.dump([], log)
        with open(log) as f:
            lines = [line for line in f if LINE.match(line)]
        names = [LINE.match(line).group(1) for line in lines]
        opens = [i for i, line in enumerate(lines)
                 if names[i] == "openat" and self.fits in line]
        return [(name, names[:i + 1].count(name)) for i, name in enumerate(names)
                if i in opens or (i > opens[0] and name in ("read", "pread64"))]

    def test_every_read_interrupted_in_turn(self):
        # The image; and a file cut short inside its first header block, no
        # END card in it, which the reader reads to its end: the read that
        # finds the end, interrupted and made again, finds the end again.
        runs = 0
        for what, data, said, names in [
                ("image", fits_file(), r"^1 2 300 250 1 16 150 1 5760 ",
                 {"openat", "read", "pread64"}),
                ("header cut short", fits_file()[:2000], r"^header refused$",
                 {"openat", "read"})]:
            with open(self.fits, "wb") as f:
                f.write(data)
            expected = self.dump([], os.devnull)
            self.assertEqual(expected[0], 0, what)
            self.assertRegex(expected[1], said)
            calls = self.calls()
            self.assertTrue(names <= {name for name, _ in calls}, (what, calls))
            for name, k in calls:
                with self.subTest(file=what, call=name, k=k):
                    log = os.path.join(self.work, "inject.log")
                    got = self.dump(["-e", "trace=" + name, "-e",
                                     "inject=%s:error=EINTR:when=%d" % (name, k)], log)
                    with open(log) as f:
                        injected = sum("(INJECTED)" in line for line in f)
                    self.assertEqual(injected, 1, "%s #%d not reached" % (name, k))
                    self.assertEqual(got, expected)
            runs += len(calls)
        print("%d runs with one interrupted call each" % runs, file=sys.stderr)

    def test_every_call_failing_in_turn_gives_its_reason(self):
        calls = self.calls()
        # The second open of the file is FitsReadImage's: the calls before it
        # are the header's, those after it the image's (its header read
        # again with read, its pixels with pread64).
        second_open = [i for i, (name, _) in enumerate(calls) if name == "openat"][1]
        failures = 0
        for i, (name, k) in enumerate(calls):
            routine = "header refused" if i < second_open else "image refused"
            if name == "openat":
                cases = [("error=EIO", 3, "cannot open the file")]
            elif name == "read" and routine == "header refused":
                cases = [("error=EIO", 4, "cannot read the file"),
                         ("retval=0", 5, "the file ends before its END card")]
            elif name == "read":
                cases = [("error=EIO", 4, "cannot read the file"),
                         ("retval=0", 15, "file changed since its header was read")]
            else:
                cases = [("error=EIO", 4, "cannot read the file"),
                         ("retval=0", 16, "the file ends inside the data unit")]
            for inject, code, text in cases:
                with self.subTest(call=name, k=k, inject=inject):
                    got = self.refusal(name, k, inject)
                    self.assertEqual(got, (routine, ["%d %s" % (code, text)]))
                    failures += 1
        print("%d runs with one failing call each" % failures, file=sys.stderr)

    def setUp(self):
        need(strace_works(), "strace (Debian: strace)")
        self.work = tempfile.mkdtemp()
        self.fits = os.path.join(self.work, "image.fits")
        with open(self.fits, "wb") as f:
            f.write(fits_file())

    def tearDown(self):
        shutil.rmtree(self.work)


class ShortReadsTest(unittest.TestCase):
    def dump(self, *before):
        pixels = os.path.join(self.work, "pixels.bin")
        if os.path.exists(pixels):
            os.remove(pixels)
        proc = subprocess.run([*before, *DUMP, self.fits, pixels], capture_output=True,
                              text=True, timeout=60, env=ENV)
        digest = None
        if os.path.exists(pixels):
            with open(pixels, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        return (proc.returncode, proc.stdout, digest), proc.stderr

    def test_short_reads_go_on_where_they_stopped(self):
        expected, _ = self.dump()
        self.assertRegex(expected[1], r"^1 2 300 250 1 16 150 1 5760 ")
        # Odd counts split the 2-byte pixels and the 80-byte cards; one short
        # of a header block; one short of a page, which only the pixels'
        # reads ask more than.
        for most in [79, 2879, 4095]:
            with self.subTest(most=most):
                got, said = self.dump(*SHORT_READS, str(most), self.fits)
                self.assertEqual(got, expected, said)
                shortened = re.search(r"^read (\d+) pread64 (\d+)$", said, re.M)
                self.assertTrue(shortened, said)
                self.assertGreater(int(shortened[2]), 0, said)
                if most < 2880:
                    self.assertGreater(int(shortened[1]), 0, said)

    def setUp(self):
        if not SHORT_READS:
            self.skipTest("no short_reads in this build (Linux alone)")
        self.work = tempfile.mkdtemp()
        self.fits = os.path.join(self.work, "image.fits")
        with open(self.fits, "wb") as f:
            f.write(fits_file())
        # Where it cannot trace (another processor), it says so.
        proc = subprocess.run([*SHORT_READS, "1", self.fits, "true"], capture_output=True,
                              text=True)
        if proc.returncode == 77:
            shutil.rmtree(self.work)
            self.skipTest(proc.stderr.strip())

    def tearDown(self):
        shutil.rmtree(self.work)


if __name__ == "__main__":
    DUMP = program.command(os.path.abspath(sys.argv.pop(1)))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHORT_READS = program.command(os.path.abspath(sys.argv.pop(1)))
    main()
