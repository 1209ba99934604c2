#!/usr/bin/env python3
"""End-to-end checks of --derive, --band and --legend derived: the bands and
the derived quantities of the plateau fit to Puromycin against an independent
computation from the JSON's estimates (the model's gradient and the covariance
formed here), bootfit's bootstrap figures against its own replicate table,
the same bytes on any number of threads, values that fault, and the
refusals.

Usage: derived_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import json
import math
import os
import shutil
import sys
import tempfile
import unittest

from program_runs import runner

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
EXAMPLE = os.path.join(SOURCE, "examples", "puromycin")
C = 2.3026  # the plateau model's stand-in for ln 10

run = runner(BUILD)


class Folder:
    """A fresh folder with run.cst and run.dat of the Puromycin example."""

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        shutil.copy(EXAMPLE + ".dat", os.path.join(self.path, "run.dat"))
        shutil.copy(EXAMPLE + ".cst", os.path.join(self.path, "run.cst"))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def rows(folder, name):
    text = read(folder, name).decode("ascii")
    assert "\n" not in text.replace("\r\n", ""), "every line ends with CR LF"
    table = list(csv.reader(text.splitlines()))
    return table[0], [[None if v == "NA" else float(v) for v in row] for row in table[1:]]


def points():
    with open(EXAMPLE + ".dat") as f:
        values = [float(v) for v in f.read().split()]
    return list(zip(values[0::2], values[1::2]))


def plateau(p1, p2, x):
    return p1 - math.log(1.0 + math.exp(C * (p2 - x))) / C


def gradient(p1, p2, x):
    e = math.exp(C * (p2 - x))
    return [1.0, -e / (1.0 + e)]



def reference_covariance(p1, p2, data):
    """s^2 (J'J)^-1 from the model's gradient at the points."""
    a = [[0.0, 0.0], [0.0, 0.0]]
    s = 0.0
    for x, y in data:
        g = gradient(p1, p2, x)
        for i in range(2):
            for j in range(2):
                a[i][j] += g[i] * g[j]
        s += (y - plateau(p1, p2, x)) ** 2
    det = a[0][0] * a[1][1] - a[0][1] ** 2
    s2 = s / (len(data) - 2)
    inverse = [[a[1][1] / det, -a[0][1] / det], [-a[1][0] / det, a[0][0] / det]]
    return [[s2 * v for v in row] for row in inverse], s2


def close(a, b, share=1e-9):
    return abs(a - b) <= share * max(abs(a), abs(b), 1e-300)


class PlateauBands(unittest.TestCase):
    """curvefit on Puromycin: every row of the band file against the delta
    method formed here from the JSON's estimates and critical value."""

    def test_bands_and_derived_quantities_agree_with_an_independent_computation(self):
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--json", "o.json", "--band", "b.csv",
                                           "--derive", "Vmax=10^p1", "--derive", "Km=10^p2",
                                           "--derive", "ratio=p1/p2"], folder)
            self.assertEqual(status, 0, out)
            doc = json.loads(read(folder, "o.json"))
            header, table = rows(folder, "b.csv")
        self.assertEqual(header, ["x", "fitted", "confidence_low", "confidence_high",
                                  "prediction_low", "prediction_high"])
        p1, p2 = doc["estimates"]
        data = points()
        cov, s2 = reference_covariance(p1, p2, data)
        q = doc["critical_value"]
        xs = [x for x, _ in data]
        self.assertEqual(len(table), 101)
        self.assertEqual(table[0][0], min(xs))
        self.assertEqual(table[-1][0], max(xs))
        for x, fitted, clow, chigh, plow, phigh in table:
            g = gradient(p1, p2, x)
            var = sum(g[i] * cov[i][j] * g[j] for i in range(2) for j in range(2))
            y = plateau(p1, p2, x)
            self.assertTrue(close(fitted, y, 1e-12), (x, fitted, y))
            for got, want in ((clow, y - q * math.sqrt(var)), (chigh, y + q * math.sqrt(var)),
                              (plow, y - q * math.sqrt(s2 + var)),
                              (phigh, y + q * math.sqrt(s2 + var))):
                self.assertTrue(close(got, want), (x, got, want))
        # The critical value: Student's t at 0.975 on N - P = 10 degrees of freedom.
        self.assertAlmostEqual(q, 2.228138851986274, places=12)

        derived = {d["name"]: d for d in doc["derived"]}
        self.assertEqual([d["name"] for d in doc["derived"]], ["Vmax", "Km", "ratio"])
        se1, se2 = math.sqrt(cov[0][0]), math.sqrt(cov[1][1])
        vmax, km = derived["Vmax"], derived["Km"]
        self.assertTrue(close(vmax["estimate"], 10 ** p1, 1e-12))
        self.assertTrue(close(vmax["standard_error"], math.log(10) * 10 ** p1 * se1))
        self.assertTrue(close(km["standard_error"], math.log(10) * 10 ** p2 * se2))
        for d in (vmax, km):
            low, high = d["wald"]
            self.assertTrue(close(low, d["estimate"] - q * d["standard_error"]))
            self.assertTrue(close(high, d["estimate"] + q * d["standard_error"]))
        # A monotone quantity of one parameter: its profile ends mapped.
        for d, k in ((vmax, 0), (km, 1)):
            for got, end in zip(d["profile"], doc["profile"][k]):
                self.assertTrue(close(got, 10 ** end, 1e-13), d["name"])
        # p1/p2 moves with both parameters: g'Cg with the covariance term.
        ratio = derived["ratio"]
        g = [1 / p2, -p1 / p2 ** 2]
        var = sum(g[i] * cov[i][j] * g[j] for i in range(2) for j in range(2))
        self.assertTrue(close(ratio["standard_error"], math.sqrt(var)))
        self.assertEqual(ratio["profile"], [None, None])

    def test_grid_options_and_the_level(self):
        with Folder() as folder:
            _, status = run("curvefit", ["run", "--band", "b.csv", "--grid", "3",
                                         "--grid-from", "-2", "--grid-to", "1",
                                         "--level", "0.9"], folder)
            self.assertEqual(status, 0)
            _, table = rows(folder, "b.csv")
        self.assertEqual([r[0] for r in table], [-2.0, -0.5, 1.0])
        for x, y, clow, chigh, plow, phigh in table:
            self.assertTrue(plow < clow < y < chigh < phigh, x)

    def test_console_lines_and_their_place(self):
        with Folder() as folder:
            plain, _ = run("curvefit", ["run", "--summary"], folder)
            out, status = run("curvefit", ["run", "--summary", "--derive", "Vmax=10^p1"],
                              folder)
        self.assertEqual(status, 0)
        # The run's own lines stay as they are; the derived lines come after them.
        self.assertTrue(out.startswith(plain), "the lines without --derive come first")
        self.assertEqual(out[len(plain):].decode("ascii").split("\r\n")[:5], [
            "derived quantities at the fit (95 %):",
            "  Vmax = 10^p1",
            "                estimate     std. error",
            "Vmax       2.03583E+0002  1.25311E+0001",
            "95 % intervals:                  low           high",
        ])

    def test_a_value_that_overflows_is_not_determined(self):
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--json", "o.json",
                                           "--derive", "huge=10^(p1*10000)",
                                           "--derive", "neg=log(-p1)",
                                           "--derive", "bowl=(p1-2.3)^2"], folder)
            self.assertEqual(status, 0, out)
            doc = json.loads(read(folder, "o.json"))
        text = out.decode("ascii")
        self.assertIn("huge      not determined not determined", text)
        self.assertIn("neg       not determined not determined", text)
        self.assertNotIn("inf", text.lower())
        self.assertNotIn("nan", text.lower())
        for d in doc["derived"][:2]:
            self.assertIsNone(d["estimate"])
            self.assertEqual(d["wald"], [None, None])
        # (p1 - 2.3)^2 turns inside p1's profile interval: no mapped profile.
        bowl = doc["derived"][2]
        self.assertIsNotNone(bowl["estimate"])
        self.assertEqual(bowl["profile"], [None, None])

    def test_the_picture_draws_the_band_and_the_legend_the_quantities(self):
        with Folder() as folder:
            _, status = run("curvefit", ["run", "--plot", "p.svg", "--derive", "Vmax=10^p1",
                                         "--legend", "derived"], folder)
            self.assertEqual(status, 0)
            svg = read(folder, "p.svg").decode("utf-8")
        self.assertIn('id="band"', svg)
        self.assertIn("95 % pointwise confidence band (delta method)", svg)
        self.assertIn("Vmax = 204 \u00b1 13 [178, 235]", svg)


