"""Devices for a run to write its output to, as /dev/null and /dev/full are.

As root, a node of the test's own, in a folder of its own: a run that went
wrong (a device renamed over, or replaced by a regular file) then harms
that node, not the machine's device, which every other program uses. For
another user, the machine's own, which that user cannot replace."""
import os
import shutil
import stat
import tempfile

NUMBERS = {"null": (1, 3), "full": (1, 7)}  # Linux's major and minor


def own_device(test, name):
    """The path of a device like /dev/NAME ("null" or "full") for `test`,
    removed at its end; the test skips where root cannot make one that
    opens (a temporary folder mounted nodev)."""
    if os.geteuid() != 0:
        return "/dev/" + name
    folder = tempfile.mkdtemp(prefix="ccdmorph-dev-")
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, name)
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(*NUMBERS[name]))
        with open(path, "wb"):
            pass
    except OSError as e:
        test.skipTest("no device of the test's own can be written here (%s)" % e)
    return path
