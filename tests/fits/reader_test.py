"""The FITS module's reader against astropy, on a corpus astropy writes.
Usage: reader_test.py PATH_TO_FITS_DUMP

For each file, our fields, header size (astropy's data offset), every pixel
(astropy's raw data, BZERO/BSCALE not applied) and the limits must agree.
A missing astropy skips, unless CCDMORPH_REQUIRE_PEERS=1, where it fails
(see peers.py)."""
import os
import subprocess
import sys
import tempfile
import unittest
import warnings


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import peers
import program

DUMP = None

try:
    import numpy as np
    from astropy.io import fits
except ImportError:
    np = fits = None


def corpus():
    """(name, HDU) pairs: what astropy writes for the cases that matter."""
    rng = np.random.default_rng(7)
    cases = []
    shapes = {1: (37,), 2: (23, 41), 3: (3, 17, 29)}  # numpy order: z, y, x
    for dtype in ["uint8", "int16", "int32", "float32"]:
        for naxis, shape in shapes.items():
            if dtype == "float32":
                data = rng.normal(0, 1e3, shape).astype(dtype)
            else:
                info = np.iinfo(dtype)
                data = rng.integers(info.min, info.max, shape, endpoint=True,
                                    dtype=dtype)
            cases.append(("%s-%dd" % (dtype, naxis), fits.PrimaryHDU(data)))
    # BZERO and BSCALE: unsigned 16 bits are stored with BZERO 32768; a
    # scaled float image gets both.
    cases.append(("uint16-bzero", fits.PrimaryHDU(
        rng.integers(0, 65535, (20, 30), dtype="uint16"))))
    scaled = fits.PrimaryHDU(rng.normal(100, 20, (16, 16)).astype("float32"))
    scaled.scale("int16", bzero=100, bscale=0.01)
    cases.append(("int16-scaled", scaled))
    # Several header blocks, keywords beginning with END, and string values
    # holding a "/".
    long = fits.PrimaryHDU(rng.integers(0, 255, (10, 12), dtype="uint8"))
    long.header["ENDTIME"] = "12:34:56"
    long.header["ENDDATE"] = "2026-12-22"
    long.header["DATE-OBS"] = ("12/03/95", "date as old headers wrote it")
    long.header["OBJECT"] = "M 42 / Orion's nebula"
    for i in range(100):
        long.header["HISTORY"] = "step %d of a long reduction" % i
    cases.append(("long-header", long))
    special = np.array([[np.nan, np.inf, -np.inf, 1.5],
                        [-0.0, 0.0, 3e38, -3e38]], dtype="float32")
    cases.append(("float32-nan-inf", fits.PrimaryHDU(special)))
    # FITS reads every NaN as a blank pixel: quiet and signalling, either
    # sign, any payload.
    nans = np.array([[0x7FC00000, 0xFFC00000, 0x7F800001, 0xFF800001],
                     [0x7FFFFFFF, 0x7FA00000, 0x3F800000, 0xC0000000]],
                    dtype="uint32").view("float32")
    cases.append(("float32-nan-kinds", fits.PrimaryHDU(nans)))
    cases.append(("float32-above-1e38",
                  fits.PrimaryHDU(np.full((3, 3), 2e38, dtype="float32"))))
    cases.append(("uint8-constant", fits.PrimaryHDU(np.full((4, 5), 7, dtype="uint8"))))
    # Files the module must refuse.
    cases.append(("refuse-bitpix-64", fits.PrimaryHDU(np.zeros((4, 4), "float64"))))
    cases.append(("refuse-bitpix64", fits.PrimaryHDU(np.zeros((4, 4), "int64"))))
    cases.append(("refuse-naxis0", fits.PrimaryHDU()))
    cases.append(("refuse-naxis4", fits.PrimaryHDU(np.zeros((2, 2, 2, 2), "int16"))))
    cases.append(("refuse-axis-of-1", fits.PrimaryHDU(np.zeros((1, 5), "int16"))))
    return cases


def expected_limits(raw):
    values = raw[~np.isnan(raw)].astype(np.float64)
    lo = min([1e38] + [values.min()] if values.size else [1e38])
    hi = max([-1e38] + [values.max()] if values.size else [-1e38])
    return lo, hi


class ReaderTest(unittest.TestCase):
    def test_corpus(self):
        peers.need(fits is not None, "astropy and numpy (python3-astropy)")
        with tempfile.TemporaryDirectory() as tmp:
            for name, hdu in corpus():
                with self.subTest(name):
                    path = os.path.join(tmp, name + ".fits")
                    hdu.writeto(path)
                    self.check(path, name.startswith("refuse"), tmp)

    def check(self, path, refuse, tmp):
        pixels = os.path.join(tmp, "pixels.bin")
        out = subprocess.run([*program.command(DUMP), path, pixels],
                             capture_output=True, text=True,
                             check=True).stdout.split()
        if refuse:
            self.assertEqual(out, ["header", "refused"])
            return
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with fits.open(path, do_not_scale_image_data=True) as hdus:
                header = hdus[0].header
                raw = hdus[0].data
                offset = hdus.fileinfo(0)["datLoc"]
        simple, naxis, n1, n2, n3, bitpix = map(int, out[:6])
        bzero, bscale = float(out[6]), float(out[7])
        size = int(out[8])
        lo, hi = float(out[9]), float(out[10])
        self.assertEqual(simple, 1)
        self.assertEqual(naxis, header["NAXIS"])
        shape = [header["NAXIS%d" % i] for i in range(1, naxis + 1)]
        self.assertEqual([n1, n2, n3], shape + [1] * (3 - naxis))
        self.assertEqual(bitpix, header["BITPIX"])
        self.assertEqual(bzero, header.get("BZERO", 0.0))
        self.assertEqual(bscale, header.get("BSCALE", 1.0))
        self.assertEqual(size, offset)
        ours = np.fromfile(pixels, dtype=">f8")
        theirs = raw.astype(np.float64).ravel()  # C order: x fastest
        self.assertEqual(ours.size, theirs.size)
        # A NaN pixel is a NaN, whichever; every other value is exact, the
        # sign of a zero included.
        np.testing.assert_array_equal(ours, theirs)  # NaN equals NaN here
        numbers = ~np.isnan(theirs)
        self.assertEqual(np.signbit(ours[numbers]).tolist(),
                         np.signbit(theirs[numbers]).tolist())
        self.assertEqual((lo, hi), expected_limits(raw))


if __name__ == "__main__":
    DUMP = os.path.abspath(sys.argv.pop(1))
    peers.main()
