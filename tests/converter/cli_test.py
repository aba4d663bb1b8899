"""ccdmorph run as a user runs it: real files in a temporary directory, real
standard streams. Usage: cli_test.py PATH_TO_CCDMORPH [unittest options]"""
import errno
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program
from devices import own_device
from messages import (BAD_OPTION, CANNOT_OPEN, CANNOT_REPORT, CANNOT_WRITE,
                      IS_FRAME, IS_INPUT, NO_INPUT, QUESTION, TOO_SHORT,
                      TRAILER_MISSING, USAGE, about, kept, misnamed, status_said,
                      without_kept)
from peers import REQUIRED, main, need
from strace_runs import ENV as UNDER_PTRACE, own_mount_table

PROGRAM = None
COMMAND = None  # how to start PROGRAM
# A Windows program ends its lines in CR LF; the texts here are compared
# with LF.
WINDOWS = False

NOBODY = 65534

PIXELS = bytes((i * 7 + i // 192) % 256 for i in range(31680))

# Answers for runs one after another on the same standard input: what the
# input holds, whether each run replaces its file, and what is left after
# the last. A run takes its answer's line and nothing beyond it: whatever
# follows is the next reader's.
ANSWERS = [
    (b"o\ne\n", [True, False], b""),
    (b"o\no\n", [True, True], b""),
    (b"e\nO\nx\no\n", [False, True, False, True], b""),
    (b"oops\nexit\n", [True, False], b""),
    (b"o\r\ne\r\n", [True, False], b""),
    (b"\no\n", [False, True], b""),
    (b"o\ne\nrest\n", [True, False], b"rest\n"),
    (b"o", [True, False], b""),
]


def st4(values=b"150 10 1 2.5", pixels=PIXELS):
    return pixels + b"\x99" + b"t" * 80 + values + b"\r\n"


def card(fits, n):
    return fits[80 * n:80 * (n + 1)].decode("ascii")


def as_nobody():
    os.setgid(NOBODY)
    os.setuid(NOBODY)


_nobody_copy = None


def reachable_by_others(path):
    """Whether a user who is neither the owner nor in the group may read
    `path`: every folder above it searchable by others, and it readable."""
    path = os.path.realpath(path)
    if not os.stat(path).st_mode & stat.S_IROTH:
        return False
    while path != os.path.dirname(path):
        path = os.path.dirname(path)
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
    return True


def libraries_out_of_reach(path):
    """{name: file} of the shared libraries that the program at `path`
    loads from where another user cannot reach them: a build tree in a
    private home (mode 0700, as root's on Debian 12) whose program is linked
    to the FITS library beside it (-DCCDMORPH_SHARED_FITS_PROGRAM=ON, as
    Debian's package builds it). None for a program of another system or
    machine, which ldd cannot tell (those builds link it statically)."""
    if program.is_foreign(path) or not shutil.which("ldd"):
        return {}
    # A static program is "not a dynamic executable" (status 1), needing none.
    listing = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    return {m[1]: m[2] for m in re.finditer(r"^\s*(\S+) => (/\S+) \(", listing, re.M)
            if not reachable_by_others(m[2])}


def nobody_program():
    """(command, libraries, problem) of a copy of the program in a folder
    every user may reach: the folder its LD_LIBRARY_PATH names (None where it
    needs none), which holds the shared libraries it needs from where others
    cannot reach them; and why that copy still cannot start as another user
    here, or None."""
    global _nobody_copy
    if _nobody_copy is None:
        folder = tempfile.TemporaryDirectory()
        os.chmod(folder.name, 0o755)
        copy = os.path.join(folder.name, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, copy)
        os.chmod(copy, 0o755)
        carried = libraries_out_of_reach(PROGRAM)
        for name, library in carried.items():
            shutil.copy(library, os.path.join(folder.name, name))
            os.chmod(os.path.join(folder.name, name), 0o644)
        libraries = folder.name if carried else None
        env = dict(os.environ, LD_LIBRARY_PATH=libraries) if libraries else None
        # The usage text, status 1, if the copy starts as another user (a
        # program of this machine: wine would want a home of that user's).
        problem = None
        proc = None if program.is_foreign(copy) else subprocess.run(
            [copy], cwd=folder.name, capture_output=True, env=env,
            preexec_fn=as_nobody, timeout=20)
        if proc and proc.returncode != 1:
            problem = "the program copied out cannot start as user %d here (%d: %s)" % (
                NOBODY, proc.returncode, proc.stderr.decode(errors="replace").strip())
        _nobody_copy = folder, program.command(copy), libraries, problem
    return _nobody_copy[1:]


def pseudo_terminal(test):
    """(the terminal's side, the program's side) of a new pseudo-terminal;
    skips `test` where none can be had (a root without /dev/pts)."""
    try:
        import pty
        return pty.openpty()
    except (ImportError, OSError) as e:
        test.skipTest("no pseudo-terminal here: %s" % e)


def text(data):
    s = data.decode()
    return s.replace("\r\n", "\n") if WINDOWS else s


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.stdout = text(proc.stdout)
        self.stderr = text(proc.stderr)


class CliBase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_program(self, *args, stdin=b"", env=None, preexec=None):
        # A program run as another user runs from a copy that user can
        # reach: the build tree may be in a private home (mode 0700).
        command = COMMAND
        if preexec and os.geteuid() == 0:
            command, libraries, problem = nobody_program()
            if problem:
                # Where peers are required, a copy that cannot start is a
                # fault of the test's carrying, not a machine's lack.
                if REQUIRED:
                    self.fail(problem)
                self.skipTest(problem)
            if libraries:
                env = dict(os.environ if env is None else env, LD_LIBRARY_PATH=libraries)
        r = Run(subprocess.run([*command, *args], cwd=self.dir, input=stdin,
                               capture_output=True, env=env,
                               preexec_fn=preexec, timeout=20))
        # Whatever a test expects of it, a run ends with the status of the
        # message it ends with, and each message of the program's own names
        # the file it is about.
        self.assertEqual(r.status, status_said(r.stderr), (args, r.stderr))
        self.assertEqual(misnamed(r.stderr, args), [], args)
        return r

    def assert_converted(self, name, source="in.st4"):
        fits = self.read(name)
        self.assertEqual(len(fits), 12 * 2880)
        self.assertEqual(fits[2880:], self.read(source)[:31680])
        return fits

    def attributes(self, name):
        path = self.path(name)
        return {a: os.getxattr(path, a, follow_symlinks=False)
                for a in os.listxattr(path, follow_symlinks=False)}

    def assert_only_files(self, *names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def assert_no_temporaries(self):
        for top, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                self.assertFalse(name.startswith(".ccdmorph-"),
                                 os.path.join(top, name))

    def posix_only(self, reason):
        if WINDOWS:
            self.skipTest("POSIX only: " + reason)

    def need_strace(self):
        """Skips unless strace can trace the program itself here."""
        self.posix_only("strace")
        need(shutil.which("strace"), "strace (Debian: strace)")
        if not program.traced_as_itself(PROGRAM):
            self.skipTest("strace would see the emulator's calls")

    def traced(self, out, *strace_args):
        """The lines strace writes of a run that converts in.st4 into `out`,
        answered o."""
        log = self.path("strace.log")
        proc = subprocess.run(["strace", "-qq", "-o", log, *strace_args,
                               *COMMAND, "in.st4", out], cwd=self.dir,
                              input=b"o", capture_output=True, timeout=20,
                              env=UNDER_PTRACE)
        with open(log) as f:
            lines = f.readlines()
        os.unlink(log)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return lines

    def held_up(self, call, k):
        """in.st4 converting into out.fit, with the k-th call `call` held up
        for a second by strace: the process, started, its answer yet to be
        written."""
        return subprocess.Popen(
            ["strace", "-qq", "-o", os.devnull, "-e", "trace=" + call, "-e",
             "inject=%s:delay_enter=1000000:when=%d" % (call, k), *COMMAND,
             "in.st4", "out.fit"], cwd=self.dir, stdin=subprocess.PIPE,
            stderr=subprocess.PIPE, env=UNDER_PTRACE)


class CliTest(CliBase):
    def test_command_lines(self):
        report = "in.st4 converted to %s\n"
        # args, status, stdout, stderr, the file that must hold the result
        cases = [
            ([], 1, "", USAGE, None),
            (["in.st4", "a", "-v", "b"], 1, "", USAGE, None),
            (["-v"], 2, "", NO_INPUT, None),
            (["-v", "in.st4", "-v"], 2, "", NO_INPUT, None),
            (["missing.st4", "out.fit", "-V"], 3, "", CANNOT_OPEN, None),
            (["in.st4"], 0, "", "", "in.st4.FIT"),
            (["in.st4", "-v"], 0, report % "in.st4.FIT", "", "in.st4.FIT"),
            (["in.st4", "out.fit"], 0, "", "", "out.fit"),
            (["in.st4", "out.fit", "-v"], 0, report % "out.fit", "", "out.fit"),
            (["in.st4", "-v", "out.fit"], 4, "", BAD_OPTION, None),
            (["in.st4", "out.fit", "-V"], 4, "", BAD_OPTION, None),
            (["in.st4", "out.fit", "-vx"], 4, "", BAD_OPTION, None),
            (["in.st4", "out.fit", "-v "], 4, "", BAD_OPTION, None),
            # In second place only "-v" itself is the flag.
            (["in.st4", "-x"], 0, "", "", "-x"),
            (["in.st4", "-vx"], 0, "", "", "-vx"),
            # (Windows drops the blank at the end of a file name.)
            (["in.st4", "-v "], 0, "", "", "-v" if WINDOWS else "-v "),
            (["in.st4", "-v", "-v"], 0, report % "in.st4.FIT", "", "in.st4.FIT"),
        ]
        for args, status, stdout, stderr, result in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                self.write("in.st4", st4())
                r = self.run_program(*args)
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (status, stdout, stderr))
                if result:
                    self.assert_converted(result)
                    self.assert_only_files("in.st4", result)
                else:
                    self.assert_only_files("in.st4")

    def test_overwrite_dialogue(self):
        for answer, replaced in [(b"o\n", True), (b"O", True), (b"e\n", False),
                                 (b"x\n", False), (b"", False)]:
            with self.subTest(answer=answer):
                self.write("in.st4", st4())
                self.write("out.fit", b"old contents")
                r = self.run_program("in.st4", "out.fit", "-v", stdin=answer)
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stderr, QUESTION)
                if replaced:
                    self.assert_converted("out.fit")
                    self.assertEqual(r.stdout, "in.st4 converted to out.fit\n")
                else:
                    self.assertEqual(self.read("out.fit"), b"old contents")
                    self.assertEqual(r.stdout, "")
                self.assert_only_files("in.st4", "out.fit")

    def runs_on_one_input(self, count, stdin):
        """`count` runs one after another on the same standard input, as in a
        shell's `(ccdmorph ...; ccdmorph ...)` or a loop's `done < answers`,
        each asked about an old file of its own: whether each replaced it."""
        self.write("in.st4", st4())
        replaced = []
        for i in range(count):
            out = "out%d.fit" % i
            self.write(out, b"old contents")
            proc = subprocess.run([*COMMAND, "in.st4", out], cwd=self.dir, stdin=stdin,
                                  capture_output=True, timeout=20)
            self.assertEqual((proc.returncode, text(proc.stderr)), (0, QUESTION))
            replaced.append(self.read(out) != b"old contents")
        return replaced

    def test_each_run_takes_its_own_line(self):
        kinds = ["file"]
        # A Unix pipe, which wine cannot look into (PeekNamedPipe): the
        # Windows program is given a Windows pipe in windows_test.py.
        if not (WINDOWS and os.name != "nt"):
            kinds.append("pipe")
        for answers, replaced, rest in ANSWERS:
            for kind in kinds:
                with self.subTest(answers=answers, stdin=kind):
                    if kind == "pipe":
                        stdin, end = os.pipe()
                        os.write(end, answers)
                        os.close(end)
                    else:
                        self.write("answers", answers)
                        stdin = os.open(self.path("answers"), os.O_RDONLY)
                    try:
                        self.assertEqual(self.runs_on_one_input(len(replaced), stdin),
                                         replaced)
                        self.assertEqual(os.read(stdin, 100), rest)
                    finally:
                        os.close(stdin)

    def test_answer_from_a_pipe_kept_open(self):
        # The rest of the line is taken as far as it has been written: a
        # program that writes the answer and keeps the pipe open, with or
        # without the line's end, does not hold the run; nor does a look at
        # whether more is there that was interrupted (EINTR) before it found
        # nothing.
        self.write("in.st4", st4())
        interrupted = ["strace", "-qq", "-o", os.devnull, "-e", "trace=poll",
                       "-e", "inject=poll:error=EINTR:when=1"]
        for written, before in [(b"o", []), (b"oo", []), (b"o\n", []), (b"o", interrupted)]:
            with self.subTest(written=written, interrupted=bool(before)):
                if before:
                    self.need_strace()
                self.write("out.fit", b"old contents")
                proc = subprocess.Popen([*before, *COMMAND, "in.st4", "out.fit"], cwd=self.dir,
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=UNDER_PTRACE if before else None)
                proc.stdin.write(written)
                proc.stdin.flush()
                self.assertEqual(proc.wait(timeout=20), 0)
                proc.stdin.close()
                self.assertEqual(text(proc.stderr.read()), QUESTION)
                proc.stderr.close()
                self.assert_converted("out.fit")

    def test_interrupted_reads_of_the_answer_are_made_again(self):
        # Each read of standard input, and each look at whether more of the
        # line is there, interrupted in turn (EINTR): the run takes the same
        # answer and the same line, and leaves the next line where it was.
        self.need_strace()
        self.write("in.st4", st4())
        self.write("answers", b"oops\nnext\n")

        def run(*strace_args):
            self.write("out.fit", b"old contents")
            log = self.path("strace.log")
            with open(self.path("answers"), "rb") as answers:
                proc = subprocess.run(
                    ["strace", "-qq", "-y", "-o", log, *strace_args, *COMMAND,
                     "in.st4", "out.fit"], cwd=self.dir, stdin=answers,
                    capture_output=True, timeout=20, env=UNDER_PTRACE)
                offset = os.lseek(answers.fileno(), 0, os.SEEK_CUR)
            with open(log) as f:
                lines = f.readlines()
            os.unlink(log)
            self.assertEqual((proc.returncode, text(proc.stderr)), (0, QUESTION))
            self.assert_converted("out.fit")
            self.assertEqual(offset, len(b"oops\n"))
            return lines

        calls = {"read": [], "poll": []}
        for line in run("-e", "trace=read,poll"):
            name = re.match(r"(\w+)\(", line)[1]
            calls[name].append(re.match(r"\w+\(\[?\{?(fd=)?0<", line) is not None)
        for name, on_input in calls.items():
            answer_calls = [k + 1 for k, is_input in enumerate(on_input) if is_input]
            self.assertTrue(answer_calls, (name, on_input))
            for k in answer_calls:
                with self.subTest(call=name, k=k):
                    lines = run("-e", "trace=" + name,
                                "-e", "inject=%s:error=EINTR:when=%d" % (name, k))
                    self.assertTrue(any("(INJECTED)" in line for line in lines))

    def test_answer_that_cannot_be_read_ends_the_question(self):
        # A read of standard input that fails for good is no answer: the old
        # file is kept, status 0, at once (a read made again would fail again,
        # for ever). Only an interrupted read is made again (above).
        self.posix_only("a closed descriptor and a terminal's other side")
        self.write("in.st4", st4())

        def asked(stdin, strace_args=()):
            self.write("out.fit", b"old contents")
            command = ["sh", "-c", 'exec "$0" "$@" 0<&-', *COMMAND] if stdin is None else COMMAND
            log = self.path("strace.log")
            if strace_args:
                command = ["strace", "-qq", "-o", log, *strace_args, *command]
            # In a group of its own, so that a run that hangs is ended with
            # strace and all, not left to go on reading once strace is gone.
            proc = subprocess.Popen([*command, "in.st4", "out.fit"], cwd=self.dir,
                                    stdin=stdin, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, env=UNDER_PTRACE,
                                    start_new_session=True)
            try:
                stderr = proc.communicate(timeout=10)[1]
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                self.fail("the run went on asking")
            self.assertEqual((proc.returncode, text(stderr)), (0, QUESTION))
            if strace_args:
                with open(log) as f:
                    self.assertIn("(INJECTED)", f.read())
                os.unlink(log)
            self.assert_no_temporaries()
            return self.read("out.fit") != b"old contents"

        # Closed (EBADF): each file the run opens takes descriptor 0 in turn,
        # the old output among them, whose contents begin with "o": an answer
        # read from it would replace it. So does the input, and one followed
        # by answers would answer the question if it were still open then.
        # A terminal's side whose other side is closed (EIO), as a terminal
        # window closed under a waiting program.
        with self.subTest(stdin="closed"):
            self.assertFalse(asked(None))
        with self.subTest(stdin="closed", input="followed by answers"):
            self.write("in.st4", st4() + b"o" * 16384 + b"\n")
            self.assertFalse(asked(None))
            self.write("in.st4", st4())
        with self.subTest(stdin="terminal hung up"):
            terminal, line = pseudo_terminal(self)
            os.close(line)
            try:
                self.assertFalse(asked(terminal))
            finally:
                os.close(terminal)

        # Each read of the answer's line failing from then on, by strace: the
        # first is no answer; a later one ends the line, the answer taken.
        self.need_strace()
        self.write("answers", b"oops\nnext\n")
        log = self.path("strace.log")
        with open(self.path("answers"), "rb") as answers:
            subprocess.run(["strace", "-qq", "-y", "-o", log, "-e", "trace=read", *COMMAND,
                            "in.st4", "out.fit"], cwd=self.dir, stdin=answers,
                           capture_output=True, timeout=20, env=UNDER_PTRACE)
        with open(log) as f:
            reads = [k + 1 for k, line in enumerate(f) if line.startswith("read(0<")]
        os.unlink(log)
        self.assertEqual(len(reads), len(b"oops\n"), reads)
        for error in ["EIO", "EBADF"]:
            for k in [reads[0], reads[1], reads[-1]]:
                with self.subTest(error=error, read=k), \
                        open(self.path("answers"), "rb") as answers:
                    replaced = asked(answers, ["-e", "trace=read", "-e",
                                               "inject=read:error=%s:when=%d+" % (error, k)])
                    self.assertEqual(replaced, k != reads[0])

    def test_typed_line_is_taken_whole_at_a_terminal(self):
        # At a terminal a line arrives when Enter is pressed, whole: a run
        # that took less would leave the rest to the shell, which would run
        # "ops" after the answer "oops".
        self.posix_only("a pseudo-terminal")
        self.write("in.st4", st4())
        for typed, replaced in [(b"oops\n", True), (b"exit\n", False), (b"o\n", True)]:
            with self.subTest(typed=typed):
                self.write("out.fit", b"old contents")
                terminal, line = pseudo_terminal(self)
                try:
                    proc = subprocess.Popen([*COMMAND, "in.st4", "out.fit"], cwd=self.dir,
                                            stdin=line, stderr=subprocess.PIPE)
                    self.assertEqual(text(proc.stderr.readline()), QUESTION)
                    os.write(terminal, typed)
                    self.assertEqual(proc.wait(timeout=20), 0)
                    self.assertEqual(proc.stderr.read(), b"")
                    proc.stderr.close()
                    self.assertEqual(self.read("out.fit") != b"old contents", replaced)
                    # Nothing is left for the next program to read.
                    os.set_blocking(line, False)
                    with self.assertRaises(BlockingIOError):
                        os.read(line, 100)
                finally:
                    os.close(terminal)
                    os.close(line)

    def test_long_names(self):
        deep = os.path.join("d" * 200, "e" * 200)
        os.makedirs(self.path(deep))
        name = os.path.join(deep, "f" * 200 + ".st4")
        self.write(name, st4())
        r = self.run_program(name, "-v")
        self.assertEqual((r.status, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "%s converted to %s.FIT\n" % (name, name))
        self.assert_converted(name + ".FIT", name)

    def test_input_too_short_touches_nothing(self):
        for size in [0, 100, 31679]:
            with self.subTest(size=size):
                self.write("in.st4", PIXELS[:size])
                self.write("out.fit", b"old contents")
                r = self.run_program("in.st4", "out.fit", "-v", stdin=b"o\n")
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (5, "", about("in.st4", TOO_SHORT)))
                self.assertEqual(self.read("out.fit"), b"old contents")
                r = self.run_program("in.st4")
                self.assertEqual((r.status, r.stderr), (5, about("in.st4", TOO_SHORT)))
                self.assert_only_files("in.st4", "out.fit")

    def test_directory_as_input(self):
        os.mkdir(self.path("dir.st4"))
        r = self.run_program("dir.st4", "-v")
        self.assertEqual((r.status, r.stdout, r.stderr), (3, "", CANNOT_OPEN))
        self.assert_only_files("dir.st4")

    def test_report_that_cannot_be_written(self):
        # A full disk takes the report into its buffer and refuses it at the
        # flush; a terminal whose other side is gone (a closed window) takes
        # it line by line, and refuses the line.
        self.write("in.st4", st4())
        with self.subTest(stdout="/dev/full"), open("/dev/full", "wb") as full:
            proc = subprocess.run([*COMMAND, "in.st4", "out.fit", "-v"],
                                  cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, timeout=20)
            self.assertEqual((proc.returncode, text(proc.stderr)),
                             (8, CANNOT_REPORT))
            self.assert_converted("out.fit")
            self.assert_only_files("in.st4", "out.fit")
        if WINDOWS:
            return
        os.unlink(self.path("out.fit"))
        with self.subTest(stdout="terminal hung up"):
            terminal, line = pseudo_terminal(self)
            os.close(terminal)
            try:
                proc = subprocess.run([*COMMAND, "in.st4", "out.fit", "-v"],
                                      cwd=self.dir, stdout=line,
                                      stderr=subprocess.PIPE, timeout=20)
            finally:
                os.close(line)
            self.assertEqual((proc.returncode, text(proc.stderr)),
                             (8, CANNOT_REPORT))
            self.assert_converted("out.fit")

    def test_neither_file_can_take_the_name_back(self):
        # Where a rename will not replace a file (FAT and exFAT through FUSE;
        # strace makes it so here: no exchange, no rename over a file), the
        # old file is set aside before the new one takes its name. Another
        # program's file put under the name just then (while the folder's
        # flush that follows the setting aside is held back) keeps it:
        # neither the old file nor the new one can have the name, both stay
        # beside it, whole, and the message says where each is.
        self.need_strace()
        self.write("in.st4", st4())
        self.write("out.fit", b"old contents")
        log = self.path("strace.log")
        answer, answering = os.pipe()
        os.write(answering, b"o\n")
        os.close(answering)
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", log, "-e", "trace=renameat,renameat2,fsync",
             "-e", "inject=renameat2:error=EINVAL:when=1",
             "-e", "inject=renameat:error=EEXIST:when=1+",
             "-e", "inject=fsync:delay_exit=2s:when=2", *COMMAND, "in.st4", "out.fit"],
            cwd=self.dir, stdin=answer, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=UNDER_PTRACE)
        os.close(answer)
        try:
            # The name free once the old file is set aside (or the run over).
            put = False
            deadline = time.monotonic() + 20
            while proc.poll() is None and time.monotonic() < deadline:
                if not os.path.lexists(self.path("out.fit")):
                    self.write("out.fit", b"another program's")
                    put = True
                    break
                time.sleep(0.002)
            stderr = text(proc.communicate(timeout=60)[1])
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        if "renameat(" not in calls:
            self.skipTest("this processor's C library renames by renameat2 alone")
        if "renameat2(" not in calls:
            # Every rename is a renameat then (the portable forms), and
            # strace fails each: those to a free name too, which a file
            # system that will not rename over a file does not refuse.
            self.skipTest("this build renames by renameat alone: no rename over a file can"
                          " be failed apart from those to a free name")
        self.assertTrue(put, calls)
        old, new = kept(stderr)
        self.assertEqual(proc.returncode, 7, stderr)
        self.assertEqual(without_kept(stderr), QUESTION + about("out.fit", CANNOT_WRITE))
        self.assertTrue(old and new, stderr)
        self.assertRegex(os.path.basename(old), r"^out\.fit\.ccdmorph-old-\w{6}$")
        self.assertRegex(os.path.basename(new), r"^\.ccdmorph-new-\w{6}$")
        self.assertEqual(self.read("out.fit"), b"another program's")
        self.assertEqual(self.read(os.path.basename(old)), b"old contents")
        self.assert_converted(os.path.basename(new))
        self.assert_only_files("in.st4", "out.fit", os.path.basename(old),
                               os.path.basename(new))

    def test_output_naming_the_input_is_refused(self):
        os.mkdir(self.path("sub"))
        self.write("in.st4", st4())
        os.link(self.path("in.st4"), self.path("hard.st4"))
        os.symlink("in.st4", self.path("soft.st4"))
        for out in ["in.st4", "./in.st4", "sub/../in.st4", "hard.st4",
                    "soft.st4", os.path.abspath(self.path("in.st4"))]:
            with self.subTest(out=out):
                r = self.run_program("in.st4", out, "-v", stdin=b"o\n")
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (6, "", about(out, IS_INPUT)))
                self.assertEqual(self.read("in.st4"), st4())
        self.assert_only_files("in.st4", "hard.st4", "soft.st4", "sub")

    def test_frames_are_never_replaced(self):
        # An existing output of an ST-4 frame's length (the pixels, the
        # byte, a trailer line of up to 192 characters and its line feed:
        # 31681 to 31874 bytes) is a frame, whatever its name and bytes,
        # and is refused before the question. Any other length is asked
        # about and replaced on o, as before.
        self.write("in.st4", st4())
        self.run_program("in.st4", "earlier.fit")
        earlier = self.read("earlier.fit")
        trailer = b"\x99" + b"t" * 80 + b"150 10 1 2.5"
        # what, the output's name, what it holds, whether it is a frame
        cases = [
            ("a frame named .fits", "b.fits", st4(pixels=PIXELS[::-1]), True),
            ("a damaged trailer", "out.fit", PIXELS + b"\x99" + bytes(range(256))[:150], True),
            ("the pixels and the byte", "out.fit", PIXELS + b"\0", True),
            ("the longest trailer", "out.fit", PIXELS + b"\x99" + b"t" * 192 + b"\n", True),
            ("through a link", "link.fit", st4(b"1 2 3 4"), True),
            ("11 FITS blocks", "out.fit", PIXELS, False),
            ("one byte past the longest", "out.fit", PIXELS + trailer + b"t" * 101 + b"\n", False),
            ("an earlier run's output", "out.fit", earlier, False),
            ("a 40 KB photo named .st4", "x.st4", trailer * 441, False),
            ("an empty file", "out.fit", b"", False),
        ]
        for what, out, old, frame in cases:
            with self.subTest(what, size=len(old)):
                for name in os.listdir(self.dir):
                    if name != "in.st4":
                        os.unlink(self.path(name))
                if out == "link.fit":
                    self.write("frame.st4", old)
                    os.symlink("frame.st4", self.path("link.fit"))
                else:
                    self.write(out, old)
                r = self.run_program("in.st4", out, "-v", stdin=b"o\n")
                if frame:
                    self.assertEqual((r.status, r.stdout, r.stderr),
                                     (6, "", about(out, IS_FRAME)))
                    self.assertEqual(self.read(out), old)
                else:
                    self.assertEqual((r.status, r.stderr), (0, QUESTION))
                    self.assert_converted(out)
                self.assertEqual(self.read("in.st4"), st4())
                self.assert_no_temporaries()

    def test_frames_given_as_star_st4(self):
        # What a user types who expects every frame converted: sh expands
        # the pattern, the second frame becomes the output, and the answer
        # o must not replace it.
        a, b = st4(), st4(pixels=PIXELS[::-1])
        self.write("a.st4", a)
        self.write("b.st4", b)
        line = "printf 'o\\n' | %s *.st4" % " ".join(shlex.quote(word) for word in COMMAND)
        proc = subprocess.run(["sh", "-c", line], cwd=self.dir, capture_output=True,
                              timeout=20)
        self.assertEqual((proc.returncode, text(proc.stderr)), (6, about("b.st4", IS_FRAME)))
        self.assertEqual((self.read("a.st4"), self.read("b.st4")), (a, b))
        self.assert_only_files("a.st4", "b.st4")

    def test_output_that_cannot_be_written(self):
        self.write("in.st4", st4())
        r = self.run_program("in.st4", "nodir/out.fit", "-v")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (7, "", about("nodir/out.fit", CANNOT_WRITE)))
        # A full device exists, so the question comes first.
        full = own_device(self, "full")
        r = self.run_program("in.st4", full, "-v", stdin=b"o\n")
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (7, "", QUESTION + about(full, CANNOT_WRITE)))
        self.assert_only_files("in.st4")

    def test_messages_name_their_file(self):
        # In a batch's log, whose lines may interleave, each message of the
        # program's own says which file it is about, named as the command
        # line names it: the input for a frame that cannot be read or lacks
        # its values, the output for one that cannot be written or would
        # replace the input, the default name too.
        accented = "Saturne \u00e9t\u00e9 1.st4"  # a blank and accents
        # files to make (None: a folder), the arguments, the status, and
        # the file the message names
        cases = [
            ({accented: PIXELS[:100]}, [accented, "out.fit"], 5, accented, TOO_SHORT),
            ({"-m.st4": b""}, ["./-m.st4", "-v"], 5, "./-m.st4", TOO_SHORT),
            ({"dark.st4": PIXELS}, ["dark.st4", "-v"], 0, "dark.st4", TRAILER_MISSING),
            ({"in.st4": st4()}, ["in.st4", "./in.st4"], 6, "./in.st4", IS_INPUT),
            ({"in.st4": st4(), "in.st4.FIT": None}, ["in.st4", "-v"], 7, "in.st4.FIT",
             CANNOT_WRITE),
            ({"in.st4": st4()}, ["in.st4", "-x/out.fit", "-v"], 7, "-x/out.fit",
             CANNOT_WRITE),
        ]
        for files, args, status, named, message in cases:
            with self.subTest(args=args):
                for name in os.listdir(self.dir):
                    subprocess.run(["rm", "-rf", self.path(name)], check=True)
                for name, data in files.items():
                    if data is None:
                        os.mkdir(self.path(name))
                    else:
                        self.write(name, data)
                r = self.run_program(*args, stdin=b"o\n")
                self.assertEqual((r.status, r.stderr), (status, about(named, message)))

    def test_output_without_permission(self):
        self.posix_only("modes and users; windows_test checks the read-only "
                        "attribute")
        # Root may write anywhere, so as root the program runs as nobody.
        def unprivileged():
            if os.geteuid() == 0:
                as_nobody()
        os.chmod(self.dir, 0o755)

        def run(*args, stdin=b""):
            return self.run_program(*args, stdin=stdin, preexec=unprivileged)
        self.write("in.st4", st4())
        os.mkdir(self.path("ro"))
        self.write("ro/out.fit", b"old contents")
        os.chmod(self.path("ro/out.fit"), 0o444)
        os.chmod(self.path("ro"), 0o777)
        r = run("in.st4", "ro/out.fit", stdin=b"o\n")
        self.assertEqual((r.status, r.stderr),
                         (7, QUESTION + about("ro/out.fit", CANNOT_WRITE)))
        self.assertEqual(self.read("ro/out.fit"), b"old contents")
        os.chmod(self.path("ro"), 0o555)
        r = run("in.st4", "ro/new.fit")
        os.chmod(self.path("ro"), 0o755)
        self.assertEqual((r.status, r.stderr), (7, about("ro/new.fit", CANNOT_WRITE)))
        self.assertEqual(sorted(os.listdir(self.path("ro"))), ["out.fit"])

    def test_failed_write_keeps_the_old_file(self):
        # A file size limit makes the write fail half way, as a full disk
        # would; SIGXFSZ ignored turns it into an error the program sees.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        self.write("in.st4", st4())
        self.write("out.fit", b"old contents")
        r = self.run_program("in.st4", "out.fit", "-v", stdin=b"o\n",
                             preexec=limit)
        self.assertEqual((r.status, r.stdout, r.stderr),
                         (7, "", QUESTION + about("out.fit", CANNOT_WRITE)))
        self.assertEqual(self.read("out.fit"), b"old contents")
        r = self.run_program("in.st4", "new.fit", preexec=limit)
        self.assertEqual((r.status, r.stderr), (7, about("new.fit", CANNOT_WRITE)))
        self.assert_only_files("in.st4", "out.fit")

    def test_a_file_size_limit_of_exactly_the_files_size(self):
        self.posix_only("RLIMIT_FSIZE")
        # The kernel refuses a write beyond the limit, not one that ends at
        # it: a limit of exactly the new file's size converts, whichever way
        # the file is written; one byte less is refused before anything is
        # written. SIGXFSZ at its default, as after ulimit -f: a write beyond
        # the limit would end the run.
        size = 12 * 2880
        self.write("in.st4", st4())

        def limit(n):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))

        def new():
            return "new.fit", []

        def replaced():
            self.write("out.fit", b"old contents")
            return "out.fit", []

        def in_place():
            self.write("out.fit", b"old contents" * 4000)  # longer: cut after the write
            os.link(self.path("out.fit"), self.path("twin.fit"))
            return "out.fit", ["twin.fit"]

        for setup in [new, replaced, in_place]:
            for n, status in [(size, 0), (size - 1, 7)]:
                with self.subTest(setup.__name__, limit=n):
                    for name in os.listdir(self.dir):
                        if name != "in.st4":
                            os.unlink(self.path(name))
                    out, twins = setup()
                    before = {name: self.read(name) for name in os.listdir(self.dir)}
                    asked = QUESTION if out in before else ""
                    r = self.run_program("in.st4", out, stdin=b"o\n", preexec=limit(n))
                    if status == 0:
                        self.assertEqual((r.status, r.stderr), (0, asked))
                        for name in [out, *twins]:
                            self.assert_converted(name)
                    else:
                        self.assertEqual((r.status, r.stderr), (7, asked + about(out, CANNOT_WRITE)))
                        self.assertEqual({name: self.read(name)
                                          for name in os.listdir(self.dir)}, before)
                    self.assert_no_temporaries()

    def test_modes_and_special_targets(self):
        self.write("in.st4", st4())
        for umask, mode in [(0o022, 0o644), (0o077, 0o600), (0, 0o666)]:
            with self.subTest(umask=umask):
                self.posix_only("the umask")
                name = "new%o.fit" % umask
                self.run_program("in.st4", name,
                                 preexec=lambda u=umask: os.umask(u))
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode),
                                 mode)
        # A replaced file keeps its mode; a symbolic link keeps pointing at it.
        self.write("old.fit", b"old contents")
        os.chmod(self.path("old.fit"), 0o640)
        os.symlink("old.fit", self.path("link.fit"))
        r = self.run_program("in.st4", "link.fit", stdin=b"o")
        self.assertEqual(r.status, 0)
        self.assertTrue(os.path.islink(self.path("link.fit")))
        self.assert_converted("old.fit")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("old.fit")).st_mode),
                         0o640)
        # A device is written in place, never replaced; a limit on the size
        # of files (ulimit -f 16) stops no device.
        null = own_device(self, "null")
        r = self.run_program("in.st4", null, "-v", stdin=b"o")
        self.assertEqual((r.status, r.stderr), (0, QUESTION))
        self.assertTrue(stat.S_ISCHR(os.stat(null).st_mode))
        with self.subTest("ulimit -f 16"):
            self.posix_only("a limit on the size of files")

            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024, resource.RLIM_INFINITY))
            r = self.run_program("in.st4", null, stdin=b"o\n", preexec=limit)
            self.assertEqual((r.status, r.stderr), (0, QUESTION))

    def test_fifo_is_written_in_place(self):
        self.write("in.st4", st4())
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([*COMMAND, "in.st4", "out.fifo"], cwd=self.dir,
                                stdin=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.stdin.write(b"o\n")
        proc.stdin.close()

        def hung(*_):
            raise TimeoutError("the program never opened the FIFO")
        signal.signal(signal.SIGALRM, hung)
        signal.alarm(20)
        try:
            with open(fifo, "rb") as f:
                data = f.read()
        finally:
            signal.alarm(0)
        self.assertEqual(proc.wait(timeout=20), 0)
        self.assertEqual(len(data), 34560)
        self.assertEqual(data[2880:], PIXELS)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_trailer_values_missing(self):
        for name, data in [("exact", PIXELS), ("no numbers", st4(b"")),
                           ("bad word", st4(b"150 ten 1 2.5"))]:
            with self.subTest(name):
                self.write("in.st4", data)
                if os.path.exists(self.path("out.fit")):
                    os.unlink(self.path("out.fit"))
                r = self.run_program("in.st4", "out.fit", "-v")
                self.assertEqual(r.status, 0)
                self.assertEqual(r.stderr, about("in.st4", TRAILER_MISSING))
                self.assertEqual(r.stdout, "in.st4 converted to out.fit\n")
                fits = self.assert_converted("out.fit")
                if name == "bad word":
                    self.assertEqual(card(fits, 9)[9:44].strip(), "1.50")
                    self.assertEqual(card(fits, 10)[9:44].strip(), "")
                    self.assertEqual(card(fits, 11)[9:44].strip(), "645.16")
                else:
                    for n in range(9, 13):
                        self.assertEqual(card(fits, n)[9:44], " " * 35)

    def test_numbers_too_small_for_a_double(self):
        self.write("in.st4", st4(b"150 0e-400 1e-330 -1e-400"))
        r = self.run_program("in.st4", "out.fit")
        self.assertEqual((r.status, r.stderr), (0, ""))
        fits = self.read("out.fit")
        self.assertEqual([card(fits, n)[9:44] for n in range(10, 13)],
                         ["%35s" % "0.00", "%35s" % "0.00", "%35s" % "-0.00"])

    def test_values_too_wide_for_fixed_notation(self):
        self.write("in.st4", st4(b"150 1E+40 1 2.5"))
        r = self.run_program("in.st4", "out.fit")
        self.assertEqual((r.status, r.stderr), (0, ""))
        self.assertEqual(card(self.read("out.fit"), 10),
                         "FOCAL   =%35s / %-33s" % ("2.54E+41",
                                                   "FOCAL LENGTH IN MM"))

    def test_header_cards_and_units(self):
        self.write("in.st4", st4(b"150 10 1 2.5"))
        self.run_program("in.st4", "out.fit")
        fits = self.read("out.fit")
        self.assertEqual(card(fits, 9), "EXPTIME =%35s / %-33s"
                         % ("  1.50", "EXPOSURE TIME IN SECONDS"))
        self.assertEqual(card(fits, 10)[9:44].lstrip(), "254.00")
        self.assertEqual(card(fits, 11)[9:44].lstrip(), "645.16")
        self.assertEqual(card(fits, 12)[9:44].lstrip(), "2.50")
        self.assertEqual(card(fits, 13), "END" + " " * 77)
        self.assertEqual(fits[14 * 80:2880], b" " * (22 * 80))

    def test_conversion_time_in_local_time(self):
        self.write("in.st4", st4())
        pattern = re.compile(r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                             r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                             r"\d\d \d\d:\d\d:\d\d \d{4}$")
        saved = os.environ.get("TZ")
        try:
            # The Windows C runtime reads only the form "IST-5:30".
            for tz in ["UTC0", "IST-5:30" if WINDOWS else "<+0530>-5:30"]:
                with self.subTest(tz=tz):
                    env = dict(os.environ, TZ=tz, LC_ALL="C")
                    os.environ["TZ"] = tz
                    time.tzset()
                    before = time.time()
                    self.run_program("in.st4", "out.fit", stdin=b"o", env=env)
                    after = time.time()
                    text = card(self.read("out.fit"), 8)[9:44].lstrip()
                    self.assertRegex(text, pattern)
                    stamp = time.mktime(time.strptime(text))
                    self.assertLessEqual(int(before) - 1, stamp)
                    self.assertLessEqual(stamp, after + 1)
        finally:
            if saved is None:
                os.environ.pop("TZ", None)
            else:
                os.environ["TZ"] = saved
            time.tzset()

    def test_two_conversions_differ_at_most_in_card_9(self):
        self.write("in.st4", st4())
        self.run_program("in.st4", "a.fit")
        time.sleep(1.1)
        self.run_program("in.st4", "b.fit")
        a, b = self.read("a.fit"), self.read("b.fit")
        self.assertNotEqual(a[640:720], b[640:720])
        self.assertEqual(a[:640] + a[720:], b[:640] + b[720:])


class ReplacementTest(CliBase):
    """Which file a replacement reaches, and whose file it is afterwards."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.write("in.st4", st4())

    def need_root(self):
        self.posix_only("a second user")
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as two users")

    def test_replacement_keeps_mode_owner_and_group(self):
        self.need_root()
        # Root converting another user's file leaves it theirs.
        self.write("theirs.fit", b"old contents")
        os.chown(self.path("theirs.fit"), NOBODY, NOBODY)
        os.chmod(self.path("theirs.fit"), 0o4640)
        inode = os.stat(self.path("theirs.fit")).st_ino
        r = self.run_program("in.st4", "theirs.fit", stdin=b"o")
        self.assertEqual((r.status, r.stderr), (0, QUESTION))
        self.assert_converted("theirs.fit")
        st = os.stat(self.path("theirs.fit"))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                         (NOBODY, NOBODY, 0o4640))
        # Renamed into place, not rewritten: a crash could not have left it
        # half written.
        self.assertNotEqual(st.st_ino, inode)
        self.assert_no_temporaries()

    def test_rewritten_in_place_where_a_rename_cannot_keep_it(self):
        self.need_root()

        def hard_links():
            self.write("a.fit", b"old" * 20000)  # longer than the new file
            os.link(self.path("a.fit"), self.path("b.fit"))
            return "a.fit", None

        def directory_not_writable():
            os.mkdir(self.path("ro"))
            self.write("ro/out.fit", b"old contents")
            os.chown(self.path("ro/out.fit"), NOBODY, NOBODY)
            return "ro/out.fit", as_nobody

        def owner_cannot_be_kept():
            os.chmod(self.dir, 0o777)
            self.write("out.fit", b"old contents")
            os.chmod(self.path("out.fit"), 0o666)  # root's, writable by all
            return "out.fit", as_nobody

        def link_into_directory_not_writable():
            os.mkdir(self.path("ro"))
            self.write("ro/real.fit", b"old contents")
            os.chown(self.path("ro/real.fit"), NOBODY, NOBODY)
            os.mkdir(self.path("rw"))
            os.chown(self.path("rw"), NOBODY, NOBODY)
            os.symlink("../ro/real.fit", self.path("rw/out.fit"))
            return "rw/out.fit", as_nobody

        for setup in [hard_links, directory_not_writable, owner_cannot_be_kept,
                      link_into_directory_not_writable]:
            with self.subTest(setup.__name__):
                for name in os.listdir(self.dir):
                    if name != "in.st4":
                        subprocess.run(["rm", "-rf", self.path(name)], check=True)
                out, user = setup()
                before = os.stat(self.path(out))
                r = self.run_program("in.st4", out, stdin=b"o", preexec=user)
                self.assertEqual((r.status, r.stderr), (0, QUESTION))
                self.assert_converted(out)
                after = os.stat(self.path(out))
                self.assertEqual((after.st_ino, after.st_uid, after.st_gid,
                                  after.st_mode),
                                 (before.st_ino, before.st_uid, before.st_gid,
                                  before.st_mode))
                if setup is hard_links:
                    self.assert_converted("b.fit")
                self.assert_no_temporaries()

    def test_replaced_in_a_folder_with_a_long_path(self):
        self.posix_only("where an open file lives, as /proc/self/fd says")
        # The output's folder has an absolute path longer than a first guess
        # of a buffer for it (over 600 bytes): the file is replaced by a
        # rename as anywhere, named directly and through a link from a short
        # folder, and is told from the input by that path.
        deep = os.path.join("d" * 200, "e" * 200, "f" * 200)
        os.makedirs(self.path(deep))
        os.symlink(os.path.abspath(self.path(os.path.join(deep, "real.fit"))),
                   self.path("link.fit"))
        for out, target in [(os.path.join(deep, "out.fit"), os.path.join(deep, "out.fit")),
                            ("link.fit", os.path.join(deep, "real.fit"))]:
            with self.subTest(out=out[:20]):
                self.write(target, b"old contents")
                inode = os.stat(self.path(target)).st_ino
                r = self.run_program("in.st4", out, stdin=b"o")
                self.assertEqual((r.status, r.stderr), (0, QUESTION))
                self.assert_converted(target)
                self.assertNotEqual(os.stat(self.path(target)).st_ino, inode)
        self.assertTrue(os.path.islink(self.path("link.fit")))
        self.assertEqual(sorted(os.listdir(self.path(deep))), ["out.fit", "real.fit"])

    def test_dangling_link_creates_the_file_it_names(self):
        self.posix_only("Windows refuses a link that leads nowhere "
                        "(windows_test)")
        os.mkdir(self.path("sub"))
        os.symlink("sub/target.fit", self.path("dl"))
        os.symlink("dl", self.path("dl2"))
        os.symlink("nodir/target.fit", self.path("nowhere"))
        for out, target in [("dl", "sub/target.fit"), ("dl2", "sub/target.fit"),
                            ("nowhere", None)]:
            with self.subTest(out=out):
                if os.path.exists(self.path("sub/target.fit")):
                    os.unlink(self.path("sub/target.fit"))
                r = self.run_program("in.st4", out, "-v", stdin=b"o")
                self.assertTrue(os.path.islink(self.path(out)))
                if target:
                    self.assertEqual((r.status, r.stderr), (0, ""))
                    self.assert_converted(target)
                    self.assertEqual(os.listdir(self.path("sub")), ["target.fit"])
                else:
                    self.assertEqual((r.status, r.stderr), (7, about(out, CANNOT_WRITE)))
                self.assert_no_temporaries()

    def test_the_file_the_open_reached_is_replaced(self):
        self.need_root()
        # The link's directory may not be written, the target's may: the
        # temporary file must go where the target lives.
        os.mkdir(self.path("other"))
        os.chown(self.path("other"), NOBODY, NOBODY)
        self.write("other/real.fit", b"old contents")
        os.chown(self.path("other/real.fit"), NOBODY, NOBODY)
        os.symlink("other/real.fit", self.path("out.fit"))
        inode = os.stat(self.path("other/real.fit")).st_ino
        r = self.run_program("in.st4", "out.fit", stdin=b"o", preexec=as_nobody)
        self.assertEqual((r.status, r.stderr), (0, QUESTION))
        self.assertTrue(os.path.islink(self.path("out.fit")))
        self.assert_converted("other/real.fit")
        self.assertNotEqual(os.stat(self.path("other/real.fit")).st_ino, inode)
        self.assert_no_temporaries()

    def test_output_changed_while_asking_is_not_replaced(self):
        def swap_link():
            os.symlink("b.fit", self.path("new-link"))
            os.rename(self.path("new-link"), self.path("out.fit"))

        def swap_file():
            self.write("c.fit", b"other file")
            os.rename(self.path("c.fit"), self.path("a.fit"))

        for swap, expected in [(swap_link, b"contents of a"),
                               (swap_file, b"other file")]:
            with self.subTest(swap.__name__):
                self.write("a.fit", b"contents of a")
                self.write("b.fit", b"contents of b")
                if os.path.lexists(self.path("out.fit")):
                    os.unlink(self.path("out.fit"))
                os.symlink("a.fit", self.path("out.fit"))
                proc = subprocess.Popen([*COMMAND, "in.st4", "out.fit"],
                                        cwd=self.dir, stdin=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                self.assertEqual(text(proc.stderr.readline()), QUESTION)
                swap()
                proc.stdin.write(b"o")
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=20), 7)
                self.assertEqual(text(proc.stderr.read()), about("out.fit", CANNOT_WRITE))
                proc.stderr.close()
                self.assertEqual(self.read("a.fit"), expected)
                self.assertEqual(self.read("b.fit"), b"contents of b")
                self.assert_no_temporaries()

    def test_what_cannot_be_known_is_refused_unasked(self):
        self.need_root()
        os.symlink("loop.fit", self.path("loop.fit"))
        os.mkdir(self.path("locked"), 0o700)
        self.write("locked/out.fit", b"old contents")
        for out, user in [("loop.fit", None), ("locked/out.fit", as_nobody)]:
            with self.subTest(out=out):
                r = self.run_program("in.st4", out, "-v", stdin=b"o",
                                     preexec=user)
                self.assertEqual((r.status, r.stdout, r.stderr),
                                 (7, "", about(out, CANNOT_WRITE)))
        self.assertEqual(self.read("locked/out.fit"), b"old contents")
        self.assert_no_temporaries()

    def test_protected_link_is_not_followed(self):
        self.need_root()
        try:
            with open("/proc/sys/fs/protected_symlinks") as f:
                protected = f.read().strip() == "1"
        except OSError:
            protected = False
        if not protected:
            self.skipTest("fs.protected_symlinks is off on this machine")
        # Another user's link in a sticky, world-writable directory, as in
        # /tmp: root's plain open for writing would refuse to follow it.
        os.mkdir(self.path("tmp"))
        os.chmod(self.path("tmp"), 0o1777)
        self.write("victim.fit", b"root's file")
        for name, target in [("tmp/out.fit", "../victim.fit"),
                             ("tmp/new.fit", "../created.fit")]:
            with self.subTest(name):
                os.symlink(target, self.path(name))
                os.lchown(self.path(name), NOBODY, NOBODY)
                r = self.run_program("in.st4", name, stdin=b"o")
                self.assertEqual((r.status, r.stderr), (7, about(name, CANNOT_WRITE)))
        self.assertEqual(self.read("victim.fit"), b"root's file")
        self.assertFalse(os.path.exists(self.path("created.fit")))
        self.assert_no_temporaries()


    def test_protected_files_as_the_kernel_protects_them(self):
        self.need_root()
        # Linux refuses a creating open of another user's regular file or
        # FIFO in a sticky directory that others may write (fs.protected_*);
        # ccdmorph opens without creating, and must refuse where the kernel
        # refuses a plain open for writing ("wb"), whatever the setting.
        def kernel_refuses(path):
            flags = os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK
            try:
                os.close(os.open(path, flags))
            except OSError as e:
                return e.errno == errno.EACCES
            return False

        # the directory's mode, its owner and the file's, and the file's kind
        cases = [(mode, dir_owner, NOBODY, kind)
                 for mode in [0o1777, 0o1770, 0o777]
                 for dir_owner in [0, NOBODY] for kind in ["file", "fifo"]]
        cases.append((0o1777, NOBODY, 0, "file"))  # the opener's own
        kinds_refused = set()
        for mode, dir_owner, owner, kind in cases:
            with self.subTest(mode=oct(mode), dir_owner=dir_owner, kind=kind,
                              owner=owner):
                shared = self.path("shared")
                subprocess.run(["rm", "-rf", shared], check=True)
                os.mkdir(shared)
                os.chown(shared, dir_owner, dir_owner)
                os.chmod(shared, mode)
                out = os.path.join(shared, "out.fit")
                if kind == "fifo":
                    os.mkfifo(out)
                else:
                    self.write("shared/out.fit", b"old contents")
                os.chown(out, owner, owner)
                refused = kernel_refuses(out)
                if refused:
                    kinds_refused.add(kind)
                if kind == "fifo" and not refused:
                    continue  # written as any FIFO (test_fifo_is_written_in_place)
                r = self.run_program("in.st4", "shared/out.fit", stdin=b"o")
                if refused:
                    self.assertEqual((r.status, r.stderr),
                                     (7, QUESTION + about("shared/out.fit", CANNOT_WRITE)))
                    if kind == "file":
                        self.assertEqual(self.read("shared/out.fit"),
                                         b"old contents")
                else:
                    self.assertEqual((r.status, r.stderr), (0, QUESTION))
                    self.assert_converted("shared/out.fit")
                self.assertEqual(os.listdir(shared), ["out.fit"])
        off = [setting for kind, setting in [("file", "fs.protected_regular"),
                                             ("fifo", "fs.protected_fifos")]
               if kind not in kinds_refused]
        if off:
            self.skipTest("%s off on this machine: no refusal to compare with"
                          % " and ".join(off))

    def test_identity_that_writing_takes_is_given_back(self):
        self.need_root()
        # A write clears the set-user-ID and set-group-ID bits for a user
        # without CAP_FSETID, and a file capability for every user.
        capability = struct.pack("<5I", 0x02000001, 1 << 13, 0, 0, 0)

        def nobodys_set_user_id_file(links):
            os.mkdir(self.path("mine"))
            os.chown(self.path("mine"), NOBODY, NOBODY)
            self.write("mine/out.fit", b"old contents")
            os.chown(self.path("mine/out.fit"), NOBODY, NOBODY)
            os.chmod(self.path("mine/out.fit"), 0o6755)
            return as_nobody

        def file_with_a_capability(links):
            os.mkdir(self.path("mine"))
            self.write("mine/out.fit", b"old contents")
            os.chmod(self.path("mine/out.fit"), 0o755)
            try:
                os.setxattr(self.path("mine/out.fit"), "security.capability",
                            capability)
            except OSError as e:
                self.skipTest("file capabilities: %s" % e)
            return None

        for setup in [nobodys_set_user_id_file, file_with_a_capability]:
            for links in [1, 2]:  # by rename, or in place
                with self.subTest(setup.__name__, links=links):
                    subprocess.run(["rm", "-rf", self.path("mine")], check=True)
                    user = setup(links)
                    if links == 2:
                        os.link(self.path("mine/out.fit"),
                                self.path("mine/link.fit"))
                    before = os.stat(self.path("mine/out.fit"))
                    kept = self.attributes("mine/out.fit")
                    r = self.run_program("in.st4", "mine/out.fit", stdin=b"o",
                                         preexec=user)
                    self.assertEqual((r.status, r.stderr), (0, QUESTION))
                    self.assert_converted("mine/out.fit")
                    after = os.stat(self.path("mine/out.fit"))
                    self.assertEqual(after.st_ino == before.st_ino, links == 2)
                    self.assertEqual(oct(after.st_mode), oct(before.st_mode))
                    self.assertEqual(
                        self.attributes("mine/out.fit"), kept)
                    self.assert_no_temporaries()


class WhileAskingTest(CliBase):
    """The output changed while the question waits for its answer (standard
    input is a pipe that the test writes the answer to only after the
    change), or after it, at a system call that strace holds up."""

    def setUp(self):
        super().setUp()
        self.write("in.st4", st4())

    def ask(self, out):
        """Starts a conversion to `out` and returns it waiting for the
        answer."""
        proc = subprocess.Popen([*COMMAND, "in.st4", out], cwd=self.dir,
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(text(proc.stderr.readline()), QUESTION)
        return proc

    def answer(self, proc):
        proc.stdin.write(b"o")
        proc.stdin.close()
        status = proc.wait(timeout=20)
        stderr = text(proc.stderr.read())
        proc.stderr.close()
        return status, stderr

    def test_file_gone_or_created_anew(self):
        self.posix_only("deleting an open file; inode numbers")

        def recreate(contents):
            def change():
                os.unlink(self.path("out.fit"))
                self.write("out.fit", contents)
            return change

        def remove():
            os.unlink(self.path("out.fit"))

        # what happens while the question waits, the output's name, the
        # status, and what out.fit holds then (None: the conversion)
        cases = [
            # ext4 gives the freed inode number to the next new file: the
            # file found is held, so the new one is never taken for it.
            ("created anew", "out.fit", recreate(b"a new file"), 7, b"a new file"),
            ("created anew, empty", "out.fit", recreate(b""), 7, b""),
            # Gone: a free name again, written whole as a new file.
            ("gone", "out.fit", remove, 0, None),
            # Gone behind a link, which now leads nowhere: the file it names
            # is created.
            ("gone behind a link", "link.fit", remove, 0, None),
        ]
        for what, out, change, status, contents in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    if name != "in.st4":
                        os.unlink(self.path(name))
                self.write("out.fit", b"old contents")
                names = ["in.st4", "out.fit"]
                if out == "link.fit":
                    os.symlink("out.fit", self.path("link.fit"))
                    names.append("link.fit")
                # Where nothing holds a file, its change time tells a new one
                # from the old: the clock moves on between them.
                time.sleep(0.05)
                proc = self.ask(out)
                change()
                self.assertEqual(self.answer(proc),
                                 (status, about(out, CANNOT_WRITE) if status else ""))
                if contents is None:
                    self.assert_converted("out.fit")
                else:
                    self.assertEqual(self.read("out.fit"), contents)
                self.assert_only_files(*names)


    def test_file_gone_just_before_it_is_opened(self):
        self.need_strace()
        # The file goes after the last look, before the open for writing,
        # held up by strace: the open must not create it anew, empty.
        self.write("out.fit", b"old contents")
        lines = self.traced("out.fit", "-e", "trace=openat")
        opens = [line for line in lines if line.startswith("openat(")]
        k = 1 + next(i for i, line in enumerate(opens)
                     if '"out.fit", O_WRONLY' in line)
        self.write("out.fit", b"old contents")
        proc = self.held_up("openat", k)
        self.assertEqual(text(proc.stderr.readline()), QUESTION)
        proc.stdin.write(b"o")
        proc.stdin.close()
        time.sleep(0.3)
        os.unlink(self.path("out.fit"))
        status, stderr = proc.wait(timeout=20), text(proc.stderr.read())
        proc.stderr.close()
        # (Gone before the last look, had the machine been slow: a free
        # name, written whole.)
        if status == 0:
            self.assert_converted("out.fit")
        else:
            self.assertEqual((status, stderr), (7, about("out.fit", CANNOT_WRITE)))
            self.assert_only_files("in.st4")

    def test_file_swapped_just_before_the_rename(self):
        self.need_strace()
        # The new file replaces the old one only while the name still leads
        # to it: another file put under the name at the last call before the
        # rename, which strace holds up, stays, and so does the old file,
        # moved aside.
        self.write("out.fit", b"old contents")
        lines = self.traced("out.fit")
        calls = [(m[1], line) for line in lines
                 for m in [re.match(r"([a-z0-9_]+)\(", line)] if m]
        rename = next(i for i, (name, line) in enumerate(calls)
                      if name.startswith("rename") and '".ccdmorph-' in line)
        last = calls[rename - 1][0]
        k = sum(1 for name, _ in calls[:rename] if name == last)
        self.write("out.fit", b"old contents")
        proc = self.held_up(last, k)
        proc.stdin.write(b"o")
        proc.stdin.close()
        # The new file is written whole by then.
        deadline = time.monotonic() + 10
        while not any(name.startswith(".ccdmorph-") and
                      os.path.getsize(self.path(name)) == 34560
                      for name in os.listdir(self.dir)):
            self.assertLess(time.monotonic(), deadline, "no new file written")
            time.sleep(0.002)
        os.rename(self.path("out.fit"), self.path("aside.fit"))
        self.write("other.fit", b"another file")
        os.rename(self.path("other.fit"), self.path("out.fit"))
        status, stderr = proc.wait(timeout=20), text(proc.stderr.read())
        proc.stderr.close()
        self.assertEqual((status, stderr), (7, QUESTION + about("out.fit", CANNOT_WRITE)))
        self.assertEqual(self.read("out.fit"), b"another file")
        self.assertEqual(self.read("aside.fit"), b"old contents")
        self.assert_only_files("in.st4", "out.fit", "aside.fit")


def acl(user_obj, group_obj, other, users=None, mask=None):
    """A POSIX ACL as the kernel takes it in system.posix_acl_access or
    system.posix_acl_default: version 2, then for each entry, in this
    order, its tag, permission bits (4 read, 2 write, 1 execute) and user
    ID."""
    none = 0xFFFFFFFF
    entries = [(0x01, user_obj, none)]
    entries += [(0x02, bits, uid) for uid, bits in sorted((users or {}).items())]
    entries.append((0x04, group_obj, none))
    if mask is not None:
        entries.append((0x10, mask, none))
    entries.append((0x20, other, none))
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


class AttributesTest(CliBase):
    """Extended attributes and POSIX ACLs of a replaced file."""

    def setUp(self):
        super().setUp()
        self.posix_only("extended attributes and ACLs")
        os.chmod(self.dir, 0o755)
        self.write("in.st4", st4())


    def test_attributes_kept_or_rewritten_in_place(self):
        root = os.geteuid() == 0

        def own_file():
            self.write("out.fit", b"old contents")
            os.setxattr(self.path("out.fit"), "user.origin", b"ST-4 archive")
            os.setxattr(self.path("out.fit"), "system.posix_acl_access",
                        acl(user_obj=6, users={NOBODY: 6}, group_obj=4,
                            mask=6, other=4))
            return None

        def default_acl_of_directory():
            # A new file would get the directory's default ACL; the old file
            # has none of its own, and the new one must not either.
            self.write("out.fit", b"old contents")
            os.setxattr(self.dir, "system.posix_acl_default",
                        acl(user_obj=6, users={NOBODY: 4}, group_obj=4,
                            mask=6, other=4))
            return None

        def acl_of_its_own_and_default_acl_of_directory():
            # A new file gets the directory's default ACL; the old file's
            # own, another, is the one the new file must have, and only it.
            own_file()
            os.setxattr(self.dir, "system.posix_acl_default",
                        acl(user_obj=6, users={NOBODY: 4, 4321: 6}, group_obj=4,
                            mask=6, other=4))
            return None

        def label_this_user_may_not_set():
            # security.* stands for a SELinux label: listed for every user,
            # set only with CAP_SYS_ADMIN.
            self.nobodys_file("security.ccdmorph")
            return as_nobody

        def attribute_this_user_cannot_list():
            self.nobodys_file("trusted.ccdmorph")
            return as_nobody

        # setup, the attributes it leaves that the new file must have, and
        # whether the file is renamed (else rewritten in place)
        cases = [
            (own_file, None, True),
            (default_acl_of_directory, None, True),
            (acl_of_its_own_and_default_acl_of_directory, None, True),
            (label_this_user_may_not_set, None, False),
            (attribute_this_user_cannot_list, {"user.origin": b"nobody's"}, True),
        ]
        for setup, expected, renamed in cases:
            with self.subTest(setup.__name__):
                if setup.__name__.startswith(("label", "attribute")) and not root:
                    self.skipTest("needs root, to act as two users")
                for name in os.listdir(self.dir):
                    if name != "in.st4":
                        os.unlink(self.path(name))
                if "system.posix_acl_default" in os.listxattr(self.dir):
                    os.removexattr(self.dir, "system.posix_acl_default")
                try:
                    user = setup()
                except OSError as e:
                    self.skipTest("extended attributes: %s" % e)
                before = os.stat(self.path("out.fit"))
                kept = self.attributes("out.fit") if expected is None else expected
                r = self.run_program("in.st4", "out.fit", stdin=b"o", preexec=user)
                self.assertEqual((r.status, r.stderr), (0, QUESTION))
                self.assert_converted("out.fit")
                after = os.stat(self.path("out.fit"))
                self.assertEqual(after.st_ino != before.st_ino, renamed)
                self.assertEqual((after.st_mode, after.st_uid, after.st_gid),
                                 (before.st_mode, before.st_uid, before.st_gid))
                self.assertEqual(self.attributes("out.fit"), kept)
                self.assert_no_temporaries()

    def nobodys_file(self, attribute):
        os.chmod(self.dir, 0o777)
        self.write("out.fit", b"old contents")
        os.chown(self.path("out.fit"), NOBODY, NOBODY)
        os.setxattr(self.path("out.fit"), "user.origin", b"nobody's")
        os.setxattr(self.path("out.fit"), attribute, b"1")


class LinkTest(CliBase):
    """Links followed by the system alone."""

    def setUp(self):
        super().setUp()
        self.posix_only("strace; Windows refuses a link that leads nowhere")
        self.write("in.st4", st4())
        os.mkdir(self.path("sub"))

    def test_link_to_nothing_leaves_nothing_when_it_fails(self):
        def file_size(limit):
            def set_limit():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            return set_limit

        def descriptors(limit):
            # With few enough, the empty file made through the link is open
            # but its directory cannot be: where it lives is not a place.
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                              (limit, limit))
        os.symlink("sub/target.fit", self.path("out.fit"))
        for name, limit in [("file size", file_size(20000))] + [
                ("descriptors %d" % n, descriptors(n)) for n in range(4, 8)]:
            with self.subTest(name):
                if os.path.exists(self.path("sub/target.fit")):
                    os.unlink(self.path("sub/target.fit"))
                r = self.run_program("in.st4", "out.fit", preexec=limit)
                self.assertEqual(os.readlink(self.path("out.fit")),
                                 "sub/target.fit")
                if r.status == 0:
                    self.assert_converted("sub/target.fit")
                else:
                    self.assertEqual((r.status, r.stderr), (7, about("out.fit", CANNOT_WRITE)))
                    self.assertEqual(os.listdir(self.path("sub")), [])

    def test_fifo_at_the_links_target_never_holds_the_run(self):
        self.need_strace()
        # A FIFO put at the target after the look, while strace holds up the
        # hold of interrupts just before the creating open: without a reader
        # that open fails at once, with one it reaches no regular file. Both
        # end with status 7, the FIFO left as it was; a run waiting there
        # for a reader, with interrupts held, would end by nothing but
        # SIGKILL.
        os.symlink("sub/target.fit", self.path("out.fit"))
        fifo = self.path("sub/target.fit")
        for reader in [False, True]:
            with self.subTest(reader=reader):
                proc = self.held_up("rt_sigprocmask", 1)
                proc.stdin.close()
                time.sleep(0.3)
                os.mkfifo(fifo)
                held = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if reader else None
                try:
                    status = proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    # A reader lets the open, and with it the run, go on.
                    os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
                    proc.kill()
                    proc.wait()
                    status = "held"
                finally:
                    if held is not None:
                        os.close(held)
                stderr = text(proc.stderr.read())
                proc.stderr.close()
                self.assertEqual((status, stderr), (7, about("out.fit", CANNOT_WRITE)))
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(os.listdir(self.path("sub")), ["target.fit"])
                os.unlink(fifo)

    def test_what_appears_at_the_links_target_is_left_as_it_is(self):
        self.need_strace()
        # Between the look, which finds a link to nothing, and the creating
        # open through it, which strace holds up (at the hold of interrupts
        # just before it), a file appears at the link's target. The run takes
        # what the open reaches for its own only if it could have made it:
        # empty, this user's, with no other name. Each file here breaks one
        # of the three, and stays as it was: status 7.
        target = self.path("sub/target.fit")

        def with_bytes():
            self.write("sub/target.fit", b"another program's")

        def another_users_empty_file():
            if os.geteuid() != 0:
                self.skipTest("needs root, to give a file to another user")
            self.write("sub/target.fit", b"")
            os.chown(target, NOBODY, NOBODY)
            os.chmod(target, 0o666)

        def empty_with_a_second_name():
            self.write("sub/target.fit", b"")
            os.link(target, self.path("sub/twin.fit"))

        def seen():
            return {name: (self.read("sub/" + name), st.st_ino, st.st_uid, st.st_mode,
                           st.st_nlink)
                    for name in os.listdir(self.path("sub"))
                    for st in [os.lstat(self.path("sub/" + name))]}

        def held(log):
            try:
                with open(log) as f:
                    return "rt_sigprocmask(" in f.read()
            except FileNotFoundError:
                return False

        os.symlink("sub/target.fit", self.path("out.fit"))
        log_dir = tempfile.TemporaryDirectory()
        self.addCleanup(log_dir.cleanup)
        for appear in [with_bytes, another_users_empty_file, empty_with_a_second_name]:
            with self.subTest(appear.__name__):
                for name in os.listdir(self.path("sub")):
                    os.unlink(self.path("sub/" + name))
                log = os.path.join(log_dir.name, appear.__name__ + ".log")
                proc = subprocess.Popen(
                    ["strace", "-qq", "-o", log, "-e", "trace=rt_sigprocmask", "-e",
                     "inject=rt_sigprocmask:delay_enter=1000000:when=1", *COMMAND,
                     "in.st4", "out.fit"], cwd=self.dir, stdin=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, env=UNDER_PTRACE)
                try:
                    # strace writes the held call as it holds it up.
                    deadline = time.monotonic() + 10
                    while not held(log):
                        self.assertIsNone(proc.poll(), "ended before the held call")
                        self.assertLess(time.monotonic(), deadline, "never held up")
                        time.sleep(0.002)
                    appear()
                    before = seen()
                    status = proc.wait(timeout=20)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    stderr = text(proc.stderr.read())
                    proc.stderr.close()
                self.assertEqual((status, stderr), (7, about("out.fit", CANNOT_WRITE)))
                self.assertEqual(seen(), before)
                self.assertEqual(os.readlink(self.path("out.fit")), "sub/target.fit")
                self.assert_no_temporaries()

    def test_no_link_is_read_by_hand(self):
        self.need_strace()
        self.write("sub/real.fit", b"old contents")
        os.symlink("sub/real.fit", self.path("link.fit"))
        os.symlink("sub/new.fit", self.path("dangling.fit"))
        self.write("old.fit", b"old contents")
        # The kernel tells where an open file lives (/proc/self/fd); no
        # link of the test's is read (the C library reads /proc/self/exe).
        for out in ["new.fit", "old.fit", "link.fit", "dangling.fit"]:
            with self.subTest(out=out):
                lines = self.traced(out, "-f", "-e", "trace=readlink,readlinkat")
                calls = [line for line in lines if "readlink" in line]
                for call in calls:
                    self.assertRegex(call, r'readlink(at)?\((AT_FDCWD, )?"/proc/self/')
        self.assert_converted("sub/real.fit")
        self.assert_converted("sub/new.fit")
        self.assert_no_temporaries()


if __name__ == "__main__":
    own_mount_table(sys.argv[1])
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    COMMAND = program.command(PROGRAM)
    WINDOWS = program.is_windows(PROGRAM)
    # Parts of this test that cannot run here (on Windows, without root)
    # skip and say why; the run passes all the same.
    main(skipped=0)
