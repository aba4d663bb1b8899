#!/usr/bin/env bash
# Converts a few hundred copies of the sample and copies the same files with
# cp, in the same run, and prints the time per file of each and their ratio.
# Beside them: the floor (bench/floor.c, a static C program that makes only
# the system calls a conversion that survives a power cut needs: the file
# and its directory flushed), the same floor without its flushes, to tell
# what they cost here, and ccdmorph replacing existing outputs: FITS files
# of an earlier run (a copy of a frame would be refused, as ccdmorph never
# replaces an ST-4 frame). A run of ccdmorph that fails stops the benchmark.
# Usage: bench/convert_vs_cp.sh PATH_TO_CCDMORPH [COUNT] [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
count=${2:-300}
rounds=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq "$count"); do cp "$here/../examples/sample.st4" "$work/$i.st4"; done
cc -O2 -static -o "$work/floor" "$here/floor.c"
cc -O2 -static -DNO_FLUSH -o "$work/floor-noflush" "$here/floor.c"
printf o >"$work/answer"
cd "$work"
"$program" 1.st4 earlier.fits </dev/null || { echo "$program cannot convert the sample" >&2; exit 1; }

# One loop over all files, in nanoseconds. With "replace", every output
# exists already and the question is answered from a file.
loop() {
  local mode=$1 start end
  shift
  if [ "$mode" = replace ]; then
    for i in $(seq "$count"); do cp earlier.fits "$i.out"; done
  else
    rm -f ./*.out
  fi
  start=$(date +%s%N)
  for i in $(seq "$count"); do
    "$@" "$i.st4" "$i.out" <answer 2>/dev/null || { echo "$* $i.st4 failed" >&2; exit 1; }
  done
  end=$(date +%s%N)
  echo $((end - start))
}

# The rounds interleave the contenders and each keeps its fastest round, so
# that a busy moment of the machine does not favour one of them.
declare -A best
for _ in $(seq "$rounds"); do
  for who in ccdmorph cp floor unflushed replace; do
    case $who in
      ccdmorph) t=$(loop new "$program") ;;
      cp) t=$(loop new cp) ;;
      floor) t=$(loop new ./floor) ;;
      unflushed) t=$(loop new ./floor-noflush) ;;
      replace) t=$(loop replace "$program") ;;
    esac
    if [ -z "${best[$who]:-}" ] || [ "$t" -lt "${best[$who]}" ]; then best[$who]=$t; fi
  done
done

awk -v o="${best[ccdmorph]}" -v c="${best[cp]}" -v f="${best[floor]}" \
    -v u="${best[unflushed]}" -v r="${best[replace]}" -v n="$count" 'BEGIN {
  printf "ccdmorph, new outputs:        %7.1f us per file\n", o / n / 1000
  printf "ccdmorph, replacing:          %7.1f us per file\n", r / n / 1000
  printf "floor (static C, same calls): %7.1f us per file\n", f / n / 1000
  printf "the two flushes of a file:    %7.1f us per file (floor less its flushes)\n", (f - u) / n / 1000
  printf "cp (flushes nothing):         %7.1f us per file\n", c / n / 1000
  printf "ratio ccdmorph/floor: %.2f (target <= 1.3)\n", o / f
  printf "ratio ccdmorph/cp:    %.2f (for scale)\n", o / c
  printf "replacing/new:        %.2f\n", r / o
}'
