#!/usr/bin/env bash
# The shared FITS library's interface against the baseline in the tree
# (libabigail): abidiff compares the types and functions that the library
# exports with those recorded, and any change but an added routine fails
# (abidiff exits non-zero; a moved field of FITSHEADER sets only its
# "changed" bit, not "incompatible", and fails all the same). The
# .abignore file beside BASELINE names what is not counted (the C
# library's FILE). The library must have debug information, or abidiff
# sees no types.
#   abi_test.sh LIBRARY BASELINE                    the test
#   abi_test.sh --renew LIBRARY BASELINE SOURCE_DIR writes BASELINE anew
# --renew records only the exported interface, and no path of this
# machine: no corpus or compilation folder, no source lines, and the
# translation units' names relative to SOURCE_DIR.
set -euo pipefail
if [ "${1:-}" = --renew ]; then
  library=$2 baseline=$3 source=$4
  xml=$(abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed \
    --exported-interfaces-only "$library")
  printf '%s\n' "${xml//"path='$source/"/path=\'}" >"$baseline.new"
  mv "$baseline.new" "$baseline"
  echo "wrote $baseline"
  exit 0
fi
library=$1 baseline=$2
status=0
report=$(abidiff --no-added-syms --suppressions "${baseline%%.so.*}.abignore" "$baseline" \
  "$library") || status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report"
  echo "abidiff exited $status: the interface of $library is not the baseline's" \
    "(CONTRIBUTING.md, \"The library's interface\")" >&2
  exit 1
fi
echo "the interface of $library is the baseline's"
