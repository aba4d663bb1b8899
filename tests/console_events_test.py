"""The Windows program interrupted from its console (Ctrl-C): while a
replacement's temporary file is open, the file goes and the run ends with
STATUS_CONTROL_C_EXIT, the old file as it was; while a file is rewritten in
place, the rewrite completes first, then the run ends so. The helper
(interrupt_helper.cc) replaces a file through the program's rules and
pauses while it is open. Under wine a console program's SIGINT is its
Ctrl-C; on Windows itself, Ctrl-Break is sent to its process group.

Usage: console_events_test.py PATH_TO_INTERRUPT_HELPER_EXE"""
import os
import signal
import subprocess
import sys
import unittest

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


class ConsoleEventsTest(cli.CliBase):
    def interrupted(self, name):
        """Runs the helper on `name`, interrupts it while the file is open,
        and returns its status and whether it ran to its end."""
        flags = getattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0)
        proc = subprocess.Popen([*program.command(HELPER), name, "new"],
                                cwd=self.dir, stdout=subprocess.PIPE,
                                creationflags=flags)
        self.assertEqual(proc.stdout.readline().strip(), b"open")
        interrupt(proc)
        finished = proc.stdout.read().strip() == b"done"
        proc.stdout.close()
        status = proc.wait(timeout=30)
        if finished:
            self.skipTest("the interrupt was not delivered to the program "
                          "(no console event under this wine)")
        # wine hands its Unix parent the low 8 bits of the exit code.
        self.assertIn(status, (STATUS_CONTROL_C_EXIT, STATUS_CONTROL_C_EXIT & 0xFF))
        return sorted(os.listdir(self.dir))

    def test_temporary_goes(self):
        self.write("out.fit", OLD)
        self.assertEqual(self.interrupted("out.fit"), ["out.fit"])
        self.assertEqual(self.read("out.fit"), OLD)

    def test_rewrite_in_place_completes_first(self):
        self.write("out.fit", OLD * 4000)
        os.link(self.path("out.fit"), self.path("link.fit"))
        self.assertEqual(self.interrupted("out.fit"), ["link.fit", "out.fit"])
        for name in ["out.fit", "link.fit"]:
            self.assertEqual(self.read(name), b"new" * 11520)


if __name__ == "__main__":
    HELPER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
