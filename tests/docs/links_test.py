"""Every relative link in the project's Markdown files leads somewhere: to a
file or folder of the source tree, and where it names a part (#...), to a
heading of that Markdown file, as GitHub names headings. Given a folder
(the Windows zip unpacked), the same of the Markdown texts there, its
README.txt among them.
Usage: links_test.py [FOLDER]"""
import os
import re
import sys
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
from peers import main

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MARKDOWN = (".md",)
# Build trees and what tools keep in the tree are not the project's text.
LEFT_OUT = re.compile(r"^(build|\.)")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```", re.M | re.S)


def markdown_files():
    for top, dirs, files in os.walk(SOURCE):
        dirs[:] = sorted(d for d in dirs if not LEFT_OUT.match(d))
        for name in sorted(files):
            if name.endswith(MARKDOWN):
                yield os.path.join(top, name)


def text_of(path):
    """The file's text, without its fenced code blocks."""
    with open(path, encoding="utf-8") as f:
        return FENCE.sub("", f.read().replace("\r\n", "\n"))


def anchors(path):
    """The names GitHub gives the headings of `path`."""
    names = set()
    for heading in re.findall(r"^#+\s+(.*?)\s*$", text_of(path), re.M):
        name = re.sub(r"[^\w\- ]", "", heading.replace("`", "").lower())
        names.add(name.replace(" ", "-"))
    return names


class LinksTest(unittest.TestCase):
    def test_files_are_found(self):
        names = [os.path.relpath(p, SOURCE) for p in markdown_files()]
        self.assertTrue({"README.md", "README.txt"} & set(names), names)

    def test_relative_links_resolve(self):
        for path in markdown_files():
            here = os.path.relpath(path, SOURCE)
            for target in LINK.findall(text_of(path)):
                if re.match(r"^[a-z]+:", target):
                    continue  # https:, mailto:
                with self.subTest(file=here, link=target):
                    name, _, part = target.partition("#")
                    linked = os.path.normpath(
                        os.path.join(os.path.dirname(path), name)) if name else path
                    self.assertTrue(os.path.exists(linked),
                                    "%s: %s leads nowhere" % (here, target))
                    if part:
                        self.assertIn(part, anchors(linked),
                                      "%s: %s names no heading" % (here, target))


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SOURCE = os.path.abspath(sys.argv.pop(1))
        MARKDOWN = (".md", "README.txt")
    main(skipped=0)
