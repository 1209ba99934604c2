#!/usr/bin/env python3
"""Weighted least squares (--sd, --weights, --absolute-sigma) on a CSV
table: the figures of R's nls with weights 1/sd^2 (tests/data/
r_references.txt, computed once; R does not run here), what the weights
change and what they leave as it is, the files of a weighted run, and the
refusals of bad sd cells and options.

Usage: weights_test.py BUILD_DIR SOURCE_DIR
"""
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
TABLE = os.path.join(SOURCE, "tests", "data", "puromycin_sd.csv")
REFERENCES = os.path.join(SOURCE, "tests", "data", "r_references.txt")
TREATED = ["--data", "puromycin_sd.csv", "--x", "conc", "--y", "rate", "--where",
           "state=treated"]
PLATEAU = TREATED + ["--log10", "both"]
# A bound far below the default, so that the simplex's estimates are exact
# to far more digits than the comparisons ask for.
TIGHT = ["--bound", "1e-18"]


def lines(out):
    return out.decode("latin-1").split("\r\n")


def r_block(title):
    """The lines of block "== TITLE" of r_references.txt as {key: [numbers]}."""
    block, inside = {}, False
    with open(REFERENCES) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("== "):
                inside = line[3:] == title
                continue
            if inside and line:
                words = line.split()
                key, values = words[0], words[1:]
                if key.endswith("95"):
                    key, values = key + " " + values[0], values[1:]
                try:
                    block[key] = [float(v) for v in values]
                except ValueError:
                    block[key] = values
    assert block, title
    return block


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(TABLE, self.folder)
        self.run = runner(BUILD)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def fit_json(self, args, program="curvefit"):
        out, status = self.run(program, args + ["--json", "fit.json"], self.folder)
        self.assertEqual(status, 0, out)
        return json.loads(self.read("fit.json")), out

    def assert_close(self, actual, expected, relative, what):
        for a, e in zip(actual, expected, strict=True):
            self.assertLessEqual(abs(a - e), relative * abs(e), "%s: %r against %r" % (what, a, e))

    def table_with(self, column, values):
        """puromycin_sd.csv with a column `column` of the given texts (one
        per row, in file order)."""
        rows = self.read("puromycin_sd.csv").decode("ascii").split("\n")
        out = [rows[0] + "," + column]
        out += [row + "," + value for row, value in zip(rows[1:], values)]
        self.write("more.csv", ("\n".join(out) + "\n").encode("ascii"))


class AgainstR(Folder):
    """The fits of block (f) of r_references.txt."""

    def check(self, args, title, names):
        r = r_block(title)
        fit, out = self.fit_json(args + TIGHT)
        self.assert_close(fit["estimates"], r["estimates"], 1e-9, "estimates")
        self.assert_close(fit["standard_errors"], r["standard_errors"], 1e-7, "standard errors")
        self.assert_close([fit["chi_square"]], r["rss"], 1e-9, "chi-square")
        self.assert_close([fit["reduced_chi_square"]], [r["sigma"][0] ** 2], 1e-9, "reduced")
        self.assertEqual(fit["degrees_of_freedom"], int(r["df"][0]))
        for k, name in enumerate(names):
            self.assert_close(fit["profile"][k], r["profile95 " + name], 1e-7, "profile " + name)
        report = lines(out)
        chi = [line for line in report if line.startswith(" chi-square ")]
        self.assert_close([float(chi[0].split()[1].replace("E", "e"))], r["rss"], 1e-13,
                          "console chi-square")
        # The sd taken as known: vcov unscaled, z for t, chi-square + z^2.
        known, out = self.fit_json(args + TIGHT + ["--absolute-sigma"])
        self.assertTrue(known["absolute_sigma"])
        self.assertEqual(known["estimates"], fit["estimates"])
        self.assert_close(known["standard_errors"], r["abs_standard_errors"], 1e-7, "abs se")
        for k, name in enumerate(names):
            self.assert_close(known["wald"][k], r["abs_wald95 " + name], 1e-7, "abs wald " + name)
            self.assert_close(known["profile"][k], r["abs_profile95 " + name], 1e-7,
                              "abs profile " + name)
        self.assert_close([known["critical_value"]], [1.959963984540054], 1e-15, "z")

    def test_michaelis_menten_with_sd_five_per_cent_of_the_rate(self):
        self.check(TREATED + ["--model", "michaelis-menten", "--sd", "sd"],
                   "michaelis-menten puromycin_sd.csv state==treated sd=sd", ["Vm", "K"])

    def test_plateau_in_log10_with_the_sd_of_log10_rate(self):
        self.check(PLATEAU + ["--sd", "sdlog"],
                   "plateau puromycin_sd.csv state==treated log10 both sd=sdlog", ["p1", "p2"])


