"""What the end-to-end tests share about their peers, the tools that check
ccdmorph's work (astropy, numpy, fitsverify, ...).

A test whose peer is missing is skipped, and then the whole run exits with
SKIPPED, which ctest maps (SKIP_RETURN_CODE) to a skipped test instead of a
passed one. Where CCDMORPH_REQUIRE_PEERS=1 (as in CI) a missing peer fails
the test instead."""
import os
import sys
import unittest

SKIPPED = 77  # CCDMORPH_SKIPPED in TestNeeds.cmake
REQUIRED = os.environ.get("CCDMORPH_REQUIRE_PEERS") == "1"


def need(available, what):
    """Skips the calling test, or fails it where peers are required, unless
    `what` (a name and its Debian package) is available."""
    if not available:
        if REQUIRED:
            raise AssertionError("%s is required here but missing" % what)
        raise unittest.SkipTest("%s not installed" % what)


def main():
    """unittest.main, with SKIPPED as the status of a run that passed but
    skipped a test."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
