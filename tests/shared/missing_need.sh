#!/bin/sh
# Stands in for a test whose needs were missing when the build was
# configured (see TestNeeds.cmake). A missing required need fails; a missing
# peer skips, or fails where CCDMORPH_REQUIRE_PEERS=1.
# Usage: missing_need.sh required|peer TEST WHAT DEBIAN_PACKAGES SKIP_STATUS
kind=$1 test=$2 what=$3 packages=$4 skipped=$5
status=1 verdict="cannot run"
if [ "$kind" = peer ] && [ "${CCDMORPH_REQUIRE_PEERS:-}" != 1 ]; then
  status=$skipped verdict=skipped
fi
echo "$test $verdict: missing $what."
echo "On Debian or Ubuntu: sudo apt-get install $packages, then configure again."
exit "$status"
