"""Another build's program writes what the build machine's program writes:
the same FITS bytes but for the conversion time (card 9, bytes 640-719), the
same status and the same messages (a Windows program's with CR LF line
ends). Number formatting is where two C libraries could differ, so the
trailers cover its edges.
Usage: same_output_test.py NATIVE_CCDMORPH OTHER_CCDMORPH"""
import os
import subprocess
import sys
import tempfile
import unittest

import cli_test as cli

# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program

NATIVE = OTHER = None
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "examples", "sample.st4")

TRAILERS = [
    b"150 10 1 2.5",
    b"1 0.005 0.0049 -0.005",          # rounding halfway and below it
    b"4294967295 1E+40 1e-330 -0",     # widest exposure, exponential, zero
    b"99999 3.14159265358979 1e300 NaN",
    b"150 ten 1 2.5",                  # a value left blank
    b"",
]


def run(command, directory, out):
    r = subprocess.run([*command, "in.st4", out, "-v"], cwd=directory,
                       input=b"o", capture_output=True, timeout=20)
    return r.returncode, r.stdout, r.stderr


def line_ends(data):
    """`data` with the other program's line ends."""
    return data.replace(b"\n", b"\r\n") if program.is_windows(OTHER) else data


class SameOutputTest(unittest.TestCase):
    def test_same_fits_bytes_but_the_conversion_time(self):
        with open(SAMPLE, "rb") as f:
            inputs = [("sample", f.read()), ("pixels only", cli.PIXELS)]
        inputs += [(t.decode(), cli.st4(t)) for t in TRAILERS]
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in inputs:
                with self.subTest(name):
                    with open(os.path.join(tmp, "in.st4"), "wb") as f:
                        f.write(data)
                    status, stdout, stderr = run([NATIVE], tmp, "out.fit")
                    os.rename(os.path.join(tmp, "out.fit"),
                              os.path.join(tmp, "native.fit"))
                    self.assertEqual(run(program.command(OTHER), tmp,
                                         "out.fit"),
                                     (status, line_ends(stdout),
                                      line_ends(stderr)))
                    os.rename(os.path.join(tmp, "out.fit"),
                              os.path.join(tmp, "other.fit"))
                    fits = []
                    for out in ["native.fit", "other.fit"]:
                        with open(os.path.join(tmp, out), "rb") as f:
                            fits.append(f.read())
                        os.unlink(os.path.join(tmp, out))
                    self.assertEqual(len(fits[0]), 34560)
                    self.assertEqual(fits[0][:640], fits[1][:640])
                    self.assertEqual(fits[0][720:], fits[1][720:])


if __name__ == "__main__":
    OTHER = os.path.abspath(sys.argv.pop(2))
    NATIVE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
