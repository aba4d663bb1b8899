"""The converted sample as real FITS tools see it: astropy and CFITSIO's
fitsverify. Usage: peers_test.py PATH_TO_CCDMORPH PATH_TO_SAMPLE

A missing peer skips its test, unless CCDMORPH_REQUIRE_PEERS=1 (as in CI),
where it fails (see peers.py)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import peers
import program

PROGRAM = SAMPLE = None


class PeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory()
        cls.fits = os.path.join(cls._dir.name, "sample.fit")
        subprocess.run([*program.command(PROGRAM), SAMPLE, cls.fits],
                       check=True)
        with open(SAMPLE, "rb") as f:
            cls.pixels = f.read()[:31680]

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def test_astropy_reads_pixels_and_values(self):
        try:
            import warnings
            from astropy.io import fits
            import numpy
        except ImportError:
            peers.need(False, "astropy (python3-astropy)")
        with warnings.catch_warnings():
            # The mandatory cards are not in fixed format; astropy says so.
            warnings.simplefilter("ignore")
            with fits.open(self.fits) as hdus:
                self.assertEqual(len(hdus), 1)
                header, data = hdus[0].header, hdus[0].data
                self.assertEqual(data.dtype, numpy.uint8)
                self.assertEqual(data.shape, (165, 192))
                self.assertEqual(data.tobytes(), self.pixels)
                expected = {"EXPTIME": 15.0, "FOCAL": 254.0,
                            "AREA": 8107.08, "CALIB": 1.25}
                for key, value in expected.items():
                    self.assertEqual(header[key], value, key)

    def test_fitsverify_finds_only_the_fixed_format_errors(self):
        # A value the trailer does not supply is left blank, which FITS
        # reads as undefined; fitsverify warns once for each.
        peers.need(shutil.which("fitsverify"), "fitsverify")
        pixels_only = os.path.join(self._dir.name, "pixels.st4")
        with open(pixels_only, "wb") as f:
            f.write(self.pixels)
        blank = os.path.join(self._dir.name, "blank.fit")
        subprocess.run([*program.command(PROGRAM), pixels_only, blank], check=True,
                       stderr=subprocess.DEVNULL)
        keys = ["EXPTIME", "FOCAL", "AREA", "CALIB"]  # keywords 10 to 13
        undefined = ["Keyword #%d, %s has a null value." % (n, key)
                     for n, key in enumerate(keys, 10)]
        for fits, warnings in [(self.fits, []), (blank, undefined)]:
            with self.subTest(os.path.basename(fits)):
                out = subprocess.run(["fitsverify", fits], text=True,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT).stdout
                errors = re.findall(r"^\*\*\* Error: +(.*)$", out, re.M)
                self.assertEqual(errors, [
                    "SIMPLE   mandatory keyword is not in logical fixed format:",
                    "BITPIX   mandatory keyword is not in integer fixed format:",
                    "NAXIS    mandatory keyword is not in integer fixed format:",
                    "NAXIS1   mandatory keyword is not in integer fixed format:",
                    "NAXIS2   mandatory keyword is not in integer fixed format:",
                ])
                warned = re.findall(r"^\*\*\* Warning: +(.*)$", out, re.M)
                self.assertEqual(warned, warnings)
                self.assertIn("%d warning(s) and 5 error(s)" % len(warnings),
                              out)


if __name__ == "__main__":
    SAMPLE = os.path.abspath(sys.argv.pop(2))
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    peers.main()
