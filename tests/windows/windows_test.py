"""The Windows program on Windows' own cases: names spelled the Windows ways,
devices, the read-only attribute, file attributes and access rights, links,
UTF-16 arguments, CR LF line ends, the README's cmd loop run from a .bat
file, the answer read from a Windows pipe (through pipe_input.cc) and from
a console, and the user's temporary folder left as it was. Run where the
program runs, or under the emulator named in CCDMORPH_EMULATOR (wine),
whose drive Z: is the root of the file system.
Usage: windows_test.py PATH_TO_CCDMORPH_EXE PATH_TO_PIPE_INPUT_EXE"""
import os
import re
import select
import shutil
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
from devices import own_device
from messages import CANNOT_WRITE, QUESTION, about, status_said

STAR = "\u661f"           # a Han character
MATH_M = "\U0001d510"     # outside the BMP: a surrogate pair in UTF-16
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PIPE_INPUT = None


def crlf(text):
    return text.replace("\n", "\r\n").encode()


def readme_cmd_loop():
    """The README's folder loop for Windows' cmd: the one line of its bat
    block, as a user types it at the prompt."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```bat\n(.*?)^```", f.read(), re.M | re.S)
    (block,) = blocks
    (line,) = block.splitlines()
    return line


class WindowsTest(cli.CliBase):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.write("in.st4", cli.st4())

    def windows(self, *args, stdin=b""):
        """A Windows command, in the test's directory."""
        return subprocess.run([*program.command(args[0]), *args[1:]],
                              cwd=self.dir, input=stdin, capture_output=True,
                              timeout=20)

    def windows_dir(self):
        """The test's directory as Windows names it (Z:\\tmp\\...)."""
        out = self.windows("cmd.exe", "/c", "cd").stdout.decode().strip()
        self.assertRegex(out, r"^[A-Za-z]:\\")
        return out

    def attributes(self, name):
        """The attribute letters that attrib shows for `name`."""
        out = self.windows("attrib.exe", name).stdout.decode()
        return {c for c in out[:out.index(":\\") - 1] if c.isalpha()}

    def inode(self, name):
        return os.stat(self.path(name)).st_ino

    def test_messages_end_in_cr_lf(self):
        self.write("old.fit", b"old")
        os.chmod(self.path("old.fit"), 0o444)
        # args, stdin, standard output, standard error
        cases = [
            ([], b"", "", cli.USAGE),
            (["-v"], b"", "", cli.NO_INPUT),
            (["in.st4", "new.fit", "-v"], b"",
             "in.st4 converted to new.fit\n", ""),
            (["in.st4", "old.fit"], b"o\n", "",
             cli.QUESTION + cli.about("old.fit", cli.CANNOT_WRITE)),
        ]
        for args, stdin, stdout, stderr in cases:
            with self.subTest(args=args):
                r = self.windows(cli.PROGRAM, *args, stdin=stdin)
                self.assertEqual((r.stdout, r.stderr),
                                 (crlf(stdout), crlf(stderr)))
        # The FITS file is bytes: no CR is added to it.
        self.assert_converted("new.fit")

    def test_spellings_of_the_input_are_refused(self):
        os.mkdir(self.path("sub"))
        os.link(self.path("in.st4"), self.path("hard.st4"))
        os.symlink("in.st4", self.path("soft.st4"))
        here = self.windows_dir()
        for out in ["IN.ST4", "In.St4", ".\\in.st4", "sub\\..\\in.st4",
                    "sub/../IN.st4", here + "\\in.st4",
                    here.replace("\\", "/") + "/in.st4",
                    here[:2] + "in.st4",  # relative to the drive's directory
                    "HARD.st4", "soft.st4"]:
            with self.subTest(out=out):
                r = self.run_program("in.st4", out, "-v", stdin=b"o\n")
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (6, "", cli.about(out, cli.IS_INPUT)))
                self.assertEqual(self.read("in.st4"), cli.st4())
        self.assert_only_files("in.st4", "hard.st4", "soft.st4", "sub")

    def test_backslash_and_drive_letter_outputs(self):
        os.mkdir(self.path("sub"))
        here = self.windows_dir()
        slashed = here.replace("\\", "/")
        for out, where in [("sub\\a.fit", "sub/a.fit"),
                           (here + "\\sub\\b.fit", "sub/b.fit"),
                           (slashed + "/sub/c.fit", "sub/c.fit"),
                           (".\\sub\\..\\sub\\a.fit", "sub/a.fit")]:
            with self.subTest(out=out):
                r = self.run_program("in.st4", out, "-v", stdin=b"o")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stdout, "in.st4 converted to %s\n" % out)
                self.assert_converted(where)
        self.assertEqual(sorted(os.listdir(self.path("sub"))),
                         ["a.fit", "b.fit", "c.fit"])
        self.assert_only_files("in.st4", "sub")

    def test_devices_are_written_in_place(self):
        for out in ["NUL", "nul"]:
            for answer in [b"o", b"e"]:
                with self.subTest(out=out, answer=answer):
                    r = self.run_program("in.st4", out, stdin=answer)
                    self.assertEqual((r.status, r.stderr), (0, cli.QUESTION))
        self.assert_only_files("in.st4")

    def test_read_only_file_is_not_replaced(self):
        # wine shows a file that no one may write as read-only.
        self.write("out.fit", b"old contents")
        os.chmod(self.path("out.fit"), 0o444)
        self.assertIn("R", self.attributes("out.fit"))
        r = self.run_program("in.st4", "out.fit", "-v", stdin=b"o")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (7, "", cli.QUESTION + cli.about("out.fit", cli.CANNOT_WRITE)))
        self.assertEqual(self.read("out.fit"), b"old contents")
        self.assert_only_files("in.st4", "out.fit")

    def test_names_in_any_language(self):
        name = STAR + MATH_M + ".st4"
        self.write(name, cli.st4())
        for args, out in [([name, "-v"], name + ".FIT"),
                          ([name, STAR + ".fit", "-v"], STAR + ".fit")]:
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual((r.status, r.stderr), (0, ""))
                self.assertEqual(r.stdout,
                                 "%s converted to %s\n" % (name, out))
                self.assert_converted(out, name)
        self.assertEqual(self.run_program(name, name).status, 6)

    def test_replacement_keeps_attributes_and_rights(self):
        # A file whose rights a new file in its directory gets too is replaced
        # by a complete new file; one whose rights differ (under wine: a mode
        # that denies others reading) is rewritten in place. Either way the
        # attributes and the rights stay.
        for mode, renamed in [(0o644, True), (0o600, False)]:
            with self.subTest(mode=oct(mode)):
                self.write("out.fit", b"old contents")
                os.chmod(self.path("out.fit"), mode)
                for attribute in ["+h", "+s"]:  # wine's attrib takes one
                    self.windows("attrib.exe", attribute, "out.fit")
                self.assertLessEqual({"H", "S"}, self.attributes("out.fit"))
                before = self.inode("out.fit")
                r = self.run_program("in.st4", "out.fit", stdin=b"o")
                self.assertEqual((r.status, r.stderr), (0, cli.QUESTION))
                self.assert_converted("out.fit")
                self.assertEqual(self.inode("out.fit") != before, renamed)
                self.assertLessEqual({"H", "S"}, self.attributes("out.fit"))
                self.assertEqual(os.stat(self.path("out.fit")).st_mode & 0o777,
                                 mode)
                self.assert_no_temporaries()
                os.unlink(self.path("out.fit"))

    def test_links(self):
        os.mkdir(self.path("sub"))
        # Hard links: every name sees the new contents, cut to their length.
        self.write("a.fit", b"old" * 20000)
        os.link(self.path("a.fit"), self.path("b.fit"))
        before = self.inode("a.fit")
        r = self.run_program("in.st4", "a.fit", stdin=b"o")
        self.assertEqual((r.status, r.stderr), (0, cli.QUESTION))
        self.assert_converted("a.fit")
        self.assert_converted("b.fit")
        self.assertEqual(self.inode("b.fit"), before)
        # A symbolic link: the file it names is replaced, in its directory;
        # the link stays.
        self.write("sub/real.fit", b"old contents")
        os.symlink("sub/real.fit", self.path("link.fit"))
        before = self.inode("sub/real.fit")
        r = self.run_program("in.st4", "link.fit", stdin=b"o")
        self.assertEqual((r.status, r.stderr), (0, cli.QUESTION))
        self.assertTrue(os.path.islink(self.path("link.fit")))
        self.assert_converted("sub/real.fit")
        self.assertNotEqual(self.inode("sub/real.fit"), before)
        self.assert_no_temporaries()
        # (A link that leads nowhere is refused on Windows; wine shows no
        # such link to a Windows program, so that is not tested here.)

    def test_readme_cmd_loop_from_a_bat_file(self):
        # The README's loop as a .bat file has it (%%f for %f), over a folder
        # of frames named in both cases, like an option and with cmd's
        # special characters, a frame cut short and one whose output exists,
        # with the program on PATH; run twice. The first run converts every
        # frame whose output does not exist and names each of the others;
        # the second converts nothing and names every frame.
        loop = readme_cmd_loop().replace("%", "%%")
        self.assertIn("ccdmorph", loop)
        os.mkdir(self.path("bin"))
        shutil.copy(cli.PROGRAM, self.path("bin"))
        frames = {"IMG001.ST4": cli.st4(pixels=cli.PIXELS[::-1]), "b.st4": cli.st4(),
                  "-m.st4": cli.st4(pixels=cli.PIXELS[1:] + b"\0"),
                  "x (1) & y.st4": cli.st4(pixels=cli.PIXELS[2:] + b"\0\0"),
                  "old.st4": cli.st4(), "cut.st4": cli.PIXELS[:1000]}
        for name, data in frames.items():
            self.write(name, data)
        self.write("old.fits", b"old contents")
        with open(self.path("convert.bat"), "w", newline="\r\n") as f:
            f.write('@echo off\nset "PATH=%%CD%%\\bin;%%PATH%%"\n%s\n' % loop)
        converted = ["IMG001", "b", "-m", "x (1) & y", "in"]
        failed = [cli.about(".\\cut.st4", cli.TOO_SHORT), "cut.st4: failed\n"]
        for run, stdout, stderr in [
                (1, [".\\%s.%s converted to %s.fits\n"
                     % (name, "ST4" if name == "IMG001" else "st4", name) for name in converted],
                 failed + ["old.st4: skipped, old.fits exists\n"]),
                (2, [], failed + ["%s: skipped, %s.fits exists\n"
                                  % (name, os.path.splitext(name)[0])
                                  for name in [*frames, "in.st4"] if name != "cut.st4"])]:
            with self.subTest(run=run):
                r = self.windows("cmd.exe", "/c", "convert.bat")
                self.assertEqual(sorted(cli.text(r.stdout).splitlines(keepends=True)),
                                 sorted(stdout))
                self.assertEqual(sorted(cli.text(r.stderr).splitlines(keepends=True)),
                                 sorted(stderr))
                for name in [*frames, "in.st4"]:
                    if name not in ["cut.st4", "old.st4"]:
                        self.assert_converted(os.path.splitext(name)[0] + ".fits", name)
                self.assertEqual(self.read("old.fits"), b"old contents")
                self.assert_only_files("in.st4", "in.fits", *frames, "IMG001.fits",
                                       "b.fits", "-m.fits", "x (1) & y.fits", "old.fits",
                                       "bin", "convert.bat")

    def test_directory_or_device_as_input(self):
        # Neither has a file identity that an output could be checked against.
        os.mkdir(self.path("dir.st4"))
        for name in ["dir.st4", ".\\dir.st4\\", "DIR.ST4", "NUL"]:
            with self.subTest(name=name):
                r = self.run_program(name, "out.fit", "-v")
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (3, "", cli.CANNOT_OPEN))
        self.assert_only_files("in.st4", "dir.st4")


