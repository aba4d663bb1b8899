"""Writes output/rules/case_fold_table.inc, the letters that a file system which
ignores case takes as one: each code point of the Basic Multilingual Plane
mapped to the lower case of its upper case, where both are single code
points (as exFAT's up-case table and Windows' do it), in runs.

Usage: python3 output/rules/make_case_fold.py > output/rules/case_fold_table.inc"""
import unicodedata

folds = {}
for cp in range(0x10000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    upper = chr(cp).upper()
    upper = upper if len(upper) == 1 else chr(cp)
    lower = upper.lower()
    lower = lower if len(lower) == 1 else upper
    if lower != chr(cp):
        folds[cp] = ord(lower)

# Runs of code points with one difference to their folded letter: every
# code point from first to last (step 1), or every other one (step 2: the
# upper and lower case letters of a script that alternate).
runs = []
points = sorted(folds)
i = 0
while i < len(points):
    first = points[i]
    delta = folds[first] - first

    def run(step):
        j = i
        while (j + 1 < len(points) and points[j + 1] == points[j] + step
               and folds[points[j + 1]] - points[j + 1] == delta):
            j += 1
        return j

    one, two = run(1), run(2)
    step, last = (2, two) if two > one else (1, one)
    runs.append((first, points[last], step, delta))
    i = last + 1

print("// Made by make_case_fold.py from Unicode %s; do not edit." %
      unicodedata.unidata_version)
for first, last, step, delta in runs:
    print("{0x%04X, 0x%04X, %d, %d}," % (first, last, step, delta))
