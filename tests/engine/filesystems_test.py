"""ccdmorph's promises on the file systems that users meet, mounted for real:
small sparse images of ext4, xfs, btrfs, FAT (fusefat), exFAT (exfat-fuse),
NTFS (ntfs-3g) and the kernel's own FAT, exFAT and NTFS drivers where it has
them, a tmpfs, an overlay with the old outputs in its lower layer, a
read-only ext4, a nearly full NTFS and ext4.

On each, a table of cases (CASES): a new name, an existing output answered
"o" (its owner, mode, a user attribute and an ACL kept where the file system
holds them), one with a second hard link (both names hold the new file),
-v, the output naming the input in another case (its name, its folders,
through a link to its folder), a file appearing at a new output's name just
before the rename, a directory as the output name, a
file-size limit (RLIMIT_FSIZE), a rewrite in place that cannot reserve
room, a file bind-mounted over the output name, the input and another file through a second mount of the file system, and
another user's file in a sticky directory, with /proc and without it.
After every run: the status and its message, no temporary left, the input
byte for byte; a failed run changes nothing.

Needs root, loop devices, /dev/fuse and each file system's tools
(mkfs.*, fusefat, exfat-fuse, ntfs-3g); a file system that cannot be made
or mounted here skips, and says why. Everything mounted is unmounted and
every loop device detached at the end, also on failure and on SIGINT or
SIGTERM.
Usage: filesystems_test.py PATH_TO_CCDMORPH"""
import atexit
import ctypes
import errno
import functools
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest


# The helpers the tests share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared"))
import messages
from peers import SKIPPED, report_skips
from strace_runs import ATTRIBUTES, INPUT, OLD, is_fits_of_input, strace_works

PROGRAM = None
SCRIPT = os.path.basename(__file__)
NOBODY = 65534
LIMIT = 16 * 1024  # ulimit -f 16
APPEARED = b"appeared meanwhile"
LETTERS = "abcdefghijklmnopqrstuvwxyz"
NEW_SIZE = 34560  # the length of the FITS file of INPUT
# A call that names the new file, as strace writes it when it holds it back.
HELD_CALL = re.compile(r"^(?:\d+ +)?(?:renameat2|renameat|rename|linkat|link)\(", re.M)
# A link under the new name refused as unsupported, not because the name is taken.
REFUSED_LINK = re.compile(r"^(?:\d+ +)?link(?:at)?\(.*\) = -1 E(?!EXIST)", re.M)


def say(text):
    print("%s: %s" % (SCRIPT, text), file=sys.stderr, flush=True)


# What was mounted, attached or made, newest last: undone in reverse order
# by the class that made it, and whatever is left at exit or on a signal.
UNDO = []


def undo_to(mark):
    while len(UNDO) > mark:
        what, step = UNDO.pop()
        try:
            step()
        except Exception as e:  # cleanup goes on with the rest
            say("cleanup of %s failed: %s" % (what, e))


def on_signal(number, frame):
    undo_to(0)
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)


def command(*argv, check=True):
    proc = subprocess.run(argv, capture_output=True, timeout=120)
    if check and proc.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), proc.returncode,
                                                  proc.stderr.decode(errors="replace")))
    return proc


def unmount(path):
    """umount, else a lazy one (a FUSE daemon gone, a busy mount)."""
    if command("umount", path, check=False).returncode != 0:
        command("umount", "-l", path, check=False)


def mount(argv, point):
    """Runs the mounting command `argv` and arranges that `point` is
    unmounted again."""
    command(*argv)
    UNDO.append(("the mount on " + point, lambda: unmount(point)))


def attach(image):
    """A loop device for `image`, detached again at the end."""
    device = command("losetup", "-f", "--show", image).stdout.decode().strip()
    UNDO.append(("loop device " + device,
                 lambda: command("losetup", "-d", device, check=False)))
    return device


def kernel_has(fstype):
    with open("/proc/filesystems") as f:
        if fstype in f.read().split():
            return True
    if shutil.which("modprobe"):
        command("modprobe", "-q", fstype, check=False)
        with open("/proc/filesystems") as f:
            return fstype in f.read().split()
    return False


def machine_lacks():
    """Why no loop mount or FUSE mount can be made here, or None."""
    if os.geteuid() != 0:
        return "not root: loop and FUSE mounts need root"
    if not sys.platform.startswith("linux"):
        return "not Linux"
    for tool in ("mount", "umount"):
        if not shutil.which(tool):
            return "%s (Debian: mount) not installed" % tool
    return None


def loop_lacks():
    if not shutil.which("losetup") or not os.path.exists("/dev/loop-control"):
        return "no loop devices (/dev/loop-control)"
    if command("losetup", "-f", check=False).returncode != 0:
        return "no free loop device"
    return None


def fuse_lacks():
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    return None


@functools.cache
def unmounted_proc_lacks():
    """Why a run cannot be started here in a mount namespace of its own
    with /proc unmounted, or None. In a chroot the root is no mount point,
    and unshare cannot make its propagation private (EINVAL)."""
    if not shutil.which("unshare"):
        return "unshare (Debian: util-linux) not installed"
    proc = subprocess.run(["unshare", "-m", "--propagation", "private", "umount", "-l", "/proc"],
                          capture_output=True)
    if proc.returncode != 0:
        return "no mount namespace without /proc can be made here (%s)" % (
            proc.stderr.decode(errors="replace").strip())
    return None


