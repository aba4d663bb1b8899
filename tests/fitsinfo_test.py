"""The C example of the reading interface, on a file the converter wrote.
Usage: fitsinfo_test.py PATH_TO_FITSINFO PATH_TO_CCDMORPH PATH_TO_SAMPLE"""
import os
import subprocess
import sys
import tempfile
import unittest

import program

FITSINFO = PROGRAM = SAMPLE = None


class FitsinfoTest(unittest.TestCase):
    def test_converted_sample(self):
        with open(SAMPLE, "rb") as f:
            pixels = f.read()[:31680]
        with tempfile.TemporaryDirectory() as tmp:
            fit = os.path.join(tmp, "sample.fit")
            subprocess.run([*program.command(PROGRAM), SAMPLE, fit],
                           check=True)
            out = subprocess.run([*program.command(FITSINFO), fit],
                                 capture_output=True, text=True,
                                 check=True).stdout
        self.assertEqual(out, "axes:   2 (192 x 165 x 1)\nBITPIX: 8\n"
                              "BZERO:  0\nBSCALE: 1\n"
                              "min:    %d\nmax:    %d\n"
                              % (min(pixels), max(pixels)))

    def test_refused_file(self):
        r = subprocess.run([*program.command(FITSINFO), SAMPLE],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a FITS image", r.stderr)


if __name__ == "__main__":
    SAMPLE = os.path.abspath(sys.argv.pop(3))
    PROGRAM = os.path.abspath(sys.argv.pop(2))
    FITSINFO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
