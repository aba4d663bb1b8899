"""What the tests that run ccdmorph under strace share: the input, the
scenarios they run it in, a run in a fresh directory with the files before
and after, the program's own system calls, and what a converted file is.

A test sets PROGRAM and derives its test case from StraceTest."""
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import program
from peers import need

PROGRAM = None

PIXELS = bytes((i * 11 + i // 192) % 256 for i in range(31680))
INPUT = PIXELS + b"\x99" + b"t" * 80 + b"150 10 1 2.5\r\n"
OLD = b"old contents"
# What an old output carries beside its contents, where the file system
# keeps it: a user attribute, and a POSIX ACL that lets one more user read
# it (version 2; owner rw, user 65534 r, group r, mask r, others none).
ATTRIBUTES = {
    "user.ccdmorph": b"kept",
    "system.posix_acl_access": struct.pack("<I", 2) + b"".join(
        struct.pack("<HHI", *entry) for entry in [
            (0x01, 6, 0xFFFFFFFF), (0x02, 4, 65534), (0x04, 4, 0xFFFFFFFF),
            (0x10, 4, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)]),
}

NEVER_FAIL = {"brk", "umask", "getpid", "gettid", "exit_group", "exit",
              "rt_sigreturn"}
SANITIZER_MEMORY = {"mmap", "munmap", "mprotect", "madvise", "mremap"}
# LeakSanitizer cannot work under ptrace; the other sanitizers can.
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "")
           + ":detect_leaks=0")
LINE = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?([a-z0-9_]+)\(")


def own_mount_table(path):
    """Runs this test again in a mount namespace of its own (as root, where
    util-linux's unshare can make one), whose table no mount made outside
    it changes. The program at `path` reads /proc/self/mountinfo a page at
    a time, so another suite's mounts on the machine would change how many
    reads a run makes between the run that counts the calls and the runs
    that fail or interrupt each in turn. Elsewhere, and for a program that
    runs under an emulator (which strace does not trace as itself; wine's
    server would stay outside), the test runs as it is."""
    if (os.environ.get("CCDMORPH_OWN_MOUNTS") or os.geteuid() != 0 or
            program.is_foreign(path)):
        return
    command = ["unshare", "--mount", "--propagation", "private"]
    if not shutil.which("unshare") or subprocess.run(
            command + ["true"], capture_output=True).returncode != 0:
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe("unshare", command + [sys.executable, *sys.argv],
               dict(os.environ, CCDMORPH_OWN_MOUNTS="1"))


class Scenario:
    """A directory to convert in, the command line, and what a complete
    run leaves there."""

    def __init__(self, name, args, answer=b"", files=None, converted=(),
                 links=None, hard_links=None, same_file=False):
        self.name = name
        self.args = args
        self.answer = answer
        self.files = files or {}            # name: contents before the run
        self.links = links or {}            # name: link target
        self.hard_links = hard_links or {}  # name: a file above it names too
        self.converted = converted          # names that hold the FITS file after
        self.same_file = same_file          # the run must end with status 6

    def set_up(self, top):
        with open(os.path.join(top, "in.st4"), "wb") as f:
            f.write(INPUT)
        for name, data in self.files.items():
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
            for key, value in ATTRIBUTES.items():
                try:
                    os.setxattr(os.path.join(top, name), key, value)
                except OSError:
                    pass  # a file system without them: nothing to keep
        for name, target in self.links.items():
            os.symlink(target, os.path.join(top, name))
        for name, target in self.hard_links.items():
            os.link(os.path.join(top, target), os.path.join(top, name))


# The two ways an existing output is replaced, answered o: a new file
# renamed over it; and in place, where the old file has a second name (it
# is longer than the new contents, so that what is left of it must be cut).
REPLACED = Scenario("replacement by rename", ["in.st4", "out.fit"],
                    answer=b"o\n", files={"out.fit": OLD}, converted=["out.fit"])
REWRITTEN = Scenario("rewrite in place", ["in.st4", "out.fit"], answer=b"o\n",
                     files={"out.fit": OLD * 4000},
                     hard_links={"link.fit": "out.fit"},
                     converted=["out.fit", "link.fit"])


def snapshot(top):
    """Every file and link below `top`: name -> contents or link target;
    and for a file with attributes of ATTRIBUTES' kinds, NAME@attributes ->
    them, so that a file that lost or gained them is not the same."""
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
                kept = {k: os.getxattr(path, k) for k in os.listxattr(path)
                        if k in ATTRIBUTES}
                if kept:
                    found[key + "@attributes"] = ("attributes", kept)
            else:
                found[key] = ("dir", None)
    return found


def is_fits_of_input(data):
    # Card 9 holds the conversion time, which may fall back to UTC when the
    # time zone file cannot be read: it is checked by length only.
    return (len(data) == 34560 and data[2880:] == PIXELS
            and data[:80].startswith(b"SIMPLE  =")
            and data[13 * 80:13 * 80 + 3] == b"END")


def temporaries(files):
    return [name for name in files if ".ccdmorph-" in name]


def strace_works():
    try:
        return subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                              capture_output=True).returncode == 0
    except OSError:
        return False


