#!/usr/bin/env python3
"""A named model on R's example data for it, through curvefit, against R.

    r_models_test.py BUILD SOURCE NAME

Takes the block "== NAME ..." of tests/data/r_references.txt that names a
CSV file and its x and y columns, writes STEM.dat from those columns (the
rows of the treated series where the block says state==treated) and a
STEM.cst with the limit and the bound only, so that the model's self-start
gives the guesses, runs
    curvefit STEM --model NAME --json fit.json --summary
and holds the estimates, the standard errors, the residual sum of squares
and the degrees of freedom to R's figures.  Then the same from R's own
start (the r_default estimates, or the start the block names) as --param.
"""
import csv
import json
import os
import re
import subprocess
import sys
import tempfile

# R's figures have 15 digits; the fits agree with them far beyond the 6
# digits asked for.
DIGITS = 8


def blocks(path):
    """Each block of the references: its heading and its lines by key."""
    result, current = [], None
    for line in open(path, encoding="utf-8").read().splitlines():
        if line.startswith("== "):
            current = {"heading": line[3:]}
            result.append(current)
        elif current is not None and line and not line.startswith("#"):
            key, _, rest = line.partition(" ")
            current.setdefault(key, rest)
    return result


def the_block(references, name):
    for block in references:
        heading = block["heading"]
        if heading.split()[0] == name and ".csv" in heading:
            return block
    raise SystemExit("no block for " + name)


def points_of(source, block):
    heading = block["heading"]
    path = next(w for w in heading.split() if w.endswith(".csv"))
    if "/" not in path:
        path = os.path.join("tests", "data", path)
    x_column = re.search(r"x=(\w+)", heading)
    y_column = re.search(r"y=(\w+)", heading)
    x_name = x_column.group(1) if x_column else "conc"
    y_name = y_column.group(1) if y_column else "rate"
    rows = list(csv.DictReader(open(os.path.join(source, path), encoding="utf-8")))
    if "state==treated" in heading:
        rows = [r for r in rows if r["state"] == "treated"]
    return [(r[x_name], r[y_name]) for r in rows]


def agrees(value, reference, digits=DIGITS):
    return value is not None and abs(value - reference) <= 10.0 ** (-digits) * abs(reference)


def fit(build, folder, name, settings):
    words = [os.path.join(build, "bin", "curvefit"), "run", "--model", name,
             "--json", "fit.json"]
    for key, value in settings:
        words += ["--param", "%s=%s" % (key, value)]
    run = subprocess.run(words, cwd=folder, capture_output=True)
    if run.returncode != 0:
        raise SystemExit(run.stdout.decode(errors="replace") + "exit %d" % run.returncode)
    with open(os.path.join(folder, "fit.json"), encoding="utf-8") as f:
        document = json.load(f)
    os.remove(os.path.join(folder, "fit.json"))
    return document


def check(label, document, block):
    names = block["parameters"].split()
    estimates = [float(v) for v in block["estimates"].split()]
    errors = [float(v) for v in block["standard_errors"].split()]
    failures = []
    if document["parameters"] != names:
        failures.append("parameters %s, R %s" % (document["parameters"], names))
    for k, name in enumerate(names):
        if not agrees(document["estimates"][k], estimates[k]):
            failures.append("%s = %r, R %r" % (name, document["estimates"][k], estimates[k]))
        if not agrees(document["standard_errors"][k], errors[k]):
            failures.append("se(%s) = %r, R %r" % (name, document["standard_errors"][k],
                                                    errors[k]))
    if not agrees(document["objective"], float(block["rss"])):
        failures.append("rss %r, R %s" % (document["objective"], block["rss"]))
    if document["degrees_of_freedom"] != int(block["df"]):
        failures.append("df %r, R %s" % (document["degrees_of_freedom"], block["df"]))
    if not document["at_minimum"] or document["stopped_on"] == "iteration-limit":
        failures.append("not converged: %s" % document["stopped_on"])
    return ["%s: %s" % (label, f) for f in failures]


def main():
    build, source, name = sys.argv[1], sys.argv[2], sys.argv[3]
    block = the_block(blocks(os.path.join(source, "tests", "data", "r_references.txt")), name)
    names = block["parameters"].split()
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "run.dat"), "w", newline="") as f:
            f.writelines("%s %s\r\n" % p for p in points_of(source, block))
        with open(os.path.join(folder, "run.cst"), "w", newline="") as f:
            f.write("1000\r\n1e-12\r\n")
        failures += check(name + " from its self-start", fit(build, folder, name, []), block)
        start = re.search(r"from ((?:\w+=\S+ ?)+)\)", block["heading"])
        if start:
            settings = [w.split("=") for w in start.group(1).split()]
        else:
            settings = list(zip(names, block["r_default"].split()))
        failures += check(name + " from R's start", fit(build, folder, name, settings), block)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
