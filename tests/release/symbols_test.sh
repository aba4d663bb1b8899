#!/usr/bin/env bash
# The shared FITS library against the Debian symbols file, as the source
# package's build checks it (dh_makeshlibs, dpkg-gensymbols at its default
# level): a routine that the file lists and the library no longer exports
# fails; a new one passes, with the file's difference shown.
# Usage: symbols_test.sh LIBRARY SYMBOLS_FILE VERSION
set -euo pipefail
library=$(realpath "$1") symbols=$(realpath "$2") version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# dpkg-gensymbols of Debian 13 reads the package's control file.
mkdir debian
printf 'Source: ccdmorph\n\nPackage: libccdmorph-fits1\nArchitecture: any\n' >debian/control
dpkg-gensymbols -c1 -plibccdmorph-fits1 -v"$version" -e"$library" -I"$symbols" \
  -O"$work/symbols"
echo "every routine of $symbols is exported"
