"""The C example of the reading interface, on a file the converter wrote and
on small scaled images.
Usage: fitsinfo_test.py PATH_TO_FITSINFO PATH_TO_CCDMORPH PATH_TO_SAMPLE"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program

FITSINFO = PROGRAM = SAMPLE = None


def card(keyword, value=""):
    text = keyword.ljust(8)
    if value:
        text += "= " + value.rjust(20)
    return text.ljust(80).encode()


def int16_image(values, bzero, bscale):
    """A one-axis BITPIX 16 image with BZERO and BSCALE cards."""
    header = b"".join([card("SIMPLE", "T"), card("BITPIX", "16"), card("NAXIS", "1"),
                       card("NAXIS1", str(len(values))), card("BZERO", bzero),
                       card("BSCALE", bscale), card("END")])
    header += b" " * (-len(header) % 2880)
    return header + struct.pack(">%dh" % len(values), *values)


class FitsinfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fit = os.path.join(cls.tmp.name, "sample.fit")
        subprocess.run([*program.command(PROGRAM), SAMPLE, cls.fit], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fitsinfo(self, name, **kwargs):
        return subprocess.run([*program.command(FITSINFO), name], capture_output=True,
                              text=True, **kwargs)

    def test_converted_sample(self):
        with open(SAMPLE, "rb") as f:
            pixels = f.read()[:31680]
        r = self.fitsinfo(self.fit, check=True)
        self.assertEqual(r.stdout, "axes:   2 (192 x 165 x 1)\nBITPIX: 8\n"
                                   "BZERO:  0\nBSCALE: 1\n"
                                   "min:    %d\nmax:    %d\n"
                                   % (min(pixels), max(pixels)))

    def test_scaled_images_show_the_physical_range(self):
        cases = [
            # unsigned 16-bit data as FITS stores it: astropy shows 9..65384
            ("BZERO 32768", [-32759, 0, 32616], "32768", "1",
             "min:    -32759\nmax:    32616\n"
             "physical: 9 to 65384 (BZERO + BSCALE x value)\n"),
            ("BSCALE alone", [-3, 4], "0", "2.5",
             "min:    -3\nmax:    4\nphysical: -7.5 to 10 (BZERO + BSCALE x value)\n"),
            # a negative BSCALE turns the stored maximum into the physical minimum
            ("negative BSCALE", [-10, 20, 5], "100", "-0.5",
             "min:    -10\nmax:    20\nphysical: 90 to 105 (BZERO + BSCALE x value)\n"),
        ]
        for name, values, bzero, bscale, limits in cases:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, "scaled.fits")
                with open(path, "wb") as f:
                    f.write(int16_image(values, bzero, bscale))
                r = self.fitsinfo(path, check=True)
                self.assertTrue(r.stdout.endswith(limits), r.stdout)

    def test_refused_file(self):
        r = self.fitsinfo(SAMPLE)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a FITS image", r.stderr)

    def test_refusals_say_the_modules_reason(self):
        short = int16_image([1, 2, 3], "0", "1")[:-1]
        naxis4 = b"".join([card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "4"),
                           card("END")]).ljust(2880)
        cases = [
            ("no such file", None, "missing.fits: cannot open the file\n"),
            ("NAXIS 4", naxis4, "NAXIS 4: not a FITS image this reader accepts: "
             "NAXIS is not 1, 2 or 3\n"),
            ("short", short, "short: cannot read the data unit: "
             "the file ends inside the data unit\n"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, name if data else "missing.fits")
                if data:
                    with open(path, "wb") as f:
                        f.write(data)
                r = self.fitsinfo(path)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.endswith(reason), r.stderr)

    def test_file_names_up_to_80_characters(self):
        # The same file under names of 80 and 81 characters: extra slashes
        # name the same directory.
        directory, base = os.path.split(self.fit)
        if len(self.fit) > 80:
            self.skipTest("temporary directory name too long")
        for length, status in [(80, 0), (81, 1)]:
            with self.subTest(length):
                name = directory + "/" * (1 + length - len(self.fit)) + base
                self.assertEqual(len(name), length)
                r = self.fitsinfo(name)
                self.assertEqual(r.returncode, status, r.stderr)
                if status:
                    self.assertEqual(r.stdout, "")
                    self.assertIn("file name longer than 80 bytes", r.stderr)

    def test_report_that_cannot_be_written(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "w") as full:
            r = subprocess.run([*program.command(FITSINFO), self.fit], stdout=full, stderr=subprocess.PIPE,
                               text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot write the report", r.stderr)


if __name__ == "__main__":
    SAMPLE = os.path.abspath(sys.argv.pop(3))
    PROGRAM = os.path.abspath(sys.argv.pop(2))
    FITSINFO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
