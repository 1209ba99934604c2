"""Grouped CSV files for the tests of examples/slurm/, and the run of its
scripts."""
import math
import os
import random
import subprocess
import sys

# Group names that a CSV file can only hold quoted, or that are not text:
# commas, doubled quotes, line ends, blanks at the ends, bytes that are not
# UTF-8, NUL, an empty name, and one ("x") written quoted in every other row.
HOSTILE_NAMES = [b"A1", b'with "quotes", and a comma', b"two\r\nlines", b"\xff\xfe\x00 raw",
                 b" blank at both ends ", b"lf\nonly", b"A1 ", b"", b"x"]


def field(value, row):
    """`value` quoted when it needs quotes, and "x" also in odd rows."""
    if (any(c in value for c in (b",", b'"', b"\r", b"\n")) or value[:1] == b" "
            or (value == b"x" and row % 2)):
        return b'"' + value.replace(b'"', b'""') + b'"'
    return value


def plateau_rows(names, points, seed, few=()):
    """Rows (group, x, y) of a plateau curve per group, noise from `seed`,
    the groups' rows interleaved at random; the groups in `few` get only two
    points, too few for the two parameters."""
    generator = random.Random(seed)
    rows = []
    for k, name in enumerate(names):
        for i in range(2 if name in few else points):
            x = -2 + 0.3 * i
            y = 2 + 0.01 * k - math.log10(1 + 10 ** (-1 + 0.02 * k - x)) + generator.gauss(0, 0.01)
            rows.append((name, b"%.6f" % x, b"%.6f" % y))
    generator.shuffle(rows)
    return rows


def grouped_csv(rows, end=b"\r\n", last_end=True):
    """The bytes of a file with the header well,conc,resp."""
    lines = [b"well,conc,resp"] + [b",".join((field(g, k), x, y)) for k, (g, x, y) in enumerate(rows)]
    return end.join(lines) + (end if last_end else b"")


def script(name):
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "..", "..", "examples", "slurm", name)


def run(command, env=None, cwd=None):
    """(status, stdout, stderr) of one run, nothing on its standard input."""
    done = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True)
    return done.returncode, done.stdout, done.stderr


def fit_whole(build, data, table):
    """The one-process run: every group of `data` fitted into `table`."""
    return run([os.path.join(build, "bin", "curvefit"), "--data", data, "--x", "conc", "--y",
                "resp", "--group", "well", "--table", table])
