"""One version, and one release date, everywhere they are written: the CMake
project's version (given), the manual page's footer and date, NEWS.md's
newest dated section, the latest entry of debian/changelog (the version with
a Debian revision, 1.1.0-1, which the Debian packages and the source package
share), and each package's file name that the documentation gives.
Usage: version_test.py PROJECT_VERSION"""
import datetime
import email.utils
import os
import re
import sys
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
from peers import main

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VERSION = None


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def manual_footer():
    """(version, date) of the manual page's .TH line."""
    th = re.search(r'^\.TH CCDMORPH 1 (\S+) "ccdmorph ([^"]*)"', read("ccdmorph.1"), re.M)
    return th.group(2), th.group(1)


def newest_release():
    """(version, date) of NEWS.md's newest dated section: "## 1.1.0
    (2026-12-31)". A section "Unreleased" above it is work since."""
    heading = re.search(r"^## (\S+) \((\d{4}-\d\d-\d\d)\)$", read("NEWS.md"), re.M)
    return heading.group(1), heading.group(2)


def changelog_entry():
    """(version, date) of debian/changelog's latest entry; the date in UTC."""
    text = read("debian/changelog")
    version = re.match(r"ccdmorph \(([^)]*)\) ", text).group(1)
    trailer = re.search(r"^ -- .*?>  (.*)$", text, re.M).group(1)
    when = email.utils.parsedate_to_datetime(trailer).astimezone(datetime.timezone.utc)
    return version, when.date().isoformat()


# Documents that name a package's file by its version:
# ccdmorph_1.1.0_amd64.deb, ccdmorph-1.1.0-win64.zip, ccdmorph-1.1.0.tar.gz.
DOCUMENTS = ["README.md", "CONTRIBUTING.md"] + sorted(
    os.path.join("doc", name) for name in os.listdir(os.path.join(SOURCE, "doc"))
    if name.endswith(".md"))
FILE_NAME = re.compile(r"(?:ccdmorph|libccdmorph-fits1?|libccdmorph-fits-dev)[_-](\d+\.\d+\.\d+)")


class VersionTest(unittest.TestCase):
    def test_manual_page_footer(self):
        self.assertEqual(manual_footer()[0], VERSION)

    def test_news_section(self):
        self.assertEqual(newest_release()[0], VERSION)

    def test_changelog_entry_has_the_version_and_a_revision(self):
        version = changelog_entry()[0]
        self.assertRegex(version, r"^%s-[0-9A-Za-z.+~]+$" % re.escape(VERSION))

    def test_one_release_date(self):
        date = newest_release()[1]
        self.assertEqual(changelog_entry()[1], date, "debian/changelog")
        self.assertEqual(manual_footer()[1], date, "ccdmorph.1")

    def test_file_names_in_the_documents(self):
        for name in DOCUMENTS:
            for found in FILE_NAME.findall(read(name)):
                with self.subTest(document=name):
                    self.assertEqual(found, VERSION)


if __name__ == "__main__":
    VERSION = sys.argv.pop(1)
    main(skipped=0)