class BootstrapFigures(unittest.TestCase):
    """bootfit: the derived percentile interval and the bootstrap band
    against the replicates of its own --csv table."""

    @staticmethod
    def type7(values, q):
        v = sorted(values)
        h = (len(v) - 1) * q
        f = math.floor(h)
        return v[f] if f + 1 >= len(v) else v[f] + (h - f) * (v[f + 1] - v[f])

    def test_percentiles_come_from_each_replicates_derived_value(self):
        args = ["run", "200", "--seed", "5", "--quiet", "--csv", "r.csv", "--json", "o.json",
                "--band", "b.csv", "--grid", "7", "--derive", "Vmax=10^p1"]
        outputs = []
        for threads in (1, 15):
            with Folder() as folder:
                out, status = run("bootfit", args, folder, threads=threads)
                self.assertEqual(status, 0)
                outputs.append((out, read(folder, "o.json"), read(folder, "b.csv"),
                                read(folder, "boot.res")))
                if threads == 1:
                    doc = json.loads(read(folder, "o.json"))
                    _, replicates = rows(folder, "r.csv")
                    header, band = rows(folder, "b.csv")
        self.assertEqual(outputs[0], outputs[1], "the same bytes on 1 and 15 threads")
        fitted = [r for r in replicates[1:] if r[-1] == 1]
        vmax = doc["derived"][0]["bootstrap"]
        self.assertTrue(close(vmax["percentile"][0],
                              self.type7([10 ** r[1] for r in fitted], 0.025), 1e-12))
        self.assertTrue(close(vmax["percentile"][1],
                              self.type7([10 ** r[1] for r in fitted], 0.975), 1e-12))
        self.assertEqual(header[-2:], ["bootstrap_low", "bootstrap_high"])
        for row in band:
            curves = [plateau(r[1], r[2], row[0]) for r in fitted]
            self.assertTrue(close(row[-2], self.type7(curves, 0.025), 1e-11), row[0])
            self.assertTrue(close(row[-1], self.type7(curves, 0.975), 1e-11), row[0])
        text = outputs[0][0].decode("utf-8", "replace")
        for kind in ("Wald", "profile", "percentile", "basic", "normal", "BCa"):
            self.assertRegex(text, r"\r\nVmax +%s +[ -]\d" % kind)


