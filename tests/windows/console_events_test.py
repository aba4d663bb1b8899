"""The Windows program interrupted from its console (Ctrl-C), or killed:
while a new file's or a replacement's temporary file is open, the file goes
and the run ends with STATUS_CONTROL_C_EXIT (or the kill's status), the old
file as it was; while a file is rewritten in place, an interrupt lets the
rewrite complete first, then ends the run so. Whatever the end, the file in
the user's temporary folder (TMP, TEMP) where the new contents collect is
gone with the run. The helper (interrupt_helper.cc) replaces a file through
the program's rules, its temporary folder one of the test's own, and pauses
while it is open. Under wine a console program's SIGINT is its Ctrl-C; on
Windows itself, Ctrl-Break is sent to its process group.

Usage: console_events_test.py PATH_TO_INTERRUPT_HELPER_EXE"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
# The end-to-end tests of the program, whose cases these extend to Windows.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "converter"))
import cli_test as cli
import program

HELPER = None
STATUS_CONTROL_C_EXIT = 0xC000013A
OLD = b"old contents"


def interrupt(proc):
    if os.name == "nt":
        os.kill(proc.pid, signal.CTRL_BREAK_EVENT)
    else:
        os.kill(proc.pid, signal.SIGINT)


def kill(proc):
    if os.name == "nt":
        proc.kill()  # TerminateProcess
    else:
        os.kill(proc.pid, signal.SIGKILL)


class ConsoleEventsTest(cli.CliBase):
    def setUp(self):
        super().setUp()
        self._temp = tempfile.TemporaryDirectory()
        self.temp = self._temp.name

    def tearDown(self):
        self._temp.cleanup()
        super().tearDown()

    def ended(self, name, end):
        """Runs the helper on `name`, ends it by `end` while the file is
        open, and returns its status and the test's directory's files once
        the run is over and the temporary folder as empty as before it."""
        temp = tempfile.mkdtemp(dir=self.temp)
        flags = getattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0)
        proc = subprocess.Popen([*program.command(HELPER), name, "new", temp],
                                cwd=self.dir, stdout=subprocess.PIPE,
                                creationflags=flags)
        self.assertEqual(proc.stdout.readline().strip(), b"open")
        # The new contents collect there, so that it is this folder that
        # must be left empty.
        self.assertEqual(len(os.listdir(temp)), 1)
        end(proc)
        finished = proc.stdout.read().strip() == b"done"
        proc.stdout.close()
        status = proc.wait(timeout=30)
        if finished:
            self.skipTest("the interrupt was not delivered to the program "
                          "(no console event under this wine)")
        # A process killed from outside has its handles closed, and so its
        # files deleted, by the system after it is gone: under wine a
        # moment later, by its server. A file left is left for good.
        deadline = time.monotonic() + 10
        while os.listdir(temp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(os.listdir(temp), [])
        return status, sorted(os.listdir(self.dir))

    def interrupted(self, name):
        status, names = self.ended(name, interrupt)
        # wine hands its Unix parent the low 8 bits of the exit code.
        self.assertIn(status, (STATUS_CONTROL_C_EXIT, STATUS_CONTROL_C_EXIT & 0xFF))
        return names

    def killed(self, name):
        status, names = self.ended(name, kill)
        self.assertEqual(status, 1 if os.name == "nt" else -signal.SIGKILL)
        return names

    def test_temporary_goes(self):
        # A new output and a replacement, each written under a temporary
        # name, interrupted or killed: nothing new is left.
        for end in [self.interrupted, self.killed]:
            for old in [None, OLD]:
                with self.subTest(end=end.__name__, old=old):
                    if old is not None:
                        self.write("out.fit", old)
                    self.assertEqual(end("out.fit"), [] if old is None else ["out.fit"])
                    if old is not None:
                        self.assertEqual(self.read("out.fit"), old)
                        os.unlink(self.path("out.fit"))

    def test_rewrite_in_place_completes_first(self):
        self.write("out.fit", OLD * 4000)
        os.link(self.path("out.fit"), self.path("link.fit"))
        self.assertEqual(self.interrupted("out.fit"), ["link.fit", "out.fit"])
        for name in ["out.fit", "link.fit"]:
            self.assertEqual(self.read(name), b"new" * 11520)

    def test_rewrite_in_place_killed_before_its_write(self):
        # The helper pauses before anything is written.
        self.write("out.fit", OLD * 4000)
        os.link(self.path("out.fit"), self.path("link.fit"))
        self.assertEqual(self.killed("out.fit"), ["link.fit", "out.fit"])
        for name in ["out.fit", "link.fit"]:
            self.assertEqual(self.read(name), OLD * 4000)


if __name__ == "__main__":
    HELPER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
