#!/usr/bin/env python3
"""Joins the tables of the tasks of a job array into one.

    gather_tables.py OUTPUT TABLE...

OUTPUT gets the header once (that of the first table; every table must
begin with the same header) and then the rows of every table in the order
given, each kept byte for byte: with the tables of parts 1, 2, ... of
split_groups.py in that order, that is the table one fit of the whole file
writes.  OUTPUT is written whole or not at all (an earlier OUTPUT stays until
the new one is complete, and stays as it was on any failure).  Refused, with
a message and status 1: a table that is missing or empty, headers that
differ, a quoted field that is not closed.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grouped_csv import CsvError, line_end, split_records, write_whole


def main():
    if len(sys.argv) < 3:
        print("usage: gather_tables.py OUTPUT TABLE...", file=sys.stderr)
        return 2
    output, tables = sys.argv[1], sys.argv[2:]
    try:
        chunks = []
        header = None
        for table in tables:
            with open(table, "rb") as f:
                records = split_records(f.read())
            if not records:
                raise CsvError("%s is empty: its task wrote no header" % table)
            if header is None:
                header = records[0]
                end = line_end(header) or b"\n"
                chunks.append(header if line_end(header) else header + end)
            elif records[0].rstrip(b"\r\n") != header.rstrip(b"\r\n"):
                raise CsvError("%s has another header than %s" % (table, tables[0]))
            for record in records[1:]:
                chunks.append(record if line_end(record) else record + end)
        write_whole(output, b"".join(chunks))
    except (CsvError, OSError) as error:
        print("gather_tables.py: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
