#!/usr/bin/env python3
"""Cuts a grouped CSV file into parts for the tasks of a job array.

    split_groups.py --group COL --parts N INPUT FOLDER

Writes FOLDER/part-0001.csv, part-0002.csv, ... and prints how many it
wrote: N, or the number of groups when there are fewer.  A group (the rows
with the same name in column COL, named as in the header) is never split:
each part holds whole groups, the parts take the groups in the order of
their first appearance (part 1 the first groups), and each part has about
the same number of rows.  Every part begins with the header and keeps the
bytes of each of its records, in the order of the file, so a fit of part 1,
then part 2, ... meets the groups in the order a fit of the whole file does.
A group's name is the cell as curvefit reads it (blanks outside quotes
dropped, quotes taken off), so that the parts hold the groups the fit of
the whole file meets; records whose name is then empty or NA, which the fit
leaves out, go into part 1.  A record that is only a line end is left out.
Refused, with a message and
status 1 (nothing written): a missing column, a quoted field that is not
closed, a record without the group column, a file without data rows or without a
group name.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grouped_csv import CsvError, group_key, header_index, line_end, split_records, write_whole


def cut_points(sizes, parts):
    """The first group of each part after the first: `parts` runs of
    consecutive groups, none empty, each ending where the running count of
    rows comes nearest to its share of the total."""
    total = sum(sizes)
    cuts = []
    running = 0
    k = 0
    for part in range(1, parts):
        target = total * part / parts
        # At least one group for this part and one for each part still to come.
        last = len(sizes) - (parts - part)
        running += sizes[k]
        k += 1
        while k < last and abs(running + sizes[k] - target) < abs(running - target):
            running += sizes[k]
            k += 1
        cuts.append(k)
    return cuts


def main():
    parser = argparse.ArgumentParser(description="Cut a grouped CSV file into parts.")
    parser.add_argument("--group", required=True, help="the name of the group column")
    parser.add_argument("--parts", required=True, type=int, help="the number of parts wanted")
    parser.add_argument("input")
    parser.add_argument("folder")
    args = parser.parse_args()
    if args.parts < 1:
        parser.error("--parts must be at least 1")
    try:
        with open(args.input, "rb") as f:
            records = split_records(f.read())
        if len(records) < 2:
            raise CsvError("%s holds no data rows" % args.input)
        header = records[0]
        column = header_index(header, args.group, "the group")
        order = []  # group values in the order of first appearance
        rows = {}  # group value -> indices of its records
        loose = []  # records of no group (an empty or NA name): part 1 takes them
        for index, record in enumerate(records[1:], start=1):
            key = group_key(record, column)
            if key is None:
                raise CsvError("record %d has no field %d (the group column)" % (index, column + 1))
            if key in (b"", b"NA"):
                loose.append(index)
                continue
            if key not in rows:
                rows[key] = []
                order.append(key)
            rows[key].append(index)
        if not order:
            raise CsvError("%s holds no row with a group name" % args.input)
        parts = min(args.parts, len(order))
        cuts = [0] + cut_points([len(rows[key]) for key in order], parts) + [len(order)]
        end = line_end(header) or b"\n"
        for part in range(parts):
            members = set(loose) if part == 0 else set()
            for key in order[cuts[part]:cuts[part + 1]]:
                members.update(rows[key])
            chunks = [header if line_end(header) else header + end]
            for index in sorted(members):
                record = records[index]
                chunks.append(record if line_end(record) else record + end)
            write_whole(os.path.join(args.folder, "part-%04d.csv" % (part + 1)), b"".join(chunks))
    except (CsvError, OSError) as error:
        print("split_groups.py: %s" % error, file=sys.stderr)
        return 1
    print(parts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