class WhatTheWeightsChange(Folder):
    def test_weights_are_one_over_sd_squared(self):
        sd, _ = self.fit_json(PLATEAU + TIGHT + ["--sd", "sdlog"])
        rows = self.read("puromycin_sd.csv").decode("ascii").split("\n")[1:-1]
        self.table_with("w", [repr(1 / float(row.split(",")[4]) ** 2) for row in rows])
        args = ["--data", "more.csv"] + PLATEAU[2:] + TIGHT + ["--weights", "w"]
        w, _ = self.fit_json(args)
        self.assert_close(w["estimates"], sd["estimates"], 1e-9, "estimates")
        self.assert_close(w["standard_errors"], sd["standard_errors"], 1e-8, "errors")
        self.assert_close(w["weights"], sd["weights"], 1e-15, "weights")
        self.assertEqual((w["weight_kind"], w["weight_column"]), ("weight", "w"))
        self.assertEqual((sd["weight_kind"], sd["weight_column"]), ("sd", "sdlog"))

    def test_only_the_ratios_of_relative_sd_count(self):
        rows = self.read("puromycin_sd.csv").decode("ascii").split("\n")[1:-1]
        self.table_with("ten", [repr(10 * float(row.split(",")[4])) for row in rows])
        base = ["--data", "more.csv"] + PLATEAU[2:] + TIGHT
        one, _ = self.fit_json(base + ["--sd", "sdlog"])
        ten, _ = self.fit_json(base + ["--sd", "ten"])
        self.assert_close(ten["estimates"], one["estimates"], 1e-9, "estimates")
        self.assert_close(ten["standard_errors"], one["standard_errors"], 1e-8, "errors")
        self.assert_close([ten["chi_square"] * 100], [one["chi_square"]], 1e-12, "chi-square")
        # Known sd: ten times the sd, ten times the errors.
        one, _ = self.fit_json(base + ["--sd", "sdlog", "--absolute-sigma"])
        ten, _ = self.fit_json(base + ["--sd", "ten", "--absolute-sigma"])
        self.assert_close(ten["standard_errors"], [10 * e for e in one["standard_errors"]], 1e-8,
                          "known errors")

    def test_bands_take_the_sd_of_a_new_point(self):
        # At the first and last x of the data the sd of a new point is that of
        # the points there (0.030 and 0.010): half the prediction band squared,
        # less half the confidence band squared, is q^2 s^2 sd^2.
        lo, hi = math.log10(0.02), math.log10(1.1)
        band = ["--band", "band.csv", "--grid", "2", "--grid-from", repr(lo), "--grid-to", repr(hi)]
        for known in (False, True):
            with self.subTest(absolute_sigma=known):
                extra = ["--absolute-sigma"] if known else []
                fit, _ = self.fit_json(PLATEAU + TIGHT + ["--sd", "sdlog"] + band + extra)
                q = fit["critical_value"]
                s2 = 1.0 if known else fit["reduced_chi_square"]
                rows = self.read("band.csv").decode("ascii").split("\r\n")[1:-1]
                for row, sd in zip(rows, (0.030, 0.010), strict=True):
                    x, y, cl, ch, pl, ph = map(float, row.split(","))
                    scatter = ((ph - pl) / 2) ** 2 - ((ch - cl) / 2) ** 2
                    self.assert_close([scatter], [q * q * s2 * sd * sd], 1e-9, "scatter")


