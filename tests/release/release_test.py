"""What packaging/release.sh made in DIR, as a packager or a user checks it:
SHA256SUMS names every artifact with its checksum; every date in every
archive is SOURCE_DATE_EPOCH (EPOCH), UTC in the zip, also the time stamp
in the Windows program's and DLL's PE header; every file and folder is
root's, with the modes 0644 and 0755; and the package managers' manifests
parse (ruby -c, a YAML and a JSON parser), name the version and the
artifacts' checksums, and the Homebrew formula's own test converts a frame
with the Debian package's program.
Usage: release_test.py DIR VERSION EPOCH"""
import datetime
import glob
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import yaml


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
from peers import main, need

DIR = VERSION = None
EPOCH = 0


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ar_members(path):
    """[(name, mtime, uid, gid, mode, data)] of an ar archive (a .deb)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n", path
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60].decode("ascii")
        size = int(header[48:58])
        members.append((header[:16].strip().rstrip("/"), int(header[16:28]),
                        int(header[28:34]), int(header[34:40]), int(header[40:48], 8),
                        data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def pe_time_stamp(data):
    """The TimeDateStamp of a PE file's COFF header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    return struct.unpack_from("<I", data, pe + 8)[0]


class ReleaseTest(unittest.TestCase):
    def artifacts(self):
        return sorted(os.path.basename(p) for pattern in ("*.tar.gz", "*.deb", "*.zip")
                      for p in glob.glob(os.path.join(DIR, pattern)))

    def sums(self):
        with open(os.path.join(DIR, "SHA256SUMS")) as f:
            return {name: digest for digest, name in (line.split("  ") for line in f.read().splitlines())}

    def check_tar_entry(self, what, entry):
        with self.subTest(archive=what, entry=entry.name):
            self.assertEqual(entry.mtime, EPOCH)
            self.assertEqual((entry.uid, entry.gid), (0, 0))
            self.assertEqual((entry.uname, entry.gname), ("root", "root"))
            if entry.isdir():
                self.assertEqual(entry.mode, 0o755)
            elif entry.isfile():
                self.assertIn(entry.mode, (0o644, 0o755))

    def test_sha256sums_names_every_artifact(self):
        sums = self.sums()
        self.assertEqual(sorted(sums), self.artifacts())
        self.assertIn("ccdmorph-%s.tar.gz" % VERSION, sums)
        for name, digest in sums.items():
            with self.subTest(artifact=name):
                self.assertEqual(sha256(os.path.join(DIR, name)), digest)

    def test_source_release(self):
        path = os.path.join(DIR, "ccdmorph-%s.tar.gz" % VERSION)
        with open(path, "rb") as f:
            header = f.read(10)
        # gzip -n: no time and no name in the gzip header.
        self.assertEqual(header[4:8], b"\0\0\0\0")
        self.assertFalse(header[3] & 0x08, "a file name in the gzip header")
        with tarfile.open(path) as tar:
            entries = tar.getmembers()
        self.assertTrue(entries)
        for entry in entries:
            self.assertTrue(entry.name.startswith("ccdmorph-%s/" % VERSION) or
                            entry.name == "ccdmorph-%s" % VERSION, entry.name)
            self.check_tar_entry(path, entry)

    def test_debian_packages(self):
        debs = glob.glob(os.path.join(DIR, "*.deb"))
        self.assertTrue(debs)
        for deb in debs:
            for name, mtime, uid, gid, mode, data in ar_members(deb):
                with self.subTest(deb=deb, member=name):
                    self.assertEqual((mtime, uid, gid, mode), (EPOCH, 0, 0, 0o100644))
                if name.startswith(("control.tar", "data.tar")):
                    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                        entries = tar.getmembers()
                    for entry in entries:
                        self.check_tar_entry("%s %s" % (os.path.basename(deb), name), entry)

    def test_windows_zip(self):
        path = os.path.join(DIR, "ccdmorph-%s-win64.zip" % VERSION)
        if not os.path.exists(path):
            self.skipTest("no Windows zip made")
        # DOS times are in steps of two seconds.
        utc = datetime.datetime.fromtimestamp(EPOCH - EPOCH % 2, datetime.timezone.utc)
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                with self.subTest(entry=info.filename):
                    self.assertEqual(info.date_time, utc.timetuple()[:6])
                    mode = info.external_attr >> 16 & 0o7777
                    self.assertIn(mode, (0o644, 0o755))
                    if info.is_dir():
                        self.assertEqual(mode, 0o755)
                if info.filename.endswith((".exe", ".dll")):
                    with self.subTest(pe=info.filename):
                        self.assertEqual(pe_time_stamp(z.read(info)), EPOCH)

    def test_homebrew_formula(self):
        need(shutil.which("ruby"), "ruby (ruby)")
        formula = os.path.join(DIR, "ccdmorph.rb")
        subprocess.run(["ruby", "-c", formula], check=True, capture_output=True)
        deb = os.path.join(DIR, "ccdmorph_%s_amd64.deb" % VERSION)
        if not os.path.exists(deb):
            self.skipTest("no amd64 package, whose program the formula's test would run")
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["dpkg-deb", "-x", deb, work], check=True)
            testpath = os.path.join(work, "test")
            os.mkdir(testpath)
            out = subprocess.run(["ruby", "-e", FORMULA_STAND_IN, formula,
                                  os.path.join(work, "usr", "bin"), testpath],
                                 check=True, capture_output=True, text=True)
        fields = json.loads(out.stdout)
        tarball = "ccdmorph-%s.tar.gz" % VERSION
        self.assertTrue(fields["url"].endswith("/" + tarball), fields["url"])
        self.assertEqual(fields["sha256"], self.sums()[tarball])
        self.assertEqual(fields["license"], "MIT")
        self.assertIn({"cmake": "build"}, fields["depends_on"])

    def test_scoop_and_winget_manifests(self):
        zip_name = "ccdmorph-%s-win64.zip" % VERSION
        if not os.path.exists(os.path.join(DIR, zip_name)):
            self.skipTest("no Windows zip made")
        digest = self.sums()[zip_name]
        with zipfile.ZipFile(os.path.join(DIR, zip_name)) as z:
            names = set(z.namelist())
        with open(os.path.join(DIR, "ccdmorph.json")) as f:
            scoop = json.load(f)
        self.assertEqual(scoop["version"], VERSION)
        x64 = scoop["architecture"]["64bit"]
        self.assertTrue(x64["url"].endswith("/" + zip_name), x64["url"])
        self.assertEqual(x64["hash"], digest)
        self.assertIn("%s/%s" % (x64["extract_dir"], scoop["bin"].replace("\\", "/")), names)

        manifests = {}
        for path in glob.glob(os.path.join(DIR, "winget", "*.yaml")):
            with open(path) as f:
                manifest = yaml.safe_load(f)
            manifests[manifest["ManifestType"]] = manifest
        self.assertEqual(sorted(manifests), ["defaultLocale", "installer", "version"])
        for manifest in manifests.values():
            self.assertEqual(manifest["PackageIdentifier"], "ccdmorph.ccdmorph")
            self.assertEqual(str(manifest["PackageVersion"]), VERSION)
        installer = manifests["installer"]
        [x64] = installer["Installers"]
        self.assertTrue(x64["InstallerUrl"].endswith("/" + zip_name), x64["InstallerUrl"])
        self.assertEqual(x64["InstallerSha256"].lower(), digest)
        [program] = installer["NestedInstallerFiles"]
        self.assertIn(program["RelativeFilePath"].replace("\\", "/"), names)


