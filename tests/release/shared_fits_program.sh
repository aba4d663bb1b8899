#!/usr/bin/env bash
# The program of a build with CCDMORPH_SHARED_FITS_PROGRAM, as a distribution
# ships it: it needs libccdmorph-fits.so.1 and the system's C++ run-time,
# and defines none of the library's routines itself, so that each call of
# one goes to the shared library.
# Usage: shared_fits_program.sh READELF NM PROGRAM
set -euo pipefail
readelf=$1 nm=$2 program=$3
needed=$("$readelf" -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in libccdmorph-fits.so.1 libstdc++.so.6; do
  grep -qxF "$library" <<<"$needed" ||
    { echo "$program does not need $library; it needs: $needed" >&2; exit 1; }
done
own=$("$nm" --defined-only "$program" | awk '$3 ~ /^Fits/ { print $3 }')
if [ -n "$own" ]; then
  echo "$program defines the library's routines itself: $own" >&2
  exit 1
fi
echo "$program calls the shared library"
