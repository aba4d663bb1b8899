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


def report_skips(result):
    """Says on standard error why each test of `result` that skipped did:
    ctest shows it with -V, and CI's log prints it from ctest's log, in the
    form of the stand-ins' "NAME skipped: ..." (missing_need.sh)."""
    script = os.path.basename(sys.argv[0])
    for test, reason in result.skipped:
        name = test.id().replace("__main__.", "")
        print("%s %s skipped: %s" % (script, name, reason), file=sys.stderr)


def main(skipped=SKIPPED):
    """unittest.main, with `skipped` as the status of a run that passed but
    skipped a test, and the skips' reasons said."""
    result = unittest.main(exit=False).result
    report_skips(result)
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(skipped if result.skipped else 0)
