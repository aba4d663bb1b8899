"""ccdmorph's messages as it writes them on standard error, one line each
but the usage text, and the exit status that each message of a failure
comes with (the README's table of messages and exit statuses, and the
manual page's EXIT STATUS): the end-to-end tests hold every run to that
table, and docs_test.py the two documents to it.

The original converter's messages stand alone. The program's own begin
with the name of the file they are about, as the command line gives it:
"NAME: TEXT" (about() below), the input's or the output's as ABOUT_INPUT
and ABOUT_OUTPUT say."""
import re

USAGE = (
    "Usage: CCDMORPH st4_file [FITS_file] [-v]\n\n"
    "  the FITS-file name is facultative; if it is not\n"
    "  supplied, a (.FIT) extension will be added to\n"
    "  the ST4-file name.\n\n"
    "WARNING!: If you don't use High Performance File System\n"
    "(HPFS), you may loose your ST4 datas if you don't supply\n"
    "a FITS-file name!\n\n"
    "Option: -v = verbose\n")
NO_INPUT = "No input file.\n"
CANNOT_OPEN = "Cannot open input file.\n"
BAD_OPTION = "Bad option: -v = verbose\n"
TOO_SHORT = "Input file is too short for an ST-4 image.\n"
CANNOT_READ = "Cannot read input file.\n"
IS_INPUT = "Output file would replace the input file.\n"
IS_FRAME = "Output file is an ST-4 image; not replaced.\n"
CANNOT_WRITE = "Cannot write output file.\n"
# What follows CANNOT_WRITE's text, on its line, where a replacement that
# could not finish left the old file, or the new one, beside the output.
OLD_KEPT = "Old file kept as"
NEW_KEPT = "New file kept as"
CANNOT_REPORT = "Cannot write report to standard output.\n"
# Said on the way of a run that may still succeed.
QUESTION = "Output file exists; [o]verwrite or [e]xit?\n"
TRAILER_MISSING = "Trailer values missing; header values left blank.\n"

# A failed run ends with one of these messages and its status.
STATUSES = {
    USAGE: 1,
    NO_INPUT: 2,
    CANNOT_OPEN: 3,
    BAD_OPTION: 4,
    TOO_SHORT: 5,
    CANNOT_READ: 5,
    IS_INPUT: 6,
    IS_FRAME: 6,
    CANNOT_WRITE: 7,
    CANNOT_REPORT: 8,
}


KEPT = re.compile(r"(?: %s [^\n]+?\.)?(?: %s [^\n]+?\.)?\n\Z" % (OLD_KEPT, NEW_KEPT))


def kept(stderr):
    """(old, new): the paths of the files that the run's last line says it
    left beside the output, None where it names none."""
    m = re.search(r"Cannot write output file\.(?: %s ([^\n]+?)\.)?(?: %s ([^\n]+?)\.)?\n\Z"
                  % (OLD_KEPT, NEW_KEPT), stderr)
    return (m.group(1), m.group(2)) if m else (None, None)


def without_kept(stderr):
    """`stderr` without what follows CANNOT_WRITE's text on its last line."""
    return KEPT.sub("\n", stderr, count=1) if stderr.endswith("\n") else stderr


def status_said(stderr):
    """The status that goes with the message `stderr` ends with: 0 where it
    ends with none of a failure."""
    stderr = without_kept(stderr)
    return next((status for message, status in STATUSES.items()
                 if stderr.endswith(message)), 0)

# The messages that name a file, by the file they name. CANNOT_REPORT has
# none to name.
ABOUT_INPUT = (TOO_SHORT, CANNOT_READ, TRAILER_MISSING)
ABOUT_OUTPUT = (IS_INPUT, IS_FRAME, CANNOT_WRITE)


def about(name, message):
    """`message` as the program says it of the file `name`."""
    return "%s: %s" % (name, message)


def names_of(args):
    """(input, output): the files a run on the arguments `args` is about,
    as its messages name them. The output is the second argument, unless
    that is -v; then, as without one, the input's name with .FIT."""
    if not args:
        return None, None
    output = args[1] if len(args) > 1 and args[1] != "-v" else args[0] + ".FIT"
    return args[0], output


def misnamed(stderr, args):
    """The lines of `stderr`, a run's on the arguments `args`, that are no
    message as the run must say it: an original message alone, or one of
    the program's own after the name of the file it is about."""
    if stderr == USAGE:
        return []
    input_name, output_name = names_of(args)
    said = {NO_INPUT, CANNOT_OPEN, BAD_OPTION, QUESTION, CANNOT_REPORT}
    said.update(about(input_name, m) for m in ABOUT_INPUT)
    said.update(about(output_name, m) for m in ABOUT_OUTPUT)
    return [line for line in stderr.splitlines(keepends=True)
            if line not in said and without_kept(line) not in said]
