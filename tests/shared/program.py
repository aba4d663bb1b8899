"""How the end-to-end tests start a program: directly, or, for a program of
another system (a Windows .exe) or another machine (an ELF file for another
processor, or for the same one in another width or byte order), under the
emulator that a cross build names in CCDMORPH_EMULATOR: wine, qemu-user, or a
loader. CCDMORPH_EMULATOR is the emulator's command as a CMake list (its
words separated by ";"). A program for the interpreter's own processor,
width and byte order is started directly, so that an emulator left in the
environment does no harm."""
import os
import sys


def is_windows(path):
    return path.lower().endswith(".exe")


def _elf_machine(path):
    """(class, byte order, machine) of an ELF file, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError:
        return None
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    order = "little" if head[5] == 1 else "big"
    return head[4], head[5], int.from_bytes(head[18:20], order)


def is_foreign(path):
    if is_windows(path):
        return True
    machine = _elf_machine(path)
    return machine is not None and machine != _elf_machine(sys.executable)


def traced_as_itself(path):
    """Whether strace of command(path) sees the program's own system calls:
    not under qemu-user, whose calls it would see instead."""
    emulator = os.environ.get("CCDMORPH_EMULATOR", "")
    return not ("qemu" in emulator and is_foreign(path))


def command(path):
    emulator = os.environ.get("CCDMORPH_EMULATOR")
    if emulator and is_foreign(path):
        return [*emulator.split(";"), path]
    return [path]
