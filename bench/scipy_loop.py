#!/usr/bin/env python3
"""The peer of a grouped fit: a Python loop over scipy.optimize.curve_fit,
one four-parameter logistic per group of the file of dose_response.py.

    scipy_loop.py curves.csv [table.csv]

Prints the curves fitted, those that failed, and the wall seconds of the
whole run (reading the file, the fits with their standard errors, writing
the table when one is named) and of the fits alone.  Each fit starts from
the guesses a self-start would take: A and B the smallest and largest y,
xmid the x nearest to the half-way y, scal a tenth of the x range.  Needs
numpy and scipy (Debian: python3-numpy, python3-scipy).
"""
import csv
import sys
import time

start = time.perf_counter()
import numpy as np
from scipy.optimize import curve_fit


def logistic4(x, a, b, xmid, scal):
    # A trial step far out may overflow exp: the curve is then at A, as the
    # infinity gives, and the warning is not wanted.
    with np.errstate(over="ignore"):
        return a + (b - a) / (1.0 + np.exp((xmid - x) / scal))


def main():
    groups = {}
    with open(sys.argv[1], newline="") as f:
        for row in csv.DictReader(f):
            groups.setdefault(row["group"], ([], []))
            groups[row["group"]][0].append(float(row["x"]))
            groups[row["group"]][1].append(float(row["y"]))
    fits_start = time.perf_counter()
    rows = []
    failed = 0
    for name, (xs, ys) in groups.items():
        x, y = np.array(xs), np.array(ys)
        half = (y.min() + y.max()) / 2
        guess = [y.min(), y.max(), x[np.argmin(np.abs(y - half))], (x.max() - x.min()) / 10]
        try:
            p, cov = curve_fit(logistic4, x, y, p0=guess, maxfev=10000)
            se = np.sqrt(np.diag(cov))
            rss = float(np.sum((y - logistic4(x, *p)) ** 2))
            rows.append([name] + ["%.17g" % v for v in list(p) + list(se) + [rss]])
        except (RuntimeError, ValueError):
            failed += 1
            rows.append([name] + [""] * 9)
    fits_end = time.perf_counter()
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", newline="") as f:
            out = csv.writer(f, lineterminator="\r\n")
            out.writerow(["group", "A", "B", "xmid", "scal", "se_A", "se_B", "se_xmid",
                          "se_scal", "rss"])
            out.writerows(rows)
    end = time.perf_counter()
    print("curves %d failed %d whole %.3f fits %.3f" % (len(groups), failed, end - start,
                                                        fits_end - fits_start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