class WhatTheWeightsKeep(Folder):
    def test_unit_sd_gives_the_unweighted_run_and_its_boot_res(self):
        self.table_with("one", ["1"] * 23)
        plain = ["--data", "more.csv"] + PLATEAU[2:]
        weighted = plain + ["--sd", "one"]
        added = [" weighted least squares: sd from column one", " chi-square", " reduced chi-square",
                 " its degrees of freedom"]
        options = ["--summary", "--level", "0.9"]
        a, status = self.run("curvefit", plain + options, self.folder)
        self.assertEqual(status, 0)
        b, status = self.run("curvefit", weighted + options, self.folder)
        self.assertEqual(status, 0)
        kept = [line for line in lines(b) if not any(line.startswith(x) for x in added)]
        self.assertEqual(kept, lines(a))
        self.assertEqual(len(lines(b)), len(lines(a)) + 4)
        for threads in (1, 15):
            with self.subTest(threads=threads):
                args = ["30", "--seed", "11", "--summary"]
                a, status = self.run("bootfit", plain + args, self.folder, threads=threads)
                self.assertEqual(status, 0)
                plain_res = self.read("boot.res")
                b, status = self.run("bootfit", weighted + args, self.folder, threads=threads)
                self.assertEqual(status, 0)
                self.assertEqual(self.read("boot.res"), plain_res)
                kept = [line for line in lines(b) if not any(line.startswith(x) for x in added)]
                self.assertEqual(kept, lines(a))

    def test_each_replicate_keeps_its_points_sd(self):
        # An sd of 2 everywhere halves every value of the fit exactly, so the
        # searches take the unweighted steps: the same parameters in every
        # replicate, the objective a quarter.
        self.table_with("two", ["2"] * 23)
        plain = ["--data", "more.csv"] + PLATEAU[2:] + ["40", "--seed", "5", "--quiet"]
        _, status = self.run("bootfit", plain, self.folder)
        self.assertEqual(status, 0)
        unweighted = self.read("boot.res").decode("ascii").split("\r\n")[:-1]
        _, status = self.run("bootfit", plain + ["--sd", "two"], self.folder)
        self.assertEqual(status, 0)
        weighted = self.read("boot.res").decode("ascii").split("\r\n")[:-1]
        self.assertEqual(len(weighted), 40)
        for a, b in zip(unweighted, weighted, strict=True):
            a, b = a.split(), b.split()
            self.assertEqual(a[:2], b[:2])
            self.assert_close([float(b[2].replace("E", "e"))], [float(a[2].replace("E", "e")) / 4],
                              1e-3, "objective")

    def test_bootfit_full_fit_is_curvefit_s(self):
        fit, _ = self.fit_json(PLATEAU + ["--sd", "sdlog"])
        boot, out = self.fit_json(PLATEAU + ["--sd", "sdlog", "20", "--seed", "3"], "bootfit")
        self.assertEqual(boot["estimates"], fit["estimates"])
        self.assertEqual(boot["standard_errors"], fit["standard_errors"])
        self.assertEqual(boot["chi_square"], fit["chi_square"])
        self.assertIn(" its degrees of freedom    10", lines(out))


