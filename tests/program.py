"""How the end-to-end tests start a program: directly, or, for a Windows
program (.exe) tested on another system, under the emulator that the build
names in CCDMORPH_EMULATOR (wine)."""
import os


def is_windows(path):
    return path.lower().endswith(".exe")


def command(path):
    emulator = os.environ.get("CCDMORPH_EMULATOR")
    return [emulator, path] if emulator and is_windows(path) else [path]