class Refusals(unittest.TestCase):
    CASES = [
        (["--derive", "Vmax=10^(p1"], "--derive: column 12: expected ')'"),
        (["--derive", "Vmax"], "--derive: column 5: expected '=' after the name"),
        (["--derive", "=p1"], "--derive: column 1: expected the name of the quantity, then '='"),
        (["--derive", "c=2*3"], "--derive: column 3: the formula names no parameter"),
        (["--derive", "V=10^p3"], "--derive: column 6: 'p3' is not a parameter of the model "
                                  "(p1, p2)"),
        (["--derive", "V=p1*x"], "--derive: column 6: x is not a parameter"),
        (["--derive", "p1=2*p1"], "--derive: 'p1' is the name of a parameter of the model"),
        (["--derive", "V=p1", "--derive", "V=p2"], "--derive: the name 'V' is given twice"),
        (["--legend", "derived"], "option --legend derived needs --derive"),
        (["--derive", "V=p1", "--legend", "all"], "option --legend: bad value all"),
        (["--grid", "5"], "option --grid needs --band"),
        (["--band", "b.csv", "--grid", "1"], "option --grid: bad value 1"),
        (["--band", "b.csv", "--grid-to", "1e99999"], "option --grid-to: bad value 1e99999"),
    ]

    def test_each_refusal_names_its_place_and_writes_nothing(self):
        for program, before in (("curvefit", ["run"]), ("bootfit", ["run", "10"])):
            for args, message in self.CASES:
                with self.subTest(program=program, args=args), Folder() as folder:
                    out, status = run(program, before + args, folder)
                    self.assertEqual(status, 1)
                    self.assertIn(message, out.decode("utf-8"))
                    self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat"])

    def test_grouped_runs_refuse_them(self):
        # The quantities and the bands are those of one fit.
        with Folder() as folder:
            shutil.copy(EXAMPLE + ".csv", os.path.join(folder, "t.csv"))
            for extra in (["--derive", "V=10^p1"], ["--band", "b.csv"]):
                with self.subTest(extra=extra):
                    out, status = run("curvefit", ["--data", "t.csv", "--x", "conc", "--y", "rate",
                                                   "--group", "state"] + extra, folder)
                    self.assertEqual(status, 1)
                    self.assertIn("options --derive and --band cannot be given with --group",
                                  out.decode("utf-8"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
