#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the C example against
# the installed library twice, through find_package and through pkg-config,
# then runs both builds and the installed program on a converted file.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [C_FLAGS]
set -euo pipefail
build=$1 source=$2 cflags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/ccdmorph"
test -f "$prefix/share/man/man1/ccdmorph.1.gz"
test -f "$prefix/share/doc/ccdmorph/LICENSE"
# The library's folder: lib, or the multiarch one (lib/x86_64-linux-gnu)
# where the build installs into /usr or was told so (a Debian package's).
library=$(find "$prefix" -name libccdmorph-fits.so)
libdir=$(dirname "$library")
# One header, and the library exports what it declares with FITS_API and
# nothing else.
test "$(ls "$prefix/include/ccdmorph")" = FITS.h
declared=$(grep -o 'FITS_API [^(]*(' "$prefix/include/ccdmorph/FITS.h" | grep -o 'Fits[A-Za-z]*' | sort)
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
if [ -z "$declared" ] || [ "$declared" != "$exported" ]; then
  printf 'declared:\n%s\nexported:\n%s\n' "$declared" "$exported" >&2
  exit 1
fi

cmake -S "$source/tests/release/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" -DEXAMPLE="$source/examples/fitsinfo.c" >/dev/null
cmake --build "$work/cmake" >/dev/null

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$work/fitsinfo-pc" "$source/examples/fitsinfo.c" $(pkg-config --cflags --libs ccdmorph-fits)

# (A program linked to the shared library finds it there by LD_LIBRARY_PATH.)
LD_LIBRARY_PATH=$libdir "$prefix/bin/ccdmorph" "$source/examples/sample.st4" "$work/sample.fit"
expected='axes:   2 (192 x 165 x 1)'
out=$("$work/cmake/fitsinfo" "$work/sample.fit")
grep -qxF "$expected" <<<"$out"
out=$(LD_LIBRARY_PATH=$libdir "$work/fitsinfo-pc" "$work/sample.fit")
grep -qxF "$expected" <<<"$out"
echo "installed library works through find_package and pkg-config"
