"""The README and the manual page say what the program says: every text of
the message catalogue (converter/messages.cc) stands in both, word for
word, and each exit status with the message it comes with (messages.py,
which the end-to-end tests hold the program to). The manual page is read
as groff renders it, hyphenation off, with typographic quotes and hyphens
taken as plain ones and every run of blanks and line ends as one blank.
And what can be run of them: the README's loops over a folder, in sh and
bash, twice and then replacing, on frames named in every case and like an
option, two that share one output, a frame cut short and a link to nothing;
its folder loops stand in the manual page's EXAMPLES line for line, as
typed (not filled); its picture without DS9 comes out of netpbm (where
installed) of the frame's size and the way up it says; its Quick start's
test command runs the tests whatever build holds; the sanitizer build's
test preset, which building.md runs as it stands, leaves out the
file-system test.
Usage: docs_test.py PATH_TO_GROFF PATH_TO_CCDMORPH"""
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import messages
import program
from peers import main, need

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GROFF = None
PROGRAM = None

# What groff -Tutf8 makes of plain characters, and back.
TYPOGRAPHIC = str.maketrans({"\u2010": "-", "\u2011": "-", "\u2212": "-",
                             "\u2018": "'", "\u2019": "'",
                             "\u201c": '"', "\u201d": '"'})


def plain(text):
    """`text` with typographic characters made plain and blanks collapsed."""
    return " ".join(text.translate(TYPOGRAPHIC).split())


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def catalogue():
    """{ID: text} of converter/messages.cc, the empty texts left out."""
    entries = re.findall(r'\{\s*(\d+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}',
                         read("converter/messages.cc"))
    return {int(number): re.sub(r"\\(.)", r"\1", text)
            for number, text in entries if text}


