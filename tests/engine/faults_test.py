"""ccdmorph with each of its system calls failing in turn.

For each scenario (a new output, a replacement answered o, the answer e, an
output that is the input by a link, a replacement through a link, -v), the
program runs once under strace to learn which calls it makes, then once for
every one of those calls with that call failing (strace -e inject=), with
each error that call can give. Every run must end without a crash or a
hang, and:
- status 0 only with exactly the right files, an old file's user attribute
  and ACL kept (or, when the answer itself could not be read, with
  everything left as it was, as for a refusal), and never after a failed
  write, flush, close or attribute call on the new file;
- status 8 only when the report could not be written, the file converted;
- any other status with the one message that goes with it (messages.py),
  the input and any old output byte for byte as they were, nothing new
  created and no temporary file left.
Calls the kernel does not fail (brk, umask, getpid, ...) and those made
before the program's own first call (the loader's and the C library's
start-up) are left out, and so, in a sanitizer build, are the memory
mappings of the sanitizer's run-time, which aborts when one fails.

What a crash or a full disk would find is read from the calls of a
replacement: by rename, the new file's last write, then its flush to the
disk, then the rename; in place, the room for the whole file reserved
before the first write (where the build reserves: RESERVATION fallocate),
the last write before the cut. A full disk met by a rewrite in place (at
the reservation, or at the write) ends with status 7, the old file whole.

Usage: faults_test.py PATH_TO_CCDMORPH RESERVATION
RESERVATION is how the build reserves room for a rewrite in place:
fallocate, or none.
Skipped where strace cannot run, unless CCDMORPH_REQUIRE_PEERS=1."""
import os
import re
import sys
import time


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import strace_runs
from messages import QUESTION, about, kept, misnamed, status_said
from peers import main
from strace_runs import (OLD, REPLACED, REWRITTEN, Scenario, StraceTest,
                         is_fits_of_input, temporaries)

ERRORS = {"write": ["EIO", "ENOSPC"], "openat": ["EIO", "ENOENT", "EACCES"],
          "newfstatat": ["EIO", "ENOENT", "EACCES"],
          "statx": ["EIO", "ENOENT", "EACCES"],
          "readlink": ["EIO", "ENOENT"], "renameat2": ["EIO", "EINVAL"],
          "read": ["EIO", "EINTR"]}

SCENARIOS = [
    Scenario("new output", ["in.st4", "out.fit"], converted=["out.fit"]),
    REPLACED,
    Scenario("answer e", ["in.st4", "out.fit"], answer=b"e\n",
             files={"out.fit": OLD}),
    Scenario("output is the input by a link", ["in.st4", "link.st4"],
             answer=b"o\n", links={"link.st4": "in.st4"}, same_file=True),
    Scenario("replacement through a link", ["in.st4", "out.fit"],
             answer=b"o\n", files={"sub/real.fit": OLD},
             links={"out.fit": "sub/real.fit"}, converted=["sub/real.fit"]),
    Scenario("verbose", ["in.st4", "out.fit", "-v"], converted=["out.fit"]),
]
# The calls whose order makes a replacement durable, by their names on
# every processor (32-bit x86 has ftruncate64); strace -y shows each
# descriptor's file beside it.
WRITES = {"write", "pwrite64", "writev"}
FLUSHES = {"fsync", "fdatasync"}
ORDERED = "/^(%s|fallocate|ftruncate(64)?|rename(at2?)?|link(at)?)$" % "|".join(WRITES | FLUSHES)
TRACED = re.compile(r"^(?:\d+ +)?([a-z0-9_]+)\((?:-?\d+<([^>]*)>)?(.*)\) += ")
RESERVES = False  # whether this build reserves room: fallocate
# The calls on the descriptor of a new file (a temporary, as strace -y
# shows it) that make its contents or its identity.
# A temporary with a name shows as .ccdmorph-XXXXXX (an old file moved there
# by an exchange of names shows "(deleted)" after it); one without a name as
# #INODE with "(deleted)", whose second descriptor, closed once it has its
# name, is left out.
NEW_FILE_CALL = re.compile(
    r"^(write|pwrite64|writev|fsync|fdatasync|close|ftruncate(64)?|fchmod|"
    r"fchown(32)?|flistxattr|fgetxattr|fsetxattr|fremovexattr)"
    r"\(\d+<[^>]*/\.ccdmorph-\w+>(?!\(deleted\))"
    r"|^(write|pwrite64|writev|fsync|fdatasync)\(\d+<[^>]*/#\d+>")
