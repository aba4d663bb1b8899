"""The machine's mount table in the runs of faults_test.py and
interrupts_test.py, which fail or interrupt the k-th call of a kind, as
counted in a plain run (StraceTest.calls), in a run of its own.

How many calls a run makes is partly the machine's: each look at where a
file is mounted reads /proc/self/mountinfo to its end, a page a read, into a
buffer that grows with it (memory mapped in a sanitizer's build), and that
file grows and shrinks as the machine mounts and unmounts (containers, loop
devices, another test's images). A run that read a mount table of another
length than the plain run may make fewer calls of a kind: a k-th call that
it never reached is then not the program's to make, and there is nothing to
fail or interrupt."""
import re

from strace_runs import LINE

# A read of the mount table, as strace -y names the descriptor read, and the
# bytes it gave.
READ_OF_MOUNTS = re.compile(
    r"^(?:\[pid +\d+\] |\d+ +)?read\(\d+</proc/(?:self|\d+)/mountinfo>.* = (\d+)$")


def table_read(lines):
    """How many bytes of the mount table a trace (strace -y, reads among
    the calls traced) shows read."""
    return sum(int(m[1]) for m in map(READ_OF_MOUNTS.match, lines) if m)


def made(lines, name):
    """How many calls `name` a trace shows."""
    return sum(1 for m in map(LINE.match, lines) if m and m[1] == name)


def traced(name):
    """strace's arguments that trace the calls `name`, and the reads that
    show the mount table's length."""
    return ["-y", "-e", "trace=" + (name if name == "read" else name + ",read")]


class MountTable:
    """For a StraceTest: the length of the mount table read by the plain run
    of each scenario whose calls were counted last."""

    def calls(self, scenario, skipped=None):
        self._counting = scenario.name
        try:
            return super().calls(scenario, skipped)
        finally:
            self._counting = None

    def run_once(self, scenario, strace_args, log, preexec=None):
        counting = getattr(self, "_counting", None)
        if counting:  # the plain run: its descriptors named too
            strace_args = ["-y", *strace_args]
        result = super().run_once(scenario, strace_args, log, preexec)
        if counting:
            with open(log) as f:
                self.__dict__.setdefault("_tables", {})[counting] = table_read(f)
        return result

    def taken_away(self, scenario, name, k, lines):
        """Whether the k-th call `name`, which the run traced in `lines`
        (traced(name)) never reached, is one the machine took away: the run
        made fewer, having read a mount table of another length than the
        plain run its calls were counted in."""
        return (made(lines, name) < k and
                table_read(lines) != self.__dict__.get("_tables", {}).get(scenario.name))
