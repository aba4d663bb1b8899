"""The fold of letters (output/rules/case_fold.cc and its table) against the
Unicode data, read by a route of its own: the data files of Debian's
unicode-data (UnicodeData.txt, SpecialCasing.txt, CaseFolding.txt and
DerivedAge.txt in /usr/share/unicode), not Python's unicodedata, from which
output/rules/make_case_fold.py made the table. Every code point is folded by
FoldCase itself, through tests/rules/case_fold_dump.

The rule, as the up-case tables of exFAT and Windows have it: each code
point of the Basic Multilingual Plane goes to the lower case of its upper
case, each taken where it is one code point (a full mapping of
SpecialCasing.txt, which no condition limits, before the simple one of
UnicodeData.txt), else the code point as it is: "ß" (upper case "SS")
stays, "İ" (lower case "i" and a combining dot) stays, "ı" goes to "i".

The table names the version of Unicode it was made from on its first line,
and the data may be of a later one: only the code points assigned in the
table's version (DerivedAge.txt) are held to it, and a mapping to a code
point assigned later is taken as none, since that version had no such
letter; the code points assigned later must fold to themselves. Data older
than the table's cannot tell its newer letters: the test skips (fails where
peers are required).

Usage: case_fold_test.py PATH_TO_CASE_FOLD_DUMP PATH_TO_CASE_FOLD_TABLE"""
import os
import re
import subprocess
import sys
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import program
from peers import main, need

DATA = "/usr/share/unicode"
DUMP = None   # case_fold_dump's command
TABLE = None  # output/rules/case_fold_table.inc

# Where the rule parts from Unicode's case folding (CaseFolding.txt, its
# common and simple entries), which keeps "ı" apart from "I" and "i" for
# Turkish and Azeri's sake; the up-case tables take its upper case, "I".
APART_IN_CASE_FOLDING = {0x0131}


def version(text):
    return tuple(int(part) for part in text.split("."))


def data_file(name):
    """The lines of a data file without comments, and its version, from
    its first line (# NAME-VERSION.txt); UnicodeData.txt has none."""
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = re.match(r"# %s-([\d.]+)\.txt" % name[:-4], lines[0]) if lines else None
    fields = [[part.strip() for part in line.split("#")[0].split(";")] for line in lines]
    return [f for f in fields if f[0]], found and found[1]


def code_points(field):
    return [int(part, 16) for part in field.split()]


class UnicodeData:
    """What the rule needs of the data, restricted to the code points
    assigned in `upto` (a version)."""

    def __init__(self, upto):
        ages, self.version = data_file("DerivedAge.txt")
        self.assigned = set()
        for first_last, age in ages:
            first, _, last = first_last.partition("..")
            if version(age) <= upto:
                self.assigned.update(range(int(first, 16), int(last or first, 16) + 1))
        self.upper, self.lower = {}, {}
        for f in data_file("UnicodeData.txt")[0]:
            c = int(f[0], 16)
            if f[12]:
                self.upper[c] = [int(f[12], 16)]
            if f[13]:
                self.lower[c] = [int(f[13], 16)]
        special, self.special_version = data_file("SpecialCasing.txt")
        for f in special:
            if len(f) > 5 and f[4]:
                continue  # for a language or a context alone
            c = int(f[0], 16)
            self.lower[c], self.upper[c] = code_points(f[1]), code_points(f[3])
        self.folding = {}
        folding, self.folding_version = data_file("CaseFolding.txt")
        for f in folding:
            if f[1] in ("C", "S"):
                self.folding[int(f[0], 16)] = int(f[2], 16)

    def one(self, mapping, c):
        """c's mapping where it is one code point assigned, else c."""
        to = mapping.get(c, [c])
        return to[0] if len(to) == 1 and to[0] in self.assigned else c

    def fold(self, c):
        return self.one(self.lower, self.one(self.upper, c)) if c in self.assigned else c


def bmp():
    return [c for c in range(0x10000) if not 0xD800 <= c <= 0xDFFF]


def classes(fold, among):
    """The sets of two or more code points of `among` that `fold` takes as
    one."""
    found = {}
    for c in among:
        found.setdefault(fold(c), set()).add(c)
    return sorted(sorted(s) for s in found.values() if len(s) > 1)


def named(points):
    return " ".join("U+%04X" % c for c in points)


class CaseFoldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(TABLE, encoding="utf-8") as f:
            first = f.readline()
        made = re.search(r"from Unicode ([\d.]+);", first)
        if not made:
            raise AssertionError("%s names no Unicode version: %r" % (TABLE, first))
        cls.table_version = made[1]
        cls.folds = {}
        out = subprocess.run(DUMP, capture_output=True, text=True, timeout=120, check=True)
        for line in out.stdout.splitlines():
            c, to = line.split()
            cls.folds[int(c, 16)] = -1 if to == "?" else int(to, 16)
        need(os.path.exists(os.path.join(DATA, "UnicodeData.txt")),
             "the Unicode data in %s (Debian: unicode-data)" % DATA)
        cls.data = UnicodeData(version(cls.table_version)[:2])
        if {cls.data.special_version, cls.data.folding_version} != {cls.data.version}:
            raise AssertionError("data files of several versions in %s" % DATA)
        need(version(cls.data.version) >= version(cls.table_version),
             "the Unicode data of %s or later, the table's (unicode-data has %s)"
             % (cls.table_version, cls.data.version))
        print("a table of Unicode %s against the data of Unicode %s: %d code points "
              "assigned in %s, %d of them folded to another" % (
                  cls.table_version, cls.data.version,
                  len(cls.data.assigned & set(bmp())), cls.table_version,
                  len(cls.folds)), file=sys.stderr)

    def test_each_letter_folds_to_the_lower_case_of_its_upper_case(self):
        wrong = []
        for c in bmp():
            got, expected = self.folds.get(c, c), self.data.fold(c)
            if got != expected:
                wrong.append("U+%04X: %s, the rule's U+%04X" % (
                    c, "not one code point" if got < 0 else "U+%04X" % got, expected))
        if wrong:
            self.fail("%d code points fold otherwise, among them\n%s" % (
                len(wrong), "\n".join(wrong[:20])))

    def test_what_case_folding_takes_as_one_folds_alike(self):
        among = [c for c in bmp() if c in self.data.assigned]

        def by_case_folding(c):
            to = self.data.folding.get(c, c)
            return to if to in self.data.assigned else c

        def by_table(c):
            return ("apart", c) if c in APART_IN_CASE_FOLDING else self.folds.get(c, c)

        table = {named(s) for s in classes(by_table, among)}
        folding = {named(s) for s in classes(by_case_folding, among)}
        self.assertEqual((sorted(table - folding)[:20], sorted(folding - table)[:20]), ([], []),
                         "(taken as one by the table alone, by case folding alone)")
        # And exactly there, the up-case tables' way.
        for c in APART_IN_CASE_FOLDING:
            self.assertEqual(self.folds.get(c, c), self.data.fold(c))
            self.assertNotEqual(self.data.fold(c), by_case_folding(c))


if __name__ == "__main__":
    DUMP = program.command(os.path.abspath(sys.argv.pop(1)))
    TABLE = sys.argv.pop(1)
    main()
