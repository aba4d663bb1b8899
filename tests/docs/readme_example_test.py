"""The README's C example of the library, built from the README as it
stands (tests/docs/CMakeLists.txt), says what a user's program should: a wrong
call, a file it cannot open, one that is no FITS image, one cut short
inside its data unit, each with its reason and a status that is not 0;
and the shape and limits of a converted frame.
Usage: readme_example_test.py PATH_TO_EXAMPLE PATH_TO_CCDMORPH PATH_TO_SAMPLE"""
import os
import subprocess
import sys
import tempfile
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program

EXAMPLE = PROGRAM = SAMPLE = None


class ReadmeExampleTest(unittest.TestCase):
    def test_what_it_says(self):
        with open(SAMPLE, "rb") as f:
            pixels = f.read()[:31680]
        with tempfile.TemporaryDirectory() as top:
            frame = os.path.join(top, "frame.fits")
            subprocess.run([*program.command(PROGRAM), SAMPLE, frame], check=True)
            with open(frame, "rb") as f:
                converted = f.read()
            with open(os.path.join(top, "cut.fits"), "wb") as f:
                f.write(converted[:-1])
            # arguments, status, standard output, the end of standard error
            cases = [
                ([], 2, "", " file.fits\n"),
                (["frame.fits", "frame.fits"], 2, "", " file.fits\n"),
                (["missing.fits"], 1, "", "missing.fits: cannot open the file\n"),
                (["cut.fits"], 1, "", "cut.fits: the file ends inside the data unit\n"),
                (["frame.fits"], 0, "192 x 165, %d to %d\n" % (min(pixels), max(pixels)), ""),
            ]
            for args, status, stdout, stderr in cases:
                with self.subTest(args=args):
                    r = subprocess.run([*program.command(EXAMPLE), *args], cwd=top,
                                       capture_output=True, text=True)
                    self.assertEqual((r.returncode, r.stdout.replace("\r\n", "\n")),
                                     (status, stdout), r.stderr)
                    self.assertTrue(r.stderr.replace("\r\n", "\n").endswith(stderr),
                                    r.stderr)
                    if status:
                        self.assertNotIn("no error", r.stderr)
            r = subprocess.run([*program.command(EXAMPLE), SAMPLE], capture_output=True,
                               text=True)
            self.assertEqual((r.returncode, r.stdout), (1, ""))
            self.assertRegex(r.stderr, r"^.*sample\.st4: \S")


if __name__ == "__main__":
    SAMPLE = os.path.abspath(sys.argv.pop(3))
    PROGRAM = os.path.abspath(sys.argv.pop(2))
    EXAMPLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