# The flush of the directory once the new file has its name: a failure
# there cannot undo the rename, and ends with status 7 and the new file in
# place.
DIRECTORY_FLUSH = re.compile(
    r'^openat\(\d+<[^>]*>, "\.", O_RDONLY\|[A-Z_|]*O_DIRECTORY\)'
    r"|^(fsync|close)\(\d+<[^>]*>\)")


def is_directory_flush(injected):
    """Whether the failed call is the directory's flush: its open, its
    fsync or its close, on a descriptor of the directory (a path that is no
    file's)."""
    m = DIRECTORY_FLUSH.match(injected)
    if not m:
        return False
    path = re.search(r"<([^>]*)>", injected)[1]
    return not re.search(r"(\.fit|\.st4|\.ccdmorph-\w+|/#\d+)$", path)


class FaultsTest(StraceTest):
    def check(self, scenario, proc, before, after, injected):
        status, stderr = proc.returncode, proc.stderr.decode(errors="replace")
        what = "%s; %s -> status %d, stderr %r" % (scenario.name, injected,
                                                   status, stderr)
        self.assertIn(status, range(0, 9), what)
        # Each message of a failure comes with its own status; only a failed
        # write to standard error can leave a run without its message.
        said = status_said(stderr)
        if said or not re.match(r"write\(2[<,]", injected):
            self.assertEqual(status, said, what)
        # and names the file it is about as the run must name it.
        if not re.match(r"write\(2[<,]", injected):
            self.assertEqual(misnamed(stderr, scenario.args), [], what)
        # A failure on the way to the new file's contents or identity (a
        # write, a flush, a close, its attributes) is never a success, even
        # where the files would look right.
        if NEW_FILE_CALL.match(injected):
            self.assertNotEqual(status, 0, what)
        self.assertEqual(temporaries(after), [], what)
        unchanged = after == before
        if status == 7 and is_directory_flush(injected) and not unchanged:
            status = 0  # the new file in place, as for a success
        if status == 0 and not scenario.converted:
            self.assertTrue(unchanged, what)  # answer e: nothing touched
            return
        if status == 0 or status == 8:
            self.assertFalse(scenario.same_file, what)
            if status == 8:
                self.assertIn("-v", scenario.args, what)
            if unchanged:
                # Only a lost answer declines a replacement with status 0.
                self.assertRegex(injected, r"^read\(0[<,]", what)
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

    def inject(self, scenario, name, error, k):
        """Runs `scenario` with the k-th call `name` failing with `error`:
        the run, the files before and after, and the failed call as strace
        shows it ("" where it was never made)."""
        log = os.path.join(self.work, "inject.log")
        proc, before, after = self.run_once(scenario, [
            "-y", "-e", "trace=" + name,
            "-e", "inject=%s:error=%s:when=%d" % (name, error, k)], log)
        with open(log) as f:
            injected = [l for l in f if "(INJECTED)" in l]
        self.assertLessEqual(len(injected), 1, injected)
        return proc, before, after, (
            re.sub(r"^\d+ +", "", injected[0]).strip() if injected else "")

    def test_every_call_failing_in_turn(self):
        runs = 0
        for scenario in SCENARIOS:
            for name, first, last in self.calls(scenario):
                for error in ERRORS.get(name, ["EIO"]):
                    for k in range(first, last + 1):
                        proc, before, after, line = self.inject(
                            scenario, name, error, k)
                        with self.subTest(scenario=scenario.name, call=name,
                                          k=k, error=error):
                            self.assertTrue(line, "%s #%d not reached" % (name, k))
                            self.check(scenario, proc, before, after, line)
                        runs += 1
        print("%d runs with one failing call each" % runs, file=sys.stderr)

    def traced(self, scenario):
        """The calls that write, reserve, cut, flush and rename in a run of
        `scenario`, in their order: (name, the path of the file that the
        first argument's descriptor is open on, the rest of the arguments)."""
        log = os.path.join(self.work, "order.log")
        proc, _, _ = self.run_once(scenario, ["-y", "-e", "trace=" + ORDERED], log)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(log) as f:
            return [(m[1], m[2] or "", m[3]) for m in map(TRACED.match, f) if m]

    def test_replacement_reaches_the_disk_before_it_is_renamed(self):
        calls = self.traced(REPLACED)
        temporary = [path for _, path, _ in calls if "/.ccdmorph-" in path]
        self.assertTrue(temporary, calls)
        temporary = temporary[0]
        writes = [i for i, (name, path, _) in enumerate(calls)
                  if name in WRITES and path == temporary]
        flushes = [i for i, (name, path, _) in enumerate(calls)
                   if name in FLUSHES and path == temporary]
        renames = [i for i, (name, _, rest) in enumerate(calls)
                   if name.startswith("rename") and
                   '"%s"' % os.path.basename(temporary) in rest]
        self.assertTrue(writes and flushes and len(renames) == 1, calls)
        # The new contents are all written, then flushed, then renamed over
        # the old file: a crash finds the old file or the new one whole.
        self.assertLess(writes[-1], flushes[-1], calls)
        self.assertLess(flushes[-1], renames[0], calls)

    def test_new_output_flushed_before_its_name_and_its_directory_after(self):
        for scenario in SCENARIOS[:1] + [s for s in SCENARIOS if s.links and s.converted]:
            with self.subTest(scenario=scenario.name):
                calls = self.traced(scenario)
                # The new contents' last write and flush, on the new file (a
                # temporary, or a file without a name), then the name, then
                # the flush of the directory.
                new = [i for i, (name, path, _) in enumerate(calls)
                       if ("/.ccdmorph-" in path or "/#" in path)]
                writes = [i for i in new if calls[i][0] in WRITES]
                flushes = [i for i in new if calls[i][0] in FLUSHES]
                names = [i for i, (name, _, _) in enumerate(calls)
                         if name.startswith(("rename", "link"))]
                dir_flushes = [i for i, (name, path, _) in enumerate(calls)
                               if name in FLUSHES and i not in new and
                               not path.endswith((".fit", ".st4"))]
                self.assertTrue(writes and flushes and names and dir_flushes, calls)
                self.assertLess(writes[-1], flushes[-1], calls)
                self.assertLess(flushes[-1], names[-1], calls)
                self.assertLess(names[-1], dir_flushes[-1], calls)

    def test_rewrite_in_place_reserves_then_writes_then_cuts(self):
        calls = self.traced(REWRITTEN)
        mine = [(i, name, rest) for i, (name, path, rest) in enumerate(calls)
                if path.endswith("/out.fit")]
        writes = [i for i, name, _ in mine if name in WRITES]
        # A cut to the old file's own length first tells whether it can be
        # cut at all; the tail goes by the cut to the new length.
        probes = [i for i, name, rest in mine
                  if name.startswith("ftruncate") and rest == ", 48000"]
        cuts = [i for i, name, rest in mine
                if name.startswith("ftruncate") and rest == ", 34560"]
        flushes = [i for i, name, _ in mine if name in FLUSHES]
        reservations = [(i, rest) for i, name, rest in mine if name == "fallocate"]
        self.assertTrue(writes and cuts and flushes, calls)
        self.assertTrue(all(i < writes[0] for i in probes), calls)
        # The tail of the longer old file goes only after the new contents
        # are written over it, and the file is flushed after the cut.
        self.assertLess(writes[-1], cuts[0], calls)
        self.assertLess(cuts[-1], flushes[-1], calls)
        if not RESERVES:
            self.assertEqual(reservations, [], calls)
            return
        # Room for the whole file, from its start, the file's length kept,
        # before the first write: a full disk stops the run while the old
        # contents are whole.
        self.assertEqual([rest for _, rest in reservations],
                         [", FALLOC_FL_KEEP_SIZE, 0, 34560"], calls)
        self.assertLess(reservations[0][0], writes[0], calls)

    def test_full_disk_leaves_a_file_rewritten_in_place_whole(self):
        # Where the build reserves room, a full disk is met there, before
        # anything is written; elsewhere by the write itself.
        log = os.path.join(self.work, "writes.log")
        self.run_once(REWRITTEN, ["-y", "-e", "trace=write"], log)
        with open(log) as f:
            writes = [line for line in f if TRACED.match(line)]
        first = 1 + next(i for i, line in enumerate(writes) if "/out.fit>" in line)
        points = [("write", first)]
        if RESERVES:
            points.insert(0, ("fallocate", 1))
        else:
            print("This build reserves no room before a rewrite in place "
                  "(no fallocate): a full disk is met by the write.",
                  file=sys.stderr)
        for name, k in points:
            with self.subTest(call=name):
                proc, before, after, line = self.inject(REWRITTEN, name, "ENOSPC", k)
                self.assertIn(name + "(", line)
                self.assertEqual(proc.returncode, 7, proc.stderr)
                self.check(REWRITTEN, proc, before, after, line)

    def set_aside(self, fsync, meanwhile=None):
        """Runs a replacement the way of a file system on which no rename
        replaces a file, forced: an exchange of names refused (EINVAL), the
        rename over the old file refused (EEXIST), so that the old file is
        set aside; `fsync` injected at the flushes (strace's inject= after
        "fsync:"), `meanwhile` as run_once takes it. (The run, the files
        after, its standard error, the calls traced.) Skips where the C
        library renames by renameat2 alone."""
        log = os.path.join(self.work, "aside.log")
        proc, _, after = self.run_once(
            REPLACED, ["-e", "trace=renameat,renameat2,fsync",
                       "-e", "inject=renameat2:error=EINVAL",
                       "-e", "inject=renameat:error=EEXIST:when=1",
                       "-e", "inject=fsync:" + fsync], log, meanwhile=meanwhile)
        with open(log) as f:
            calls = f.read()
        if "renameat(" not in calls:
            self.skipTest("this processor's C library renames by renameat2 alone")
        return proc, after, proc.stderr.decode(), calls

    def test_a_set_aside_old_file_is_said(self):
        # The way of a file system on which no rename replaces a file (FUSE's
        # FAT and exFAT on Debian 13), forced: the old file is set aside and
        # the new one renamed in, whose flush then fails (the third fsync:
        # the file's, the folder's after the setting aside, the folder's
        # after the rename). The rename may not be on the disk: the old file
        # stays, under a name that says so, and the message says where.
        proc, after, stderr, calls = self.set_aside("error=EIO:when=3")
        old, new = kept(stderr)
        self.assertEqual(proc.returncode, 7, stderr)
        self.assertTrue(stderr.startswith(QUESTION + about("out.fit", "")), stderr)
        self.assertTrue(old and not new, stderr)
        kept_as = os.path.basename(old)
        self.assertRegex(kept_as, r"^out\.fit\.ccdmorph-old-\w{6}$")
        self.assertEqual(after.get(kept_as), ("file", OLD), calls)
        self.assertTrue(is_fits_of_input(after["out.fit"][1]), calls)
        self.assertEqual(sorted(name for name in after if "@" not in name),
                         sorted(["in.st4", "out.fit", kept_as]))

    def test_both_files_said_where_neither_can_take_the_name(self):
        # The same forced way. While the folder's flush after the setting
        # aside is held back, another program makes a folder under the
        # output's name: neither the new file nor the old one can then be
        # renamed to it (EISDIR). Both stay, each under a name that says
        # what it holds, and the message names both, the old file first.
        def make_a_folder_at_the_name(top):
            out = os.path.join(top, "out.fit")
            deadline = time.monotonic() + 20
            while os.path.lexists(out) and time.monotonic() < deadline:
                time.sleep(0.002)
            os.mkdir(out)

        proc, after, stderr, calls = self.set_aside("delay_exit=2s:when=2",
                                                    meanwhile=make_a_folder_at_the_name)
        old, new = kept(stderr)
        self.assertEqual(proc.returncode, 7, stderr)
        self.assertTrue(old and new, stderr)
        old, new = os.path.basename(old), os.path.basename(new)
        self.assertRegex(old, r"^out\.fit\.ccdmorph-old-\w{6}$")
        self.assertRegex(new, r"^\.ccdmorph-new-\w{6}$")
        self.assertEqual(after.get(old), ("file", OLD), calls)
        self.assertTrue(is_fits_of_input(after[new][1]), calls)
        self.assertEqual(after["out.fit"], ("dir", None), calls)
        self.assertEqual(sorted(name for name in after if "@" not in name),
                         sorted(["in.st4", "out.fit", old, new]))


if __name__ == "__main__":
    strace_runs.own_mount_table(sys.argv[1])
    strace_runs.PROGRAM = os.path.abspath(sys.argv.pop(1))
    RESERVES = sys.argv.pop(1) == "fallocate"
    main()