# Enough of Homebrew's Formula to load a formula, give its fields as JSON
# and run its test block as `brew test` does: in an empty folder, with
# `bin` the installed programs' folder.
# ruby -e FORMULA_STAND_IN FORMULA BIN TESTPATH
FORMULA_STAND_IN = r'''
require "json"
require "pathname"
class Formula
  @fields = { "depends_on" => [] }
  class << self
    attr_reader :fields, :test_block
    %w[desc homepage url sha256 license].each do |name|
      define_method(name) { |value| @fields[name] = value }
    end
    def depends_on(dependency) = @fields["depends_on"] << dependency.transform_keys(&:to_s).transform_values(&:to_s)
    def inherited(formula) = formula.instance_variable_set(:@fields, @fields)
    def test(&block) = @test_block = block
  end
  def bin = Pathname(ARGV[1])
  def testpath = Pathname(ARGV[2])
  def system(*args) = Kernel.system(*args.map(&:to_s)) || raise("failed: #{args.join(" ")}")
  def assert_equal(expected, actual)
    raise "expected #{expected.inspect[0, 80]}, got #{actual.inspect[0, 80]}" unless expected == actual
  end
  def assert_match(pattern, text) = pattern.match?(text) || raise("#{pattern.inspect} does not match")
end
load ARGV[0]
formula = Formula.subclasses.first
Dir.chdir(ARGV[2]) { formula.new.instance_exec(&formula.test_block) }
puts JSON.generate(formula.fields)
'''


if __name__ == "__main__":
    DIR, VERSION, EPOCH = sys.argv[1], sys.argv[2], int(sys.argv[3])
    del sys.argv[1:4]
    main()