class FileSystem:
    """How one file system is made and mounted. `kind`: kernel (a loop
    device and the kernel's driver), fusefat, exfat-fuse, ntfs-3g, tmpfs,
    overlay. `state`: None, "read-only" (the cases' files made, then
    remounted read-only) or "full" (then filled until a few KiB are free)."""

    def __init__(self, key, name, kind, fstype=None, size_mb=32, mkfs=(),
                 tools=(), state=None):
        self.key = key
        self.name = name
        self.kind = kind
        self.fstype = fstype
        self.size_mb = size_mb
        self.mkfs = list(mkfs)
        self.tools = list(tools) + self.mkfs[:1]
        self.state = state

    @property
    def writable(self):
        return self.state is None

    def lacks(self):
        """Why this file system cannot be mounted here, or None."""
        reason = machine_lacks()
        if reason:
            return reason
        for tool in self.tools:
            if not shutil.which(tool):
                return "%s not installed (Debian: %s)" % (tool, PACKAGES.get(tool, tool))
        if self.kind in ("kernel", "exfat-fuse"):
            reason = loop_lacks()
            if reason:
                return reason
        if self.kind in ("fusefat", "exfat-fuse", "ntfs-3g"):
            reason = fuse_lacks()
            if reason:
                return reason
        fstype = {"kernel": self.fstype, "overlay": "overlay", "tmpfs": "tmpfs"}.get(self.kind)
        if fstype and not kernel_has(fstype):
            return "this kernel has no %s driver (/proc/filesystems)" % fstype
        return None

    def mount(self, work):
        """Makes and mounts the file system below `work`; returns the
        directory that the cases' files are made in."""
        point = os.path.join(work, "mnt")
        os.mkdir(point)
        if self.kind in ("tmpfs", "overlay"):
            mount(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", point], point)
            if self.kind == "tmpfs":
                return point
            for name in ("lower", "upper", "work", "merged"):
                os.mkdir(os.path.join(point, name))
            return os.path.join(point, "lower")
        image = os.path.join(work, self.key + ".img")
        with open(image, "wb") as f:
            f.truncate(self.size_mb << 20)  # sparse
        command(*self.mkfs, image)
        if self.kind == "kernel":
            mount(["mount", "-t", self.fstype, attach(image), point], point)
        elif self.kind == "exfat-fuse":
            mount(["mount.exfat-fuse", attach(image), point], point)
        elif self.kind == "fusefat":
            mount(["fusefat", "-o", "rw+", image, point], point)
        elif self.kind == "ntfs-3g":
            mount(["ntfs-3g", image, point], point)
        return point

    def ready(self, base):
        """The directory the cases run in, once their files are made."""
        if self.kind != "overlay":
            return base
        top = os.path.dirname(base)
        merged = os.path.join(top, "merged")
        mount(["mount", "-t", "overlay", "overlay", "-o",
               "lowerdir=%s,upperdir=%s,workdir=%s" % (
                   base, os.path.join(top, "upper"), os.path.join(top, "work")),
               merged], merged)
        return merged

    def seal(self, top):
        if self.state == "read-only":
            command("mount", "-o", "remount,ro", top)
        elif self.state == "full":
            fill(top)


def fill(top):
    """Fills the file system of `top` until no more than a few KiB are
    free: less than any case's new file needs."""
    path = os.path.join(top, "filler")
    with open(path, "wb", buffering=0) as f:
        for chunk in (1 << 20, 4096, 512):
            while True:
                try:
                    f.write(bytes(chunk))
                except OSError as e:
                    if e.errno not in (errno.ENOSPC, errno.EFBIG):
                        raise
                    break
        os.fsync(f.fileno())
        f.truncate(max(0, f.tell() - 8192))
        os.fsync(f.fileno())
    command("sync", "-f", path, check=False)
    free = os.statvfs(top).f_bavail * os.statvfs(top).f_frsize
    if free >= NEW_SIZE - 4096:
        raise RuntimeError("%s: %d bytes still free after filling" % (top, free))


PACKAGES = {
    "mkfs.ext4": "e2fsprogs", "mkfs.xfs": "xfsprogs", "mkfs.btrfs": "btrfs-progs",
    "mkfs.vfat": "dosfstools", "mkfs.exfat": "exfatprogs", "mkfs.ntfs": "ntfs-3g",
    "fusefat": "fusefat", "mount.exfat-fuse": "exfat-fuse", "ntfs-3g": "ntfs-3g",
    "losetup": "mount",
}
EXT4 = ["mkfs.ext4", "-q", "-F", "-m", "0"]
VFAT = ["mkfs.vfat", "-F", "32"]  # FAT32, as SD cards come
EXFAT = ["mkfs.exfat"]
NTFS = ["mkfs.ntfs", "-F", "-Q", "-f", "-q"]
FILE_SYSTEMS = [
    FileSystem("ext4", "ext4", "kernel", "ext4", 32, EXT4),
    FileSystem("xfs", "xfs", "kernel", "xfs", 300, ["mkfs.xfs", "-q", "-f"]),
    FileSystem("btrfs", "btrfs", "kernel", "btrfs", 114, ["mkfs.btrfs", "-q", "-f"]),
    FileSystem("vfat_fuse", "FAT32 (fusefat)", "fusefat", size_mb=64, mkfs=VFAT,
               tools=["fusefat"]),
    FileSystem("exfat_fuse", "exFAT (exfat-fuse)", "exfat-fuse", mkfs=EXFAT,
               tools=["mount.exfat-fuse"]),
    FileSystem("ntfs_3g", "NTFS (ntfs-3g)", "ntfs-3g", mkfs=NTFS, tools=["ntfs-3g"]),
    FileSystem("vfat", "FAT32 (kernel vfat)", "kernel", "vfat", 64, VFAT),
    FileSystem("exfat", "exFAT (kernel exfat)", "kernel", "exfat", mkfs=EXFAT),
    FileSystem("ntfs3", "NTFS (kernel ntfs3)", "kernel", "ntfs3", mkfs=NTFS),
    FileSystem("tmpfs", "tmpfs", "tmpfs"),
    FileSystem("overlay", "overlay (old files below)", "overlay"),
    FileSystem("ext4_ro", "ext4 read-only", "kernel", "ext4", 32, EXT4,
               state="read-only"),
    FileSystem("ntfs_full", "NTFS (ntfs-3g) nearly full", "ntfs-3g", mkfs=NTFS,
               tools=["ntfs-3g"], state="full"),
    FileSystem("ext4_full", "ext4 nearly full", "kernel", "ext4", 16, EXT4,
               state="full"),
]


class Traits:
    """What a mounted file system holds, tried on a probe file."""

    def __init__(self, top):
        probe = os.path.join(top, "CaseProbe")
        with open(probe, "wb"):
            pass
        self.folds_case = os.path.exists(os.path.join(top, "caseprobe"))
        self.no_replace = self.renames_without_replacing(probe, os.path.join(top, "probe.new"))
        self.hard_links = self.refusal(os.link, probe, os.path.join(top, "probe.link"))
        self.unnamed = self.makes_unnamed_files(top)
        self.handles = self.gives_handles(probe)
        # fusefat says it has no blocks at all: no room can be known there.
        self.reports_room = os.statvfs(top).f_blocks > 0
        self.owner = self.kept(lambda: os.chown(probe, NOBODY, NOBODY),
                               lambda st: st.st_uid == NOBODY and st.st_gid == NOBODY, probe)
        self.mode = self.kept(lambda: os.chmod(probe, 0o640),
                              lambda st: stat.S_IMODE(st.st_mode) == 0o640, probe)
        # ntfs-3g takes an ACL without a word and drops it.
        self.attribute, self.acl = (
            self.kept(lambda: os.setxattr(probe, name, ATTRIBUTES[name]),
                      lambda st: attributes(probe).get(name) == ATTRIBUTES[name], probe)
            for name in ("user.ccdmorph", "system.posix_acl_access"))
        sticky = os.path.join(top, "sticky.probe")
        os.mkdir(sticky)
        self.sticky = self.kept(lambda: os.chmod(sticky, 0o1777),
                                lambda st: stat.S_IMODE(st.st_mode) == 0o1777, sticky)
        os.rmdir(sticky)
        for name in ("probe.link", "probe.new", "CaseProbe"):
            if os.path.lexists(os.path.join(top, name)):
                os.unlink(os.path.join(top, name))

    @staticmethod
    def renames_without_replacing(probe, other):
        """Whether rename(RENAME_NOREPLACE) works here: renames `probe` to
        `other` and back."""
        rename = getattr(ctypes.CDLL(None, use_errno=True), "renameat2", None)
        if rename is None:
            return False
        at_cwd, no_replace = -100, 1
        if rename(at_cwd, os.fsencode(probe), at_cwd, os.fsencode(other), no_replace) != 0:
            return False
        os.rename(other, probe)
        return True

    @staticmethod
    def gives_handles(probe):
        """Whether the kernel tells which mount holds a file here without
        /proc: name_to_handle_at answers (EOVERFLOW for no room for the
        handle, with the mount's ID; an overlay gives no handles)."""
        libc = ctypes.CDLL(None, use_errno=True)
        call = getattr(libc, "name_to_handle_at", None)
        if call is None:
            return False
        handle = (ctypes.c_uint * 2)(0, 0)  # handle_bytes 0, handle_type
        mount = ctypes.c_int()
        at_cwd = -100
        if call(at_cwd, os.fsencode(probe), handle, ctypes.byref(mount), 0) == 0:
            return True
        return ctypes.get_errno() == errno.EOVERFLOW

    @staticmethod
    def makes_unnamed_files(top):
        """Whether a file without a name (O_TMPFILE) can be made here."""
        try:
            os.close(os.open(top, getattr(os, "O_TMPFILE", 0) | os.O_WRONLY, 0o600))
        except (OSError, ValueError):
            return False
        return hasattr(os, "O_TMPFILE")

    @staticmethod
    def refusal(call, *args):
        try:
            call(*args)
        except OSError as e:
            return e.strerror
        return None

    @staticmethod
    def kept(change, holds, path):
        try:
            change()
        except OSError:
            return False
        return holds(os.stat(path))

    def __str__(self):
        yes = lambda b: "yes" if b else "no"
        return ("owner %s, mode %s, user.* attribute %s, ACL %s, sticky directory %s, "
                "second hard link %s, names folded to one case %s, rename without replacing %s, "
                "files without a name %s" % (
                    yes(self.owner), yes(self.mode), yes(self.attribute), yes(self.acl),
                    yes(self.sticky), yes(self.hard_links is None), yes(self.folds_case),
                    yes(self.no_replace), yes(self.unnamed)))


def protected_regular():
    try:
        with open("/proc/sys/fs/protected_regular") as f:
            return int(f.read())
    except OSError:
        return 0


class Case:
    """One run: the files of its directory before (`files`, name: contents;
    `identity`: the names given another owner, mode 0640, a user attribute
    and an ACL; `hard_links`, name: the file it names too; `dirs`, with
    their modes; `owners`, name: owner; `binds`, name: the file mounted over
    it), the command line and answer, and what the run must end with:
    `status` (or a function of the file system's Traits), `converted` the
    names that then hold the FITS file; `stdout`; `stderr` where it must be
    exactly that. A run that fails changes nothing. `limit`: RLIMIT_FSIZE
    for the run; `appear`: a name that a file appears at just before the
    rename; `without_proc`: run where /proc is not mounted; `outside_link`:
    see below. `writes`: a case
    that the read-only and the full file systems run too, where it must end
    with status 7 and change nothing, unless `on_full` gives the status
    and the converted names a nearly full one ends with."""

    def __init__(self, key, name, args, answer=b"", files=None, identity=(),
                 hard_links=None, dirs=None, owners=None, binds=None, status=0,
                 converted=(), stdout=b"", stderr=None, limit=None, appear=None,
                 without_proc=False, writes=False, full=True, outside_link=None,
                 inject=None, in_second_mount=False, on_full=None):
        self.key = key
        self.name = name
        self.args = args
        self.answer = answer
        self.files = files or {}
        self.identity = identity
        self.hard_links = hard_links or {}
        self.dirs = dirs or {}
        self.owners = owners or {}
        self.binds = binds or {}
        self.status = status
        self.converted = converted
        self.stdout = stdout
        self.stderr = stderr
        self.limit = limit
        self.appear = appear
        self.without_proc = without_proc
        self.writes = writes
        self.full = full  # run on a nearly full file system too
        self.on_full = on_full
        # (name, folder): a symbolic link `name`, made outside the file
        # system (which may hold none), to the case's `folder`; "@name" in
        # the arguments stands for it.
        self.outside_link = outside_link
        # A call failed throughout the run (strace -e inject=CALL:error=E):
        # a kernel without it.
        self.inject = inject
        # The file system is mounted a second time (mount --bind); "=name"
        # in the arguments is the case's `name` through the mount the run is
        # not in; `in_second_mount`: the run is in the second one.
        self.in_second_mount = in_second_mount

    def runs_on(self, fs):
        """Whether the case is one for this file system's state."""
        if fs.writable:
            return True
        return self.writes and (fs.state != "full" or self.full)

    def needs(self, fs, traits):
        """Why this case cannot be set up on this file system, or None."""
        if self.hard_links and traits.hard_links is not None:
            return "%s cannot hold a second hard link (%s)" % (fs.name, traits.hard_links)
        if self.owners and not (traits.owner and traits.sticky):
            return "%s keeps no owner or no sticky directory" % fs.name
        return None

    def expected(self, traits):
        status = self.status(traits) if callable(self.status) else self.status
        converted = self.converted(traits) if callable(self.converted) else self.converted
        return status, converted

    def set_up_files(self, top):
        with open(os.path.join(top, "in.st4"), "wb") as f:
            f.write(INPUT)
        for name, mode in self.dirs.items():
            os.mkdir(os.path.join(top, name))
            try:
                os.chmod(os.path.join(top, name), mode)
            except OSError:
                pass  # FAT: the case then skips (needs)
        for name, data in self.files.items():
            path = os.path.join(top, name)
            with open(path, "wb") as f:
                f.write(data)
            if name in self.identity:
                give_identity(path)
            if name in self.owners:
                try:
                    os.chown(path, self.owners[name], self.owners[name])
                except OSError:
                    pass  # the case then skips (needs)

    def set_up_links(self, top):
        for name, target in self.hard_links.items():
            os.link(os.path.join(top, target), os.path.join(top, name))
        for name, other in self.binds.items():
            point = os.path.join(top, name)
            mount(["mount", "--bind", os.path.join(top, other), point], point)


def give_identity(path):
    """Another owner, mode 0640, a user attribute and an ACL, each where the
    file system holds it: what it refuses is no identity to keep."""
    for change in (lambda: os.chown(path, NOBODY, NOBODY),
                   lambda: os.chmod(path, 0o640),
                   *(lambda k=k, v=v: os.setxattr(path, k, v)
                     for k, v in ATTRIBUTES.items())):
        try:
            change()
        except OSError:
            pass


CASES = [
    Case("new", "a new name", ["in.st4", "new.fit"], converted=["new.fit"], writes=True),
    Case("replace", "over an existing output, answered o", ["in.st4", "out.fit"],
         answer=b"o\n", files={"out.fit": OLD}, identity=["out.fit"],
         converted=["out.fit"], writes=True),
    Case("hard_link_longer", "over an output with a second hard link, longer than the new",
         ["in.st4", "out.fit"], answer=b"o\n", files={"out.fit": OLD * 4000},
         hard_links={"link.fit": "out.fit"}, converted=["out.fit", "link.fit"],
         writes=True, full=False),
    Case("hard_link_shorter", "over an output with a second hard link, shorter than the new",
         ["in.st4", "out.fit"], answer=b"o\n", files={"out.fit": OLD},
         hard_links={"link.fit": "out.fit"}, converted=["out.fit", "link.fit"],
         writes=True),
    Case("verbose", "-v", ["in.st4", "new.fit", "-v"], converted=["new.fit"],
         stdout=b"in.st4 converted to new.fit\n"),
    Case("input_in_other_case", "the output naming the input in another case",
         ["in.st4", "IN.ST4"], answer=b"o\n",
         status=lambda traits: 6 if traits.folds_case else 0,
         converted=lambda traits: [] if traits.folds_case else ["IN.ST4"]),
    Case("appears_at_new_name", "a file appearing at a new output's name before the rename",
         ["in.st4", "race.fit"], appear="race.fit", status=7),
    Case("directory_slash", "a directory as the output name (outdir/)",
         ["in.st4", "outdir/"], answer=b"o\n", dirs={"outdir": 0o755}, status=7,
         stderr=messages.about("outdir/", messages.CANNOT_WRITE)),
    Case("directory", "a directory as the output name (outdir)",
         ["in.st4", "outdir"], answer=b"o\n", dirs={"outdir": 0o755}, status=7,
         stderr=messages.about("outdir", messages.CANNOT_WRITE)),
    Case("limit_new", "a new output under ulimit -f 16", ["in.st4", "new.fit"],
         limit=LIMIT, status=7),
    Case("limit_replace", "a replacement under ulimit -f 16", ["in.st4", "out.fit"],
         answer=b"o\n", files={"out.fit": OLD}, limit=LIMIT, status=7),
    Case("limit_rewrite", "a rewrite in place under ulimit -f 16", ["in.st4", "out.fit"],
         answer=b"o\n", files={"out.fit": OLD}, hard_links={"link.fit": "out.fit"},
         limit=LIMIT, status=7),
    # The input's folder and name under other spellings: one entry where the
    # file system ignores case, whatever it numbers each spelling; elsewhere
    # a folder of that name is not there (7) or the name is another (0).
    *[Case("input_folder_" + key, "the output naming the input through its folder as "
           + spelt, ["Data/in.st4", spelt + "/IN.ST4"], answer=b"o\n", dirs={"Data": 0o755},
           files={"Data/in.st4": INPUT}, status=lambda t: 6 if t.folds_case else 7)
      for key, spelt in (("lower", "data"), ("upper", "DATA"), ("mixed", "dAtA"))],
    Case("input_folder_link", "the output naming the input through a link to its folder",
         ["@card/in.st4", "data/IN.ST4"], answer=b"o\n", dirs={"Data": 0o755},
         files={"Data/in.st4": INPUT}, outside_link=("card", "Data"),
         status=lambda t: 6 if t.folds_case else 7),
    Case("input_every_letter", "the output naming the input with every letter in upper case",
         [LETTERS + ".st4", LETTERS.upper() + ".ST4"], answer=b"o\n",
         files={LETTERS + ".st4": INPUT}, status=lambda t: 6 if t.folds_case else 0,
         converted=lambda t: [] if t.folds_case else [LETTERS.upper() + ".ST4"]),
    # The card's file system mounted a second time (mount --bind): the input
    # through either mount is the input, whatever each mount numbers, with
    # /proc (the mounts' roots read from /proc/self/mountinfo) and without it
    # (then two mounts cannot be compared: refused all the same); another
    # file through it is replaced as anywhere where /proc tells the mounts'
    # roots, refused where it cannot (but where the kernel cannot tell
    # mounts apart without /proc at all, as for an overlay, which keeps
    # case apart: there the paths are compared as they stand), and through
    # one mount replaced.
    *[Case("input_through_bind_mount" + key, "the output naming the input through a second "
           "mount of its file system" + what, ["Data/in.st4", "=" + spelt],
           answer=b"o\n", dirs={"Data": 0o755}, files={"Data/in.st4": INPUT},
           in_second_mount=inside, without_proc=no_proc,
           status=lambda t, spelt=spelt: 6 if t.folds_case or spelt == "Data/in.st4" else 7)
      for key, what, spelt, inside, no_proc in (
          ("", "", "DATA/IN.ST4", False, False),
          ("_named", ", the input named through it", "DATA/IN.ST4", True, False),
          ("_same_letters", ", spelt alike", "Data/in.st4", False, False),
          ("_without_proc", ", without /proc", "DATA/IN.ST4", False, True),
          ("_named_without_proc", ", the input named through it, without /proc",
           "DATA/IN.ST4", True, True))],
    Case("other_through_bind_mount", "another file through a second mount of its file "
         "system", ["Data/in.st4", "=Data/out.fit"], answer=b"o\n", dirs={"Data": 0o755},
         files={"Data/in.st4": INPUT, "Data/out.fit": OLD}, converted=["Data/out.fit"]),
    Case("other_through_bind_mount_without_proc", "another file through a second mount of "
         "its file system, without /proc (which cannot be told from the input)",
         ["Data/in.st4", "=Data/out.fit"], answer=b"o\n", dirs={"Data": 0o755},
         files={"Data/in.st4": INPUT, "Data/out.fit": OLD}, without_proc=True,
         status=lambda t: 6 if t.handles else 0,
         converted=lambda t: [] if t.handles else ["Data/out.fit"]),
    Case("other_through_one_mount_without_proc", "another file through one mount, "
         "without /proc", ["Data/in.st4", "Data/out.fit"], answer=b"o\n",
         dirs={"Data": 0o755}, files={"Data/in.st4": INPUT, "Data/out.fit": OLD},
         without_proc=True, converted=["Data/out.fit"]),
    Case("input_accented", "the output naming the input as été/É.st4",
         ["Été/é.st4", "été/É.st4"], answer=b"o\n",
         dirs={"Été": 0o755}, files={"Été/é.st4": INPUT},
         status=lambda t: 6 if t.folds_case else 7),
    # Letters of Latin Extended-A, whose cases pair up by no offset of ASCII's.
    # A spelling whose letters were folded wrong would be told from no listed
    # name, and so refused as maybe the input (6): the old output under
    # another spelling, asked about and kept, shows the fold right.
    Case("input_polish", "the output naming the input ŁÓDŹ.ST4 as łódź.st4",
         ["ŁÓDŹ.ST4", "łódź.st4"], answer=b"o\n", files={"ŁÓDŹ.ST4": INPUT},
         status=lambda t: 6 if t.folds_case else 0,
         converted=lambda t: [] if t.folds_case else ["łódź.st4"]),
    Case("output_polish", "an old output ŁÓDŹ.FIT named as łódź.fit, answered e",
         ["in.st4", "łódź.fit"], answer=b"e\n", files={"ŁÓDŹ.FIT": OLD},
         converted=lambda t: [] if t.folds_case else ["łódź.fit"]),
    # Rewritten in place, which needs the room to be known first where it
    # cannot be reserved: refused, untouched, where the file system cannot
    # say how much it has.
    *[Case("bind_mounted" + key, "a file bind-mounted over the output name" + what,
           ["in.st4", "out.fit"], answer=b"o\n", files={"out.fit": OLD, "other.fit": OLD * 2},
           binds={"out.fit": "other.fit"}, inject=inject,
           status=lambda t: 0 if t.reports_room else 7,
           converted=lambda t: ["out.fit", "other.fit"] if t.reports_room else [])
      for key, what, inject in (
          ("", "", None),
          ("_no_statx", ", where the kernel cannot say so (statx: ENOSYS)",
           "statx:error=ENOSYS"))],
    # A rewrite in place where nothing can be reserved (fallocate refused,
    # as NFSv3 refuses it) counts the blocks instead, before the first
    # write: the new file's beyond those the old one holds must be free
    # (on the full file systems they are not: status 7, the old file
    # whole), so that an old file whose blocks hold the new one is written
    # whatever is free. Refused, untouched, where the file system cannot
    # say how much it has.
    *[Case("rewrite_no_reservation" + key, "a rewrite in place where nothing can be "
           "reserved (fallocate: EOPNOTSUPP), the old file " + what, ["in.st4", "out.fit"],
           answer=b"o\n", files={"out.fit": old}, hard_links={"link.fit": "out.fit"},
           inject="fallocate:error=EOPNOTSUPP", writes=True, on_full=on_full,
           status=lambda t: 0 if t.reports_room else 7,
           converted=lambda t: ["out.fit", "link.fit"] if t.reports_room else [])
      for key, what, old, on_full in (
          ("_shorter", "shorter than the new one", OLD, None),
          ("_longer", "longer than the new one", OLD * 4000,
           (0, ["out.fit", "link.fit"])))],
    # Linux refuses a creating open of another user's file in a sticky
    # directory that others may write (fs.protected_regular); ccdmorph,
    # which opens without creating, applies the rule itself: from the
    # setting where /proc is mounted, as 2 where it is not.
    Case("sticky_with_proc", "another user's file in a sticky directory",
         ["in.st4", "sticky/out.fit"], answer=b"o\n", dirs={"sticky": 0o1777},
         files={"sticky/out.fit": OLD}, owners={"sticky/out.fit": NOBODY},
         status=lambda traits: 7 if protected_regular() else 0,
         converted=lambda traits: [] if protected_regular() else ["sticky/out.fit"]),
    Case("sticky_without_proc", "another user's file in a sticky directory, without /proc",
         ["in.st4", "sticky/out.fit"], answer=b"o\n", dirs={"sticky": 0o1777},
         files={"sticky/out.fit": OLD}, owners={"sticky/out.fit": NOBODY},
         without_proc=True, status=7),
]


def attributes(path):
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return {}
    found = {}
    for name in names:
        if name.startswith(("user.", "system.posix_acl_")):
            try:
                found[name] = os.getxattr(path, name, follow_symlinks=False)
            except OSError:
                pass
    return found


def snapshot(top):
    """Every entry below `top` as listed: name -> (kind, contents, owner,
    group, mode, attributes)."""
    found = {}
    for here, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(here, name)
            st = os.lstat(path)
            data = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, top)] = (
                stat.S_IFMT(st.st_mode), data, st.st_uid, st.st_gid,
                stat.S_IMODE(st.st_mode), attributes(path))
    return found


