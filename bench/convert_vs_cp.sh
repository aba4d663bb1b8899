#!/usr/bin/env bash
# Converts a few hundred copies of the sample and copies the same files with
# cp, in the same run, and prints the time per file of each and their ratio.
# Usage: bench/convert_vs_cp.sh PATH_TO_CCDMORPH [COUNT] [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
count=${2:-300}
rounds=${3:-5}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq "$count"); do cp "$here/../examples/sample.st4" "$work/$i.st4"; done
cd "$work"

# Best of several rounds of one loop over all files, in nanoseconds.
best() {
  local best=0 start end
  for _ in $(seq "$rounds"); do
    rm -f ./*.out
    start=$(date +%s%N)
    for i in $(seq "$count"); do "$@" "$i.st4" "$i.out"; done
    end=$(date +%s%N)
    if [ "$best" = 0 ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  echo "$best"
}

ours=$(best "$program")
theirs=$(best cp)
awk -v o="$ours" -v t="$theirs" -v n="$count" 'BEGIN {
  printf "ccdmorph: %.1f us per file\n", o / n / 1000
  printf "cp:       %.1f us per file\n", t / n / 1000
  printf "ratio ccdmorph/cp: %.2f\n", o / t
}'