class TemporaryFolderTest(cli.CliBase):
    """The new contents collect in a file of the user's temporary folder
    (TMP, TEMP) until they are written: whatever a run ends with, that
    folder is as empty after it as before. wine gives a program started from
    Unix the prefix's folder, whatever the Unix environment says, so each
    run is started by cmd, which sets a folder of the test's own.
    (console_events_test.py interrupts and kills runs.)"""

    def setUp(self):
        super().setUp()
        self.write("in.st4", cli.st4())
        self.write("short.st4", cli.st4()[:1000])
        self.write("old.fit", b"old contents")
        self.write("read-only.fit", b"old contents")
        os.chmod(self.path("read-only.fit"), 0o444)
        shutil.copy(cli.PROGRAM, self.path("ccdmorph.exe"))
        self._temp = tempfile.TemporaryDirectory()
        self.temp = self._temp.name

    def tearDown(self):
        self._temp.cleanup()
        super().tearDown()

    def run_with_temp(self, temp, args, stdin=b"", stdout=subprocess.PIPE):
        """The program's status and standard error, run with `temp` as its
        temporary folder."""
        # wine's cmd takes "set NAME=VALUE&&", not "set "NAME=VALUE"&&".
        line = "set TMP=%s&& set TEMP=%s&& ccdmorph.exe %s" % (temp, temp, " ".join(args))
        proc = subprocess.run([*program.command("cmd.exe"), "/c", line], cwd=self.dir,
                              input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=20)
        stderr = cli.text(proc.stderr)
        self.assertEqual(proc.returncode, status_said(stderr), (args, stderr))
        return proc.returncode, stderr

    def test_every_end_leaves_the_folder_empty(self):
        # args, answer, status, standard output on a full device
        cases = [
            (["in.st4", "new.fit", "-v"], b"", 0, False),
            (["in.st4", "old.fit"], b"o", 0, False),
            (["in.st4", "old.fit"], b"e", 0, False),
            ([], b"", 1, False),
            (["-v"], b"", 2, False),
            (["missing.st4"], b"", 3, False),
            (["in.st4", "x.fit", "-x"], b"", 4, False),
            (["short.st4", "x.fit"], b"", 5, False),
            (["in.st4", "IN.ST4"], b"o", 6, False),
            (["in.st4", "nodir\\x.fit"], b"", 7, False),
            (["in.st4", "read-only.fit"], b"o", 7, False),
            (["in.st4", own_device(self, "full")], b"o", 7, False),  # in place, and failing
            (["in.st4", "new2.fit", "-v"], b"", 8, True),
        ]
        for args, answer, status, full in cases:
            with self.subTest(args=args, answer=answer):
                temp = tempfile.mkdtemp(dir=self.temp)
                with open("/dev/full" if full else os.devnull, "wb") as out:
                    self.assertEqual(self.run_with_temp(temp, args, answer, out)[0], status)
                self.assertEqual(os.listdir(temp), [])
        self.assert_converted("new.fit")
        self.assert_converted("old.fit")
        self.assert_converted("new2.fit")
        self.assert_no_temporaries()

    def test_a_temporary_folder_that_does_not_exist(self):
        # The new contents have nowhere to go: the run ends before the
        # output is touched. (So the runs above take the folder cmd sets.)
        missing = os.path.join(self.temp, "missing")
        self.assertEqual(self.run_with_temp(missing, ["in.st4", "old.fit"], b"o"),
                         (7, QUESTION + about("old.fit", CANNOT_WRITE)))
        self.assertEqual(self.read("old.fit"), b"old contents")
        self.assert_no_temporaries()
        self.assertEqual(os.listdir(self.temp), [])


