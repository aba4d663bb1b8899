"""The Windows program replacing a file that another program holds open as
virus scanners, indexers and sync clients do, sharing neither its writing
nor its deletion (or its writing only): a hold that passes within the
program's wait (about a second) is waited out and the file replaced; one
that lasts ends the run with status 7 soon after, the old file whole and
no temporary file left. The holder (hold_file.cc) takes the file once the
program has asked whether to overwrite it, and the answer follows, so that
the hold is on while the program opens and renames. Run under the emulator
named in CCDMORPH_EMULATOR (wine).
Usage: held_file_test.py PATH_TO_CCDMORPH_EXE PATH_TO_HOLD_FILE_EXE"""
import os
import subprocess
import sys
import threading
import time
import unittest

# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
# The end-to-end tests of the program, whose cases these extend to Windows.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "converter"))
import cli_test as cli
import program
from messages import CANNOT_WRITE, QUESTION, about, status_said

HOLDER = None
OLD = b"old contents, which must stay whole"
# r: the open for writing meets the hold; rw: writing shared, the rename
# over the file meets it.
SHARINGS = ["r", "rw"]


class HeldFileTest(cli.CliBase):
    def setUp(self):
        super().setUp()
        self.write("in.st4", cli.st4())
        self.write("out.fit", OLD)

    def replace_held(self, sharing, milliseconds):
        """Has the program replace out.fit while the holder holds it for
        `milliseconds` with `sharing`, from just before the answer. Returns
        the program's status, its standard error, the seconds from the
        answer to its end, and whether the file was still held then."""
        proc = subprocess.Popen([*cli.COMMAND, "in.st4", "out.fit"],
                                cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Whatever goes wrong, the program does not outlive the test.
        guard = threading.Timer(60, proc.kill)
        guard.start()
        try:
            asked = b""
            while not cli.text(asked).endswith(QUESTION):
                chunk = os.read(proc.stderr.fileno(), 4096)
                self.assertTrue(chunk, "the program ended before asking")
                asked += chunk
            holder = subprocess.Popen(
                [*program.command(HOLDER), "out.fit", str(milliseconds), sharing],
                cwd=self.dir, stdout=subprocess.PIPE)
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            start = time.monotonic()
            _, err = proc.communicate(b"o\n", timeout=30)
            took = time.monotonic() - start
            still_held = holder.poll() is None
            holder.stdout.close()
            self.assertEqual(holder.wait(timeout=30), 0)
        finally:
            guard.cancel()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        stderr = cli.text(asked + err)
        self.assertEqual(proc.returncode, status_said(stderr), stderr)
        return proc.returncode, stderr, took, still_held

    def test_a_passing_hold_is_waited_out(self):
        for sharing in SHARINGS:
            with self.subTest(sharing=sharing):
                status, stderr, _, _ = self.replace_held(sharing, 300)
                self.assertEqual((status, stderr), (0, QUESTION))
                self.assert_converted("out.fit")
                self.assert_only_files("in.st4", "out.fit")
                self.write("out.fit", OLD)

    def test_a_lasting_hold_fails_soon_leaving_all_as_it_was(self):
        for sharing in SHARINGS:
            with self.subTest(sharing=sharing):
                status, stderr, took, still_held = self.replace_held(sharing, 5000)
                self.assertEqual((status, stderr), (7, QUESTION + about("out.fit", CANNOT_WRITE)))
                # It gave up while the file was held, after waiting about a
                # second.
                self.assertTrue(still_held)
                self.assertGreaterEqual(took, 0.9)
                self.assertLess(took, 4)
                self.assertEqual(self.read("out.fit"), OLD)
                self.assert_only_files("in.st4", "out.fit")


if __name__ == "__main__":
    HOLDER = os.path.abspath(sys.argv.pop(2))
    cli.PROGRAM = os.path.abspath(sys.argv.pop(1))
    cli.COMMAND = program.command(cli.PROGRAM)
    cli.WINDOWS = True
    unittest.main()
