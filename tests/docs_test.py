"""The README and the manual page say what the program says: every text of
the message catalogue (converter/messages.cc) stands in both, word for
word, and each exit status with the message it comes with (messages.py,
which the end-to-end tests hold the program to). The manual page is read
as groff renders it, hyphenation off, with typographic quotes and hyphens
taken as plain ones and every run of blanks and line ends as one blank.
Usage: docs_test.py PATH_TO_GROFF"""
import os
import re
import subprocess
import sys
import unittest

import messages
from peers import main

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GROFF = None

# What groff -Tutf8 makes of plain characters, and back.
TYPOGRAPHIC = str.maketrans({"\u2010": "-", "\u2011": "-", "\u2212": "-",
                             "\u2018": "'", "\u2019": "'",
                             "\u201c": '"', "\u201d": '"'})


def plain(text):
    """`text` with typographic characters made plain and blanks collapsed."""
    return " ".join(text.translate(TYPOGRAPHIC).split())


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def catalogue():
    """{ID: text} of converter/messages.cc, the empty texts left out."""
    entries = re.findall(r'\{\s*(\d+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}',
                         read("converter/messages.cc"))
    return {int(number): re.sub(r"\\(.)", r"\1", text)
            for number, text in entries if text}


def manual_page():
    """The manual page as `man` shows it, as plain text."""
    out = subprocess.run(
        [GROFF, "-man", "-Tutf8", "-rHY=0", "-P-cbou",
         os.path.join(SOURCE, "ccdmorph.1")],
        capture_output=True, check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return out.stdout.decode("utf-8")


def readme_statuses(readme):
    """{status: [the text of each row of the README's table for it]}."""
    rows = {}
    for status, row in re.findall(r"^\|\s*(\d+)\s*\|(.*)\|\s*$", readme, re.M):
        rows.setdefault(int(status), []).append(plain(row))
    return rows


def manual_statuses(page):
    """{status: [the text of its entry in section EXIT STATUS]}."""
    section = re.search(r"^EXIT STATUS\n(.*?)^\S", page, re.M | re.S)
    entries = {}
    status = None
    for line in section.group(1).splitlines():
        start = re.match(r"\s+(\d+)\s\s+(.*)", line)
        if start:
            status = int(start.group(1))
            entries.setdefault(status, []).append(start.group(2))
        elif status is not None:
            entries[status][-1] += " " + line
    return {status: [plain(text) for text in texts]
            for status, texts in entries.items()}


# What each status comes with: the failures' messages, the usage text by
# name, and the two texts of runs that succeed.
EXPECTED = [(status, plain(message)) for message, status
            in messages.STATUSES.items() if message != messages.USAGE]
EXPECTED += [(messages.STATUSES[messages.USAGE], "usage text"),
             (0, plain(messages.QUESTION)),
             (0, plain(messages.TRAILER_MISSING))]


class DocsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read("README.md")
        cls.page = manual_page()
        cls.documents = {"README.md": (cls.readme, readme_statuses(cls.readme)),
                         "ccdmorph.1": (cls.page, manual_statuses(cls.page))}

    def test_catalogue_is_read(self):
        # A catalogue that this script can no longer parse would pass
        # everything below.
        texts = catalogue()
        self.assertEqual(texts.get(1001), "No input file.")
        self.assertLessEqual({1001, 1006, 1014, 1020}, set(texts))

    def test_every_message_stands_in_both(self):
        for name, (text, _) in self.documents.items():
            text = plain(text)
            for number, message in sorted(catalogue().items()):
                with self.subTest(document=name, id=number):
                    self.assertTrue(plain(message) in text,
                                    "%r is not in %s" % (message, name))

    def test_every_status_with_its_message(self):
        statuses = {status for status, _ in EXPECTED}
        for name, (_, rows) in self.documents.items():
            with self.subTest(document=name):
                self.assertEqual(set(rows), statuses)
            for status, message in EXPECTED:
                with self.subTest(document=name, status=status, message=message):
                    self.assertTrue(
                        any(message in row for row in rows.get(status, [])),
                        "%s gives status %d: %s" % (name, status, rows.get(status)))


if __name__ == "__main__":
    GROFF = sys.argv.pop(1)
    main(skipped=0)