def manual_page():
    """The manual page as `man` shows it, as plain text."""
    out = subprocess.run(
        [GROFF, "-man", "-Tutf8", "-rHY=0", "-P-cbou",
         os.path.join(SOURCE, "ccdmorph.1")],
        capture_output=True, check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return out.stdout.decode("utf-8")


def readme_loops(readme):
    """[(language, lines)] of the fenced blocks of the README's section Use
    but its usage text, in their order: the loops over a folder."""
    use = re.search(r"^## Use\n(.*?)^## ", readme, re.M | re.S).group(1)
    return [(language, block.splitlines()) for language, block
            in re.findall(r"^```(\w+)\n(.*?)^```", use, re.M | re.S)
            if language != "text"]


def st4_frame(n):
    """An ST-4 frame of its own for each `n`: pixels that differ from every
    other's, and a full trailer."""
    pixels = bytes((i * 7 + n * 31 + i // 192) % 256 for i in range(31680))
    return pixels + b"\x99" + b"t" * 80 + b"150 10 1 2.5\r\n"


def readme_statuses(readme):
    """{status: [the text of each row of the README's table for it]}."""
    rows = {}
    for status, row in re.findall(r"^\|\s*(\d+)\s*\|(.*)\|\s*$", readme, re.M):
        rows.setdefault(int(status), []).append(plain(row))
    return rows


def manual_statuses(page):
    """{status: [the text of its entry in section EXIT STATUS]}."""
    section = re.search(r"^EXIT STATUS\n(.*?)^\S", page, re.M | re.S)
    entries = {}
    status = None
    for line in section.group(1).splitlines():
        start = re.match(r"\s+(\d+)\s\s+(.*)", line)
        if start:
            status = int(start.group(1))
            entries.setdefault(status, []).append(start.group(2))
        elif status is not None:
            entries[status][-1] += " " + line
    return {status: [plain(text) for text in texts]
            for status, texts in entries.items()}


def documented(message):
    """`message` as the documents give it: after the name of the file it is
    about, as the synopsis calls it, where it names one."""
    if message in messages.ABOUT_INPUT:
        return messages.about("st4_file", message)
    if message in messages.ABOUT_OUTPUT:
        return messages.about("FITS_file", message)
    return message


# What each status comes with: the failures' messages, the usage text by
# name, and the two texts of runs that succeed.
EXPECTED = [(status, plain(documented(message))) for message, status
            in messages.STATUSES.items() if message != messages.USAGE]
EXPECTED += [(messages.STATUSES[messages.USAGE], "usage text"),
             (0, plain(messages.QUESTION)),
             (0, plain(documented(messages.TRAILER_MISSING)))]


class DocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read("README.md")
        cls.page = manual_page()
        cls.documents = {"README.md": (cls.readme, readme_statuses(cls.readme)),
                         "ccdmorph.1": (cls.page, manual_statuses(cls.page))}

    def test_catalogue_is_read(self):
        # A catalogue that this script can no longer parse would pass
        # everything below.
        texts = catalogue()
        self.assertEqual(texts.get(1001), "No input file.")
        self.assertLessEqual({1001, 1006, 1014, 1020}, set(texts))

    def test_every_message_stands_in_both(self):
        for name, (text, _) in self.documents.items():
            text = plain(text)
            for number, message in sorted(catalogue().items()):
                with self.subTest(document=name, id=number):
                    self.assertTrue(plain(message) in text,
                                    "%r is not in %s" % (message, name))

    def test_every_status_with_its_message(self):
        statuses = {status for status, _ in EXPECTED}
        for name, (_, rows) in self.documents.items():
            with self.subTest(document=name):
                self.assertEqual(set(rows), statuses)
            for status, message in EXPECTED:
                with self.subTest(document=name, status=status, message=message):
                    self.assertTrue(
                        any(message in row for row in rows.get(status, [])),
                        "%s gives status %d: %s" % (name, status, rows.get(status)))


class RunnableTest(unittest.TestCase):
    """What the documents give to be run, run or read as it stands."""

    @classmethod
    def setUpClass(cls):
        cls.readme = read("README.md")

    def test_posix_loops_on_a_folder_of_frames(self):
        # The README's two loops for bash and sh: the first converts each
        # frame whose output does not exist yet and says of every other
        # frame why it was not converted, naming it; run again, it converts
        # nothing and says so of every frame. The second converts them all
        # again, replacing what the first made but never a frame. Frames in
        # every case and named like an option; two that share one output; a
        # frame cut short; a link that leads nowhere; a frame named like the
        # output of another (d.fits); on a file system that tells case, as a
        # shell's pattern always does. Standard input is at its end, as
        # under "< /dev/null": a question would be answered "keep".
        (_, skipping), (_, replacing) = [
            (language, "\n".join(lines) + "\n")
            for language, lines in readme_loops(self.readme) if language == "sh"]
        given = {name: st4_frame(n) for n, name in enumerate(
            ["Saturn.st4", "Saturn.ST4", "-m.st4", "c.St4", "d.st4", "d.fits"])}
        given["cut.st4"] = st4_frame(9)[:1000]
        converted = {"./-m.st4": "./-m.fits", "./c.St4": "./c.fits"}
        failed = [["./cut.st4: " + messages.TOO_SHORT, "./cut.st4: failed\n"],
                  [messages.CANNOT_OPEN, "./dead.st4: failed\n"]]
        for shell in ["sh", "bash"]:
            with self.subTest(shell=shell), tempfile.TemporaryDirectory() as top:
                frames = dict(given)
                folder = self.folder(top, frames)
                os.symlink("nowhere.st4", os.path.join(folder, "dead.st4"))
                r = self.run_loop(shell, skipping, top)
                # The one of the two Saturn frames that the pattern gives
                # first is converted; the other is skipped.
                first = re.search(r"^(\./Saturn\.(st4|ST4)) converted to", r.stdout, re.M)
                self.assertTrue(first, r.stdout)
                first = first.group(1)
                second = "./Saturn.ST4" if first == "./Saturn.st4" else "./Saturn.st4"
                reports = dict(converted, **{first: "./Saturn.fits"})
                self.assertEqual(sorted(r.stdout.splitlines(keepends=True)),
                                 sorted("%s converted to %s\n" % item for item in reports.items()))
                self.assertEqual(
                    sorted(r.stderr.splitlines(keepends=True)),
                    sorted(sum(failed, ["%s: skipped, ./Saturn.fits exists\n" % second,
                                        "./d.st4: skipped, ./d.fits exists\n"])))
                self.assert_folder(folder, frames, {out: name for name, out in reports.items()})
                # Again: nothing new, every frame skipped or failed once more.
                r = self.run_loop(shell, skipping, top)
                self.assertEqual(r.stdout, "")
                skipped = ["%s: skipped, %s exists\n" % (name, out)
                           for name, out in dict(reports, **{second: "./Saturn.fits",
                                                             "./d.st4": "./d.fits"}).items()]
                self.assertEqual(sorted(r.stderr.splitlines(keepends=True)),
                                 sorted(sum(failed, skipped)))
                self.assert_folder(folder, frames, {out: name for name, out in reports.items()})
                # Converted again, replacing, each question answered: -m.st4
                # is a new frame now. The second Saturn frame replaces the
                # first's output; d.fits, a frame, is not replaced.
                frames["-m.st4"] = st4_frame(10)
                with open(os.path.join(folder, "-m.st4"), "wb") as f:
                    f.write(frames["-m.st4"])
                r = self.run_loop(shell, replacing, top)
                reports = dict(converted, **{first: "./Saturn.fits", second: "./Saturn.fits"})
                self.assertEqual(sorted(r.stdout.splitlines(keepends=True)),
                                 sorted("%s converted to %s\n" % item for item in reports.items()))
                self.assertEqual(
                    sorted(r.stderr.splitlines(keepends=True)),
                    sorted(sum(failed, ["./d.fits: " + messages.IS_FRAME, "./d.st4: failed\n"]
                               + [messages.QUESTION] * len(reports))))
                self.assert_folder(folder, frames, {"./-m.fits": "./-m.st4", "./c.fits": "./c.St4",
                                                    "./Saturn.fits": second})
        with self.subTest("no frames"), tempfile.TemporaryDirectory() as top:
            self.folder(top, {})
            for loop in [skipping, replacing]:
                for shell in ["sh", "bash"]:
                    r = self.run_loop(shell, loop, top)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def folder(self, top, frames):
        """A folder `frames` in `top` holding `frames`, {name: bytes}, and
        beside it a folder bin with ccdmorph on PATH (under its emulator
        where it has one)."""
        bin_dir = os.path.join(top, "bin")
        folder = os.path.join(top, "frames")
        os.mkdir(bin_dir)
        os.mkdir(folder)
        wrapper = os.path.join(bin_dir, "ccdmorph")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(
                "'%s'" % word for word in program.command(PROGRAM)))
        os.chmod(wrapper, stat.S_IRWXU)
        for name, data in frames.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder

    def run_loop(self, shell, loop, top):
        """The loop run by `shell` in top/frames, its standard input at its
        end; its output with Windows' line ends made plain."""
        r = subprocess.run([shutil.which(shell), "-c", loop], cwd=os.path.join(top, "frames"),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=120, env=dict(os.environ, PATH=os.path.join(top, "bin")
                                                 + os.pathsep + os.environ["PATH"]))
        r.stdout = r.stdout.replace("\r\n", "\n")
        r.stderr = r.stderr.replace("\r\n", "\n")
        return r

    def assert_folder(self, folder, frames, outputs):
        """That `folder` holds `frames` as they are and `outputs`, {FITS
        file: the frame it holds}, and nothing else."""
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(list(frames) + ["dead.st4"] + [out[2:] for out in outputs]))
        for name, data in frames.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        for out, frame in outputs.items():
            with open(os.path.join(folder, out), "rb") as f:
                fits = f.read()
            self.assertEqual((len(fits), fits[2880:]), (34560, frames[frame[2:]][:31680]), out)

    def test_manual_page_gives_the_loops_as_typed(self):
        # groff fills and justifies a paragraph: a loop must be set as is,
        # each line of it a line of the rendered page.
        examples = re.search(r"^EXAMPLES\n(.*?)^\S", manual_page(), re.M | re.S).group(1)
        lines = [line.translate(TYPOGRAPHIC).rstrip() for line in examples.splitlines()]
        for language, loop in readme_loops(self.readme):
            for line in loop:
                with self.subTest(language=language, line=line):
                    self.assertTrue(any(shown.endswith(line) and
                                        not shown[:-len(line)].strip()
                                        for shown in lines),
                                    "not a line of EXAMPLES: %r" % line)

    def test_quick_start_runs_the_tests_whatever_build_holds(self):
        # The least build's cache keeps BUILD_TESTING off, and in such a
        # build ctest finds no test and exits 0 unless told that none is an
        # error; the test command turns the tests on and fails where none
        # ran (tests/fresh_machine.sh runs it so). Every --parallel of the
        # README's commands has a number, as "Getting it" asks.
        quick = re.search(r"^## Quick start\n(.*?)^## ", self.readme, re.M | re.S).group(1)
        lines = re.findall(r"^    (\S.*)$", quick, re.M)
        configure, _, test = lines[-1].split(" && ")
        self.assertEqual(configure, "cmake -S . -B build -DBUILD_TESTING=ON")
        self.assertRegex(test, r"^ctest --test-dir build .*--no-tests=error")
        least = "cmake -S . -B build -DBUILD_TESTING=OFF"
        commands = re.findall(r"^ *(cmake .*)$", self.readme, re.M)
        self.assertIn(least, commands)
        for parallel in re.findall(r"--parallel\b(?: \S+)?", "\n".join(commands)):
            with self.subTest(parallel):
                self.assertRegex(parallel, r"^--parallel \d+$")

    def test_picture_without_ds9(self):
        # The README's one command that makes a PNG with netpbm, run as it
        # stands on a frame whose first row alone is bright: a PNG of the
        # frame's size, the first row at the bottom, as DS9 shows it and as
        # the README says.
        need(shutil.which("fitstopnm") and shutil.which("pngtopnm"), "netpbm (Debian: netpbm)")
        section = re.search(r"^## The output, and how to look at it\n(.*?)^## ",
                            self.readme, re.M | re.S).group(1)
        (command,) = re.findall(r"^```sh\n(.*?)^```", section, re.M | re.S)
        self.assertIn("as DS9 shows the frame, the first row at the bottom", plain(section))
        pixels = bytearray((i % 192) // 4 for i in range(31680))
        pixels[:192] = b"\xff" * 192
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "m42.st4"), "wb") as f:
                f.write(bytes(pixels) + b"\x99" + b"t" * 80 + b"150 10 1 2.5\r\n")
            subprocess.run([*program.command(PROGRAM), "m42.st4", "m42.fits"], cwd=top,
                           check=True, capture_output=True, timeout=60)
            r = subprocess.run(["sh", "-c", command], cwd=top, capture_output=True,
                               timeout=60)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            with open(os.path.join(top, "m42.png"), "rb") as f:
                png = f.read()
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(png[12:16], b"IHDR")
            self.assertEqual(struct.unpack(">II", png[16:24]), (192, 165))
            pgm = subprocess.run(["pngtopnm", "m42.png"], cwd=top, capture_output=True,
                                 check=True, timeout=60).stdout
        header = b"P5\n192 165\n255\n"
        self.assertEqual(pgm[:len(header)], header)
        rows = pgm[len(header):]
        self.assertEqual(len(rows), 31680)
        self.assertEqual(rows[-192:], b"\xff" * 192)
        self.assertNotIn(255, rows[:-192])

    def test_sanitizer_test_preset_leaves_out_the_file_system_test(self):
        # LeakSanitizer cannot run where the file-system test puts the
        # program (under ptrace, without /proc).
        self.assertRegex(read("tests/engine/CMakeLists.txt"),
                         r"set_tests_properties\(filesystems PROPERTIES LABELS filesystems")
        presets = json.loads(read("CMakePresets.json"))["testPresets"]
        (sanitize,) = [p for p in presets if p["name"] == "sanitize"]
        self.assertEqual(sanitize.get("filter", {}).get("exclude", {}).get("label"),
                         "^filesystems$")
        self.assertIn("\nctest --preset sanitize\n", read("doc/building.md"))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(2))
    GROFF = sys.argv.pop(1)
    main(skipped=0)