class Files(Folder):
    def test_point_table_has_raw_and_standardised_residuals(self):
        out, status = self.run("curvefit", PLATEAU + ["--csv", "plain.csv"], self.folder)
        self.assertEqual(status, 0)
        plain = self.read("plain.csv").decode("ascii").split("\r\n")[1:-1]
        for option, column in (("--sd", "sd"), ("--weights", "weight")):
            with self.subTest(option=option):
                out, status = self.run("curvefit", PLATEAU + [option, "sdlog", "--csv", "w.csv"],
                                       self.folder)
                self.assertEqual(status, 0)
                table = self.read("w.csv").decode("ascii").split("\r\n")
                self.assertEqual(table[0], "point,x,y,%s,model,residual,standardised_residual"
                                 % column)
                for row, before in zip(table[1:-1], plain, strict=True):
                    point, x, y, spread, model, residual, standardised = row.split(",")
                    # x and y as read, written as the unweighted table writes them.
                    self.assertEqual([point, x, y], before.split(",")[:3])
                    sd = float(spread) if column == "sd" else 1 / math.sqrt(float(spread))
                    # (in doubles: y - model loses digits, so the bound is y's)
                    self.assertLessEqual(abs(float(residual) - (float(y) - float(model))),
                                         1e-15 * abs(float(y)))
                    self.assert_close([float(standardised)], [float(residual) / sd], 1e-12,
                                      "standardised")

    def test_json_keys_only_in_weighted_runs(self):
        keys = {"weights", "weight_column", "weight_kind", "chi_square", "reduced_chi_square",
                "absolute_sigma"}
        plain, _ = self.fit_json(PLATEAU)
        self.assertFalse(keys & set(plain))
        weighted, _ = self.fit_json(PLATEAU + ["--sd", "sd"])
        self.assertLessEqual(keys, set(weighted))
        self.assertEqual(weighted["objective"], weighted["chi_square"])
        self.assertFalse(weighted["absolute_sigma"])
        self.assert_close(weighted["weights"][:2], [1 / 3.8 ** 2, 1 / 2.35 ** 2], 1e-15, "weights")

    def test_picture_shows_the_standardised_residuals(self):
        out, status = self.run("curvefit", PLATEAU + ["--sd", "sdlog", "--plot", "w.svg"],
                               self.folder)
        self.assertEqual(status, 0)
        svg = self.read("w.svg").decode("utf-8")
        self.assertIn("standardised residual", svg)
        self.assertIn("\u03c7\u00b2 = 51.8", svg)
        self.assertEqual(svg.count('id="error-bar-'), 12)
        out, status = self.run("curvefit", PLATEAU + ["--plot", "p.svg"], self.folder)
        self.assertNotIn("standardised", self.read("p.svg").decode("utf-8"))
        self.assertNotIn("error-bar", self.read("p.svg").decode("utf-8"))

    def test_groups_keep_their_sd(self):
        args = ["--data", "puromycin_sd.csv", "--x", "conc", "--y", "rate", "--log10", "both",
                "--sd", "sdlog"]
        grouped, status = self.run("curvefit", args + ["--group", "state"], self.folder)
        self.assertEqual(status, 0)
        single, status = self.run("curvefit", PLATEAU + ["--sd", "sdlog"], self.folder)
        self.assertEqual(status, 0)
        block = lines(grouped)
        block = block[block.index(" group 1 of 2: treated") + 1:block.index(" group 2 of 2: untreated")]
        single = lines(single)
        self.assertEqual(block, single[single.index("2 parameters"):-1])


class Refusals(Folder):
    def test_bad_sd_cells_name_their_place(self):
        cases = [("0", "is not a positive standard deviation"),
                 ("-1", "is not a positive standard deviation"),
                 ("", "is empty: every point needs its standard deviation"),
                 ("NA", "is NA: every point needs its standard deviation"),
                 ("abc", "is not a number"),
                 ("1e-4940", "is too small for its y: y / sd leaves the range of the arithmetic")]
        for cell, text in cases:
            with self.subTest(cell=cell):
                self.write("bad.csv", b"x,y,s\n1,2,0.1\n2,3,0.1\n3,4," + cell.encode() +
                           b"\n4,5,0.1\n")
                args = ["--data", "bad.csv", "--x", "x", "--y", "y", "--sd", "s"]
                out, status = self.run("curvefit", args + ["--check"], self.folder)
                self.assertEqual(status, 1)
                report = lines(out)
                self.assertTrue(report[0].startswith("bad.csv:4:5: "), report)
                self.assertIn(text, report[0])
                out, status = self.run("curvefit", args, self.folder)
                self.assertNotEqual(status, 0)
                self.assertIn("bad.csv:4:5: ", out.decode("latin-1"))
                self.assertFalse(os.path.exists(os.path.join(self.folder, "boot.res")))
                out, status = self.run("bootfit", args + ["10"], self.folder)
                self.assertNotEqual(status, 0)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "boot.res")))

    def test_options(self):
        cases = [(PLATEAU + ["--sd", "sd", "--weights", "sdlog"],
                  "options --sd and --weights cannot be given together"),
                 (PLATEAU + ["--absolute-sigma"], "option --absolute-sigma needs --sd or --weights"),
                 (["--sd", "sd", "puromycin"], "option --sd needs --data"),
                 (["--weights", "sd", "puromycin"], "option --weights needs --data"),
                 (PLATEAU + ["--sd", "nosuch"], None)]
        for args, text in cases:
            with self.subTest(args=args):
                for program, more in (("curvefit", []), ("bootfit", ["10"])):
                    out, status = self.run(program, args + more, self.folder)
                    self.assertEqual(status, 1, out)
                    if text is not None:
                        self.assertEqual(lines(out)[0], text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
