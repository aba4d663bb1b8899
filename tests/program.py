"""How the end-to-end tests start a program of the build: directly, or, for
a Windows build tested on another system, under the emulator that the build
names in CCDMORPH_EMULATOR (wine)."""
import os


def command(path):
    emulator = os.environ.get("CCDMORPH_EMULATOR")
    return [emulator, path] if emulator else [path]


def is_windows(path):
    return path.lower().endswith(".exe")