class AnswerTest(cli.CliBase):
    """The answer to the question, and the rest of its line, from the two
    inputs of Windows' own: a pipe, and a console."""

    def setUp(self):
        super().setUp()
        self.write("in.st4", cli.st4())
        shutil.copy(cli.PROGRAM, self.path("ccdmorph.exe"))

    def through_a_pipe(self, answers, count, keep_open=False):
        """`count` runs one after another on one Windows pipe holding
        `answers`, each asked about an old file of its own: whether each
        replaced it, and what was left in the pipe."""
        for i in range(count):
            self.write("out%d.fit" % i, b"old contents")
        r = subprocess.run(
            [*program.command(PIPE_INPUT), *(["-k"] if keep_open else []),
             answers.hex(), *("ccdmorph.exe in.st4 out%d.fit" % i for i in range(count))],
            cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[:-1], ["exit 0"] * count, r.stderr)
        self.assertEqual(r.stderr, crlf(cli.QUESTION) * count)
        rest = bytes.fromhex(lines[-1].partition(" ")[2])
        return [self.read("out%d.fit" % i) != b"old contents" for i in range(count)], rest

    def test_each_run_takes_its_own_line_from_a_pipe(self):
        for answers, replaced, rest in cli.ANSWERS:
            with self.subTest(answers=answers):
                self.assertEqual(self.through_a_pipe(answers, len(replaced)),
                                 (replaced, rest))

    def test_pipe_kept_open(self):
        # What has been written is taken, and no more is waited for.
        for written in [b"o", b"oo", b"o\r\n"]:
            with self.subTest(written=written):
                self.assertEqual(self.through_a_pipe(written, 1, keep_open=True),
                                 ([True], b""))

    def test_typed_line_is_taken_whole_at_a_console(self):
        # Two runs from a .bat file at one console: the first answered
        # "oops", the second "e" once it asks. A first run that left "ops"
        # in the console would give the second its answer before it is
        # typed.
        if os.name == "nt":
            self.skipTest("the console is driven through a pseudo-terminal, under wine")
        import tty
        for i in range(2):
            self.write("out%d.fit" % i, b"old contents")
        with open(self.path("two.bat"), "w", newline="\r\n") as f:
            f.write("@echo off\nccdmorph.exe in.st4 out0.fit\nccdmorph.exe in.st4 out1.fit\n")
        terminal, line = cli.pseudo_terminal(self)
        # Raw, as wine sets the terminal once its console runs: what is typed
        # before that reaches it as typed, Enter as a carriage return.
        tty.setraw(line)

        def shown_more(shown):
            # Once every program on the terminal has ended, reading its
            # other end fails (EIO).
            try:
                if select.select([terminal], [], [], 0.1)[0]:
                    return shown + os.read(terminal, 1000)
            except OSError:
                pass
            return shown

        def questions(shown):
            # wine draws the console's text with the terminal's escape
            # sequences between its characters, a blank as a cursor move.
            return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).count(b"[e]xit?")

        # wine gives a program a console of its own on a terminal that it
        # knows how to drive.
        proc = subprocess.Popen([*program.command("cmd.exe"), "/c", "two.bat"],
                                cwd=self.dir, stdin=line, stdout=line, stderr=line,
                                env=dict(os.environ, TERM="xterm"))
        os.close(line)
        shown = b""
        try:
            for typed in [b"oops\r", b"e\r"]:
                # Typed once the question is asked, as a user would.
                asked = questions(shown) + 1
                deadline = time.monotonic() + 30
                while questions(shown) < asked:
                    self.assertLess(time.monotonic(), deadline, shown)
                    shown = shown_more(shown)
                os.write(terminal, typed)
            deadline = time.monotonic() + 30
            while proc.poll() is None and time.monotonic() < deadline:
                shown = shown_more(shown)
            self.assertEqual(proc.wait(timeout=10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(terminal)
        self.assert_converted("out0.fit")
        self.assertEqual(self.read("out1.fit"), b"old contents", shown)


if __name__ == "__main__":
    PIPE_INPUT = os.path.abspath(sys.argv.pop(2))
    cli.PROGRAM = os.path.abspath(sys.argv.pop(1))
    cli.COMMAND = program.command(cli.PROGRAM)
    cli.WINDOWS = True
    unittest.main()