class StraceTest(unittest.TestCase):
    def run_once(self, scenario, strace_args, log, preexec=None, meanwhile=None):
        """Runs `scenario` under strace with `strace_args`, its trace in
        `log`: (the finished process, the files before, the files after).
        `meanwhile(top)`, where given, runs beside the program, which runs
        in the folder `top`, as another program would act there."""
        top = tempfile.mkdtemp(dir=self.work)
        scenario.set_up(top)
        before = snapshot(top)
        command = ["strace", "-f", "-qq", "-o", log, *strace_args, PROGRAM, *scenario.args]
        with subprocess.Popen(command, cwd=top, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=ENV, preexec_fn=preexec) as running:
            beside = threading.Thread(target=meanwhile, args=(top,)) if meanwhile else None
            if beside:
                beside.start()
            try:
                out, err = running.communicate(scenario.answer, timeout=30)
            except subprocess.TimeoutExpired:
                running.kill()
                self.fail("hung")
            finally:
                if beside:
                    beside.join()
        proc = subprocess.CompletedProcess(command, running.returncode, out, err)
        after = snapshot(top)
        shutil.rmtree(top)
        return proc, before, after

    def calls(self, scenario, skipped=None):
        """The program's own calls by name, with the number of calls of
        that name made before them: [(name, first K, last K)]. The calls
        named in `skipped` are left out, by default those the kernel does
        not fail; in a sanitizer build the memory mappings too: its
        run-time's, which it aborts on when one fails, and whose number
        changes from one run to the next."""
        log = os.path.join(self.work, "trace.log")
        proc, _, _ = self.run_once(scenario, [], log)
        self.assertIn(proc.returncode, (0, 6), proc.stderr)
        with open(log) as f:
            names = [m.group(1) for m in map(LINE.match, f) if m]
        # The program's first call of its own opens the input.
        with open(log) as f:
            first = next(i for i, line in enumerate(f)
                         if "open" in line and '"in.st4"' in line)
        if skipped is None:
            skipped = NEVER_FAIL
        if self.sanitized:
            skipped = skipped | SANITIZER_MEMORY
        return [(name, names[:first].count(name) + 1, names.count(name))
                for name in sorted(set(names[first:]) - skipped)]

    def setUp(self):
        need(strace_works(), "strace (Debian: strace)")
        # A run that SIGQUIT ends writes no core file among the files.
        hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
        resource.setrlimit(resource.RLIMIT_CORE, (0, hard))
        self.work = tempfile.mkdtemp()
        with open(PROGRAM, "rb") as f:
            self.sanitized = b"__asan_init" in f.read()

    def tearDown(self):
        shutil.rmtree(self.work)