def changes(before, after):
    """What differs between two snapshots, said shortly."""
    def show(entry):
        if entry is None:
            return "absent"
        kind, data, uid, gid, mode, attrs = entry
        what = "directory" if data is None else (
            "the new file" if is_fits_of_input(data) else
            "%d bytes, the new file's first" % len(data) if data.startswith(b"SIMPLE") else
            "%d bytes" % len(data))
        return "%s, owner %d:%d, mode %o, attributes %s" % (what, uid, gid, mode,
                                                          sorted(attrs))
    return ["%s: %s -> %s" % (name, show(before.get(name)), show(after.get(name)))
            for name in sorted(set(before) | set(after))
            if before.get(name) != after.get(name)]


def ended(status):
    if status < 0:
        return "killed by %s" % signal.Signals(-status).name
    return "status %d" % status


def without_data(entry):
    return entry[:1] + entry[2:]


class MountsOnce(unittest.TestCase):
    """A test class that mounts what it needs once, in a directory of its
    own, and undoes it all when its tests are done."""

    @classmethod
    def begin(cls, prefix):
        cls.mark = len(UNDO)
        cls.work = tempfile.mkdtemp(prefix=prefix)
        UNDO.append(("the directory " + cls.work,
                     lambda: shutil.rmtree(cls.work, ignore_errors=True)))

    @classmethod
    def tearDownClass(cls):
        undo_to(cls.mark)


