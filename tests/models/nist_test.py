#!/usr/bin/env python3
"""One NIST StRD nonlinear problem from one of its starts, through curvefit.

    nist_test.py BUILD SOURCE PROBLEM START

Writes STEM.dat (x y per line) and STEM.cst (the limit, the bound, the
start's values) from tests/data/nist/PROBLEM.dat in a temporary folder, runs
    curvefit STEM --model FORMULA --params b1,... --method lm --json fit.json
and holds the estimates to the certified values to 9 significant digits and
the standard errors to the certified standard deviations to 6.  A run that
ends anywhere else must not be reported as converged.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

FORMULAS = {
    "BoxBOD": "b1*(1-exp(-b2*x))",
    "Misra1a": "b1*(1-exp(-b2*x))",
    "Chwirut2": "exp(-b1*x)/(b2+b3*x)",
    "DanWood": "b1*x**b2",
    "MGH09": "b1*(x^2+x*b2) / (x^2+x*b3+b4)",
    "Thurber": "(b1 + b2*x + b3*x^2 + b4*x^3) / (1 + b5*x + b6*x^2 + b7*x^3)",
}

PARAMETER_DIGITS = 9
DEVIATION_DIGITS = 6


def read_problem(path):
    """The starts, certified values and deviations, and the (x, y) tokens."""
    lines = open(path, encoding="ascii").read().splitlines()
    starts, certified, deviations, points = [], [], [], []
    data = False
    for line in lines:
        m = re.match(r"\s*b(\d+)\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$", line)
        if m and not data:
            starts.append((m.group(2), m.group(3)))
            certified.append(float(m.group(4)))
            deviations.append(float(m.group(5)))
            continue
        if line.startswith("Data:") and re.match(r"Data:\s+y\s+x\s*$", line):
            data = True
            continue
        if data and line.strip():
            y, x = line.split()
            points.append((x, y))
    return starts, certified, deviations, points


def agrees(value, reference, digits):
    return abs(value - reference) <= 10.0 ** (-digits) * abs(reference)


def main():
    build, source, problem, start = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    starts, certified, deviations, points = read_problem(
        os.path.join(source, "tests", "data", "nist", problem + ".dat"))
    names = ["b%d" % (k + 1) for k in range(len(certified))]
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "nist.dat"), "w", newline="") as f:
            f.writelines("%s %s\r\n" % p for p in points)
        with open(os.path.join(folder, "nist.cst"), "w", newline="") as f:
            f.write("1000\r\n1e-12\r\n")
            f.writelines("%s\r\n" % s[start - 1] for s in starts)
        run = subprocess.run(
            [os.path.join(build, "bin", "curvefit"), "nist", "--model", FORMULAS[problem],
             "--params", ",".join(names), "--method", "lm", "--json", "fit.json"],
            cwd=folder, capture_output=True)
        if run.returncode != 0:
            print(run.stdout.decode(errors="replace"))
            print("exit status %d" % run.returncode)
            return 1
        document = json.load(open(os.path.join(folder, "fit.json"), encoding="utf-8"))
    failures = []
    if document["parameters"] != names:
        failures.append("parameters %s" % document["parameters"])
    converged = document["stopped_on"] != "iteration-limit" and document["at_minimum"]
    for k, name in enumerate(names):
        estimate = document["estimates"][k]
        error = document["standard_errors"][k]
        if not agrees(estimate, certified[k], PARAMETER_DIGITS):
            failures.append("%s = %.12g, certified %.11g" % (name, estimate, certified[k]))
        if error is None or not agrees(error, deviations[k], DEVIATION_DIGITS):
            failures.append("sd(%s) = %s, certified %.11g" % (name, error, deviations[k]))
    if failures and converged:
        failures.append("reported as converged (%s) at a point that is not the certified one"
                        % document["stopped_on"])
    if not converged:
        failures.append("not converged: %s" % document["stopped_on"])
    for failure in failures:
        print("%s start %d: %s" % (problem, start, failure))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
