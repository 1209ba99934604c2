#!/usr/bin/env python3
"""Fits the plateau model to every group of a grouped CSV file, one curvefit
run per group, and writes one table row per group.

    fit_groups.py --group COL --x COL --y COL INPUT TABLE

For each group (the rows with the same value in column COL), in the order of
its first appearance, the rows' x and y values go into STEM.dat (and the
limit 5000, the bound 1e-10 and two guesses into STEM.cst) in a temporary
folder of its own, and `curvefit STEM --start auto --json` fits them.  TABLE
gets, with CR LF line ends:

    group,status,points,p1,p2,se_p1,se_p2,objective,stopped_on

(status: curvefit's exit status, or `refused` for a group with a value that
is empty or holds a blank, which cannot be passed on as one number; the
numbers keep all the digits of the JSON; a cell with nothing to show is
empty).  TABLE is written whole or not at all.  The exit status is 0 when
every group's fit ended with status 0, 1 when any did not, 2 when the file
itself is refused (a missing column, an unclosed quote, a short record).
curvefit is $CURVEFIT, or curvefit from PATH.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grouped_csv import CsvError, header_index, quote_field, split_fields, split_records, write_whole

COLUMNS = ["group", "status", "points", "p1", "p2", "se_p1", "se_p2", "objective", "stopped_on"]


def passable(value):
    """Whether a value can go into STEM.dat as one token."""
    return value != b"" and not any(c in value for c in b" \t\r\n\x1a")


def fit_group(curvefit, points):
    """The table cells (bytes) after the group column for one group."""
    if not all(passable(x) and passable(y) for x, y in points):
        return [b"refused", b"%d" % len(points)] + [b""] * 6
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "g.dat"), "wb") as f:
            f.write(b"".join(x + b" " + y + b"\r\n" for x, y in points))
        with open(os.path.join(folder, "g.cst"), "wb") as f:
            f.write(b"5000\r\n1e-10\r\n0\r\n0\r\n")
        done = subprocess.run([curvefit, "g", "--start", "auto", "--json", "fit.json"], cwd=folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        result = {}
        path = os.path.join(folder, "fit.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                result = json.load(f, parse_float=str, parse_int=str)

    def cell(key, k=None):
        value = result.get(key)
        if k is not None:
            value = value[k] if isinstance(value, list) and k < len(value) else None
        return b"" if value is None else str(value).encode("ascii")

    return [b"%d" % done.returncode, b"%d" % len(points), cell("estimates", 0),
            cell("estimates", 1), cell("standard_errors", 0), cell("standard_errors", 1),
            cell("objective"), cell("stopped_on")]


def main():
    parser = argparse.ArgumentParser(description="Fit every group of a CSV file with curvefit.")
    parser.add_argument("--group", required=True)
    parser.add_argument("--x", required=True)
    parser.add_argument("--y", required=True)
    parser.add_argument("input")
    parser.add_argument("table")
    args = parser.parse_args()
    curvefit = os.environ.get("CURVEFIT", "curvefit")
    try:
        with open(args.input, "rb") as f:
            records = split_records(f.read())
        if not records:
            raise CsvError("%s is empty" % args.input)
        columns = [header_index(records[0], name, what) for name, what in
                   ((args.group, "the group"), (args.x, "the x"), (args.y, "the y"))]
        order = []
        points = {}
        for index, record in enumerate(records[1:], start=1):
            values = split_fields(record)
            if max(columns) >= len(values):
                raise CsvError("record %d has %d fields, fewer than the columns named"
                               % (index, len(values)))
            key = values[columns[0]]
            if key not in points:
                points[key] = []
                order.append(key)
            points[key].append((values[columns[1]].strip(b" "), values[columns[2]].strip(b" ")))
    except (CsvError, OSError) as error:
        print("fit_groups.py: %s" % error, file=sys.stderr)
        return 2
    lines = [b",".join(name.encode("ascii") for name in COLUMNS) + b"\r\n"]
    failed = False
    for key in order:
        cells = fit_group(curvefit, points[key])
        failed = failed or cells[0] != b"0"
        lines.append(b",".join([quote_field(key)] + cells) + b"\r\n")
    try:
        write_whole(args.table, b"".join(lines))
    except OSError as error:
        print("fit_groups.py: %s" % error, file=sys.stderr)
        return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