class FileSystemTest(MountsOnce):
    """The cases on one file system (FS), mounted once for all of them:
    each case in a directory of its own, set up before the file system is
    made read-only or full."""
    FS = None

    @classmethod
    def setUpClass(cls):
        reason = cls.FS.lacks()
        if reason:
            raise unittest.SkipTest(reason)
        cls.begin("ccdmorph-fs-")
        try:
            base = cls.FS.mount(cls.work)
            cases = [case for case in CASES if case.runs_on(cls.FS)]
            cls.unready = {}
            for case in cases:
                os.mkdir(os.path.join(base, case.key))
                try:
                    case.set_up_files(os.path.join(base, case.key))
                except OSError as e:  # fusefat refuses names beyond ASCII
                    cls.unready[case.key] = "%s: cannot make the case's files (%s)" % (
                        cls.FS.name, e)
            cls.top = cls.FS.ready(base)
            cls.traits = Traits(cls.top)
            cls.second = None
            if any(case.in_second_mount or any(a.startswith("=") for a in case.args)
                   for case in cases):
                second = os.path.join(cls.work, "second")
                os.mkdir(second)
                try:
                    mount(["mount", "--bind", cls.top, second], second)
                    cls.second = second
                except RuntimeError as e:
                    cls.no_second = "%s: cannot be mounted a second time (%s)" % (cls.FS.name, e)
            for case in cases:
                reason = cls.unready.get(case.key) or case.needs(cls.FS, cls.traits)
                if reason is None and case.outside_link:
                    name, folder = case.outside_link
                    os.symlink(os.path.join(cls.top, case.key, folder),
                               os.path.join(cls.work, case.key + "-" + name))
                if reason is None:
                    try:
                        case.set_up_links(os.path.join(cls.top, case.key))
                    except (OSError, RuntimeError) as e:
                        reason = "%s: cannot set the case up (%s)" % (cls.FS.name, e)
                cls.unready[case.key] = reason
            cls.FS.seal(cls.top)
            say("%s holds: %s" % (cls.FS.name, cls.traits))
        except BaseException:
            undo_to(cls.mark)
            raise

    def where(self, case):
        return "[%s] %s" % (self.FS.name, case.name)

    def run_case(self, case):
        if self.unready.get(case.key):
            self.skipTest(self.unready[case.key])
        if (case.in_second_mount or any(a.startswith("=") for a in case.args)) and \
                not self.second:
            self.skipTest(getattr(self, "no_second", "no second mount"))
        if (case.appear or case.inject) and not strace_works():
            self.skipTest("strace (Debian: strace), which holds the rename back, cannot run")
        if case.without_proc and unmounted_proc_lacks():
            self.skipTest(unmounted_proc_lacks())
        where = self.where(case)
        here = os.path.join(self.top, case.key)
        before = snapshot(here)
        proc = self.launch(case, here, where)
        after = snapshot(here)
        stderr = proc.stderr.decode(errors="replace")
        status, converted = self.expected(case)
        said = "%s: %s, stderr %r, stdout %r" % (
            where, ended(proc.returncode), stderr, proc.stdout)
        self.assertEqual(proc.returncode, status, said)
        self.assertEqual(messages.status_said(stderr), status, said)
        if case.stderr is not None:
            self.assertEqual(stderr, case.stderr, "asked or said more than the failure; " + said)
        left = [name for name in after if ".ccdmorph-" in name]
        self.assertEqual(left, [], "%s: temporary left: %s" % (where, said))
        self.assertEqual(after.get("in.st4", (None, None))[1], INPUT,
                         "%s: the input changed: %s" % (where, said))
        if case.appear:
            self.assertEqual(after.get(case.appear, (None, None))[1], APPEARED,
                             "%s: the file that appeared at the name was replaced: %s"
                             % (where, said))
            after.pop(case.appear)
        if status != 0:
            self.assertEqual(changes(before, after), [],
                             "%s: a failed run changed files: %s" % (where, said))
            return
        self.assertEqual(proc.stdout, case.stdout, said)
        for name in converted:
            self.assertTrue(is_fits_of_input(after.get(name, (None, b""))[1]),
                            "%s: %s does not hold the new file: %s" % (where, name, said))
        for name in case.identity:
            self.assertEqual(without_data(after[name]), without_data(before[name]),
                             "%s: %s lost its owner, mode or attributes" % (where, name))
        for name, target in case.hard_links.items():
            self.assertTrue(os.path.samefile(os.path.join(here, name), os.path.join(here, target)),
                            "%s: %s and %s are no longer one file" % (where, name, target))
        self.assertEqual(sorted(after), sorted(set(before) | set(converted)),
                         "%s: other names than the output's: %s" % (where, said))
        for name in set(before) - set(converted):
            self.assertEqual(after[name], before[name], "%s: %s changed" % (where, name))

    def expected(self, case):
        if self.FS.state == "full" and case.on_full is not None:
            return case.on_full
        if not self.FS.writable:
            return 7, []
        return case.expected(self.traits)

    def launch(self, case, here, where):
        if case.in_second_mount:
            here, other = os.path.join(self.second, case.key), self.top
        else:
            other = self.second
        argv = [PROGRAM, *(os.path.join(self.work, case.key + "-" + arg[1:])
                           if arg.startswith("@") else
                           os.path.relpath(os.path.join(other, case.key, arg[1:]), here)
                           if arg.startswith("=") else arg for arg in case.args)]
        if case.inject:
            argv = ["strace", "-f", "-qq", "-o", os.devnull, "-e",
                    "trace=" + case.inject.split(":")[0], "-e", "inject=" + case.inject, *argv]
        if case.without_proc:
            argv = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                    'umount -l /proc && exec "$0" "$@"', *argv]
        preexec = None
        if case.limit:
            def preexec():
                resource.setrlimit(resource.RLIMIT_FSIZE, (case.limit, case.limit))
        if not case.appear:
            return subprocess.run(argv, cwd=here, input=case.answer, capture_output=True,
                                  timeout=60, preexec_fn=preexec)
        return self.race(argv, here, case, where)

    def race(self, argv, here, case, where):
        """Runs `argv` under strace and makes a file at the new output's
        name at the last moment that the program can still see it. Where
        the file system refuses itself to rename or link over a file
        (RENAME_NOREPLACE; a hard link under the new name), that call is
        held back 0.3 s and the file made once the temporary holds the whole
        new file. Where it can do neither (FUSE's FAT and exFAT: EINVAL,
        EPERM), the file is made just after the link has been refused, held
        back 0.3 s there, so that only a look at the name before the plain
        rename can see it."""
        log = os.path.join(self.work, "race.log")
        calls = "renameat2,renameat,rename,linkat,link,fsync"
        if self.traits.unnamed:
            # The new file has no name until it is linked in whole, which
            # never replaces: the file is made while the new one is flushed.
            inject, seen = "fsync:delay_exit=300000:when=1", self.flushing
        elif self.traits.no_replace:
            inject, seen = "renameat2:delay_enter=300000:when=1", self.full_temporary
        elif self.traits.hard_links is None:
            inject, seen = "linkat,link:delay_enter=300000:when=1", self.full_temporary
        else:
            inject, seen = "linkat,link:delay_exit=300000:when=1", self.link_refused
        argv = ["strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls,
                "-e", "inject=" + inject, *argv]
        with subprocess.Popen(argv, cwd=here, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
            deadline = time.monotonic() + 30
            made = False
            while proc.poll() is None and time.monotonic() < deadline:
                if seen(here, log):
                    with open(os.path.join(here, case.appear), "xb") as f:
                        f.write(APPEARED)
                    made = True
                    break
                time.sleep(0.001)
            try:
                out, err = proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise
        with open(log) as f:
            calls = f.read()
        os.unlink(log)
        self.assertTrue(made, "%s: the moment to make a file at the name never came "
                        "(status %s, %r; calls:\n%s)" % (where, proc.returncode, err, calls))
        return subprocess.CompletedProcess(argv, proc.returncode, out, err)

    @staticmethod
    def flushing(here, log):
        try:
            with open(log) as f:
                return "fsync(" in f.read()
        except OSError:
            return False

    @staticmethod
    def full_temporary(here, log):
        for name in os.listdir(here):
            if name.startswith(".ccdmorph-"):
                try:
                    if os.stat(os.path.join(here, name)).st_size == NEW_SIZE:
                        return True
                except OSError:
                    pass
        return False

    @staticmethod
    def link_refused(here, log):
        # strace writes a held-back call's line before it holds it back.
        try:
            with open(log) as f:
                return REFUSED_LINK.search(f.read()) is not None
        except OSError:
            return False


def make_test(case):
    def test(self):
        self.run_case(case)
    test.__doc__ = case.name
    return test


# A test class for each file system, with a test for each case it runs.
for _fs in FILE_SYSTEMS:
    _name = "".join(part.title() for part in _fs.key.split("_")) + "Test"
    _tests = {"test_" + case.key: make_test(case) for case in CASES if case.runs_on(_fs)}
    globals()[_name] = type(_name, (FileSystemTest,), {"FS": _fs, **_tests})
del FileSystemTest  # the mixin alone has no file system


class PowerCutTest(MountsOnce):
    """What the disk holds after a power cut: an ext4 image, loop-mounted,
    is copied right after a run returns 0, without a sync, and the copy
    mounted (its journal replayed, as after a cut): what ccdmorph flushed is
    in it, nothing else. Copied while a run is held back just before its
    rename or link, it holds the old file (or none), never a part."""

    @classmethod
    def setUpClass(cls):
        reason = machine_lacks() or loop_lacks()
        if not reason and not shutil.which("mkfs.ext4"):
            reason = "mkfs.ext4 (Debian: e2fsprogs) not installed"
        if reason:
            raise unittest.SkipTest(reason)
        cls.begin("ccdmorph-cut-")
        try:
            cls.image = os.path.join(cls.work, "disk.img")
            with open(cls.image, "wb") as f:
                f.truncate(64 << 20)
            command("mkfs.ext4", "-q", "-F", cls.image)
            cls.top = os.path.join(cls.work, "mnt")
            os.mkdir(cls.top)
            mount(["mount", "-t", "ext4", attach(cls.image), cls.top], cls.top)
        except BaseException:
            undo_to(cls.mark)
            raise

    def after_cut(self, name):
        """Copies the image now, mounts the copy as the disk after a power
        cut would be, and returns what `name` holds there (None: no file)."""
        copy = os.path.join(self.work, "cut.img")
        command("cp", "--sparse=always", self.image, copy)
        point = os.path.join(self.work, "cut")
        os.makedirs(point, exist_ok=True)
        mark = len(UNDO)
        try:
            mount(["mount", "-t", "ext4", attach(copy), point], point)
            path = os.path.join(point, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read()
        finally:
            undo_to(mark)
            os.unlink(copy)

    def prepare(self, case, old):
        here = os.path.join(self.top, case)
        os.mkdir(here)
        with open(os.path.join(here, "in.st4"), "wb") as f:
            f.write(INPUT)
        if old is not None:
            with open(os.path.join(here, "out.fit"), "wb") as f:
                f.write(old)
        command("sync")  # the world before the run is on the disk
        return here

    def test_status_0_survives_a_power_cut(self):
        for case, old in [("new", None), ("replaced", OLD)]:
            with self.subTest(case):
                here = self.prepare(case, old)
                proc = subprocess.run([PROGRAM, "in.st4", "out.fit"], cwd=here,
                                      input=b"o\n", capture_output=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                got = self.after_cut(os.path.join(case, "out.fit"))
                self.assertTrue(got is not None and is_fits_of_input(got),
                                "[%s] after a cut the disk holds %r" % (
                                    case, got if got is None else got[:40]))

    @staticmethod
    def wait_for_call(log, proc, pattern, seconds=30):
        """Whether a line of the strace log `log` matched `pattern` before
        `proc` ended or `seconds` passed."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(log) as f:
                    if pattern.search(f.read()):
                        return True
            except OSError:
                pass
            if proc.poll() is not None:
                return False
            time.sleep(0.005)
        return False

    def test_a_cut_before_the_name_leaves_the_old_file(self):
        if not strace_works():
            self.skipTest("strace (Debian: strace), which holds the run back, cannot run")
        for case, old in [("held-new", None), ("held-replaced", OLD)]:
            with self.subTest(case):
                here = self.prepare(case, old)
                # A log of the case's own, so that the wait never reads
                # another run's.
                log = os.path.join(self.work, case + ".log")
                argv = ["strace", "-f", "-qq", "-o", log, "-e",
                        "trace=renameat2,renameat,rename,linkat,link", "-e",
                        "inject=renameat2,renameat,rename,linkat,link:"
                        "delay_enter=1500000:when=1", PROGRAM, "in.st4", "out.fit"]
                with subprocess.Popen(argv, cwd=here, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) as proc:
                    proc.stdin.write(b"o\n")
                    proc.stdin.close()
                    # strace writes the held call's name as it holds it: the
                    # new file is written and flushed by then, not yet named.
                    held = self.wait_for_call(log, proc, HELD_CALL)
                    got = self.after_cut(os.path.join(case, "out.fit"))
                    self.assertEqual(proc.wait(timeout=60), 0)
                self.assertTrue(held, "[%s] the run never reached the held call" % case)
                self.assertEqual(got, old, "[%s] a cut before the name found %r" % (
                    case, got if got is None else got[:40]))


del MountsOnce  # the mixin alone mounts nothing


def main():
    """unittest.main; exits SKIPPED only where no case could run at all
    (not root, nothing mountable), 0 where some did and none failed."""
    atexit.register(undo_to, 0)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    result = unittest.main(exit=False).result
    report_skips(result)
    if not result.wasSuccessful():
        sys.exit(1)
    skipped = sum(1 for test, _ in result.skipped if isinstance(test, unittest.TestCase))
    sys.exit(SKIPPED if result.testsRun == skipped else 0)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    main()
