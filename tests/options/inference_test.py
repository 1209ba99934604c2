#!/usr/bin/env python3
"""End-to-end checks of the inference options (--level, --json and the lines
they add to --summary): the Puromycin figures against R's nls, the JSON read
back with Python's json module, the same bytes on any number of threads, the
diagnostics on data sets made to trigger them, and the refusals.

Usage: inference_test.py BUILD_DIR SOURCE_DIR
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
EXAMPLE = os.path.join(SOURCE, "examples", "puromycin")


run = runner(BUILD)


class Folder:
    """A fresh folder with run.cst and run.dat: the Puromycin example, or the
    given limit, bound, guesses and points."""

    def __init__(self, guesses=None, points=None, limit=5000, bound="1e-10"):
        self.guesses, self.points, self.limit, self.bound = guesses, points, limit, bound

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        if self.points is None:
            shutil.copy(EXAMPLE + ".dat", os.path.join(self.path, "run.dat"))
        else:
            with open(os.path.join(self.path, "run.dat"), "w") as f:
                f.write("".join("%r %r\n" % p for p in self.points))
        if self.guesses is None and self.points is None:
            shutil.copy(EXAMPLE + ".cst", os.path.join(self.path, "run.cst"))
        else:
            with open(os.path.join(self.path, "run.cst"), "w") as f:
                f.write("%d\n%s\n%s\n" % (self.limit, self.bound,
                                          "\n".join(str(g) for g in self.guesses)))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def read_bytes(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def read_json(folder, name="out.json"):
    data = read_bytes(folder, name)
    return json.loads(data.decode("utf-8")), data


def codes(document):
    return [d["code"] for d in document["diagnostics"]]


def diagnostic(document, code):
    found = [d for d in document["diagnostics"] if d["code"] == code]
    assert found, (code, codes(document))
    return found[0]


# Puromycin treated, computed with R's nls on the same model (L = 2.3026).
R_ESTIMATES = [2.308741, -1.276939]
R_ERRORS = [0.02673, 0.06910]
R_WALD = [[2.24918, 2.36830], [-1.43090, -1.12298]]
R_PROFILE = [[2.24972, 2.37082], [-1.44293, -1.12521]]


class PuromycinFigures(unittest.TestCase):
    def check_fit(self, doc):
        self.assertEqual((doc["points"], doc["parameters"], doc["degrees_of_freedom"]), (12, 2, 10))
        self.assertEqual(doc["level"], 0.95)
        self.assertEqual(doc["start"], [2.0, -1.0])
        self.assertEqual(doc["stopped_on"], "error bound")
        for k in range(2):
            self.assertAlmostEqual(doc["estimates"][k], R_ESTIMATES[k], delta=2e-6)
            self.assertAlmostEqual(doc["standard_errors"][k], R_ERRORS[k], delta=1e-5)
            for kind, reference, share in (("wald", R_WALD, 1e-3), ("profile", R_PROFILE, 2e-3)):
                width = reference[k][1] - reference[k][0]
                for end in range(2):
                    self.assertAlmostEqual(doc[kind][k][end], reference[k][end],
                                           delta=share * width, msg=(kind, k, end))
        self.assertAlmostEqual(doc["residual_standard_error"], 0.05624, delta=1e-5)
        self.assertAlmostEqual(doc["correlation"][0][1], 0.794, delta=1e-3)
        self.assertEqual(doc["correlation"][0][1], doc["correlation"][1][0])
        self.assertEqual(doc["correlation"][0][0], 1.0)
        self.assertEqual(doc["diagnostics"], [])

    def test_curvefit_and_bootfit_agree_with_r(self):
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            doc, raw = read_json(folder)
            self.assertEqual((doc["program"], doc["stem"]), ("curvefit", "run"))
            self.assertRegex(doc["version"], r"^\d+\.\d+\.\d+$")
            self.assertNotIn("bootstrap", doc)
            self.check_fit(doc)
            self.assertTrue(raw.endswith(b"}\r\n"))
            self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))
            out, status = run("bootfit", ["run", "50", "--seed", "1", "--json", "out.json"],
                              folder)
            self.assertEqual(status, 0)
            self.check_fit(read_json(folder)[0])

    def test_summary_lines_show_the_same_figures(self):
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--summary", "--level", "0.95"], folder)
            self.assertEqual(status, 0)
            lines = out.decode("latin-1").split("\r\n")
            self.assertIn("par  1 Wald        2.24918E+0000  2.36830E+0000", lines)
            self.assertIn("par  2 profile    -1.44292E+0000 -1.12521E+0000", lines)
            self.assertIn("par  1  2.30874E+0000  2.67321E-0002", lines)


class BootstrapOnPuromycin(unittest.TestCase):
    ARGS = ["run", "2000", "--seed", "1", "--summary", "--json", "out.json"]

    def test_same_bytes_whatever_the_threads(self):
        results = []
        for threads in (1, 4, 15):
            with Folder() as folder:
                out, status = run("bootfit", self.ARGS, folder, threads=threads)
                self.assertEqual(status, 0)
                results.append((out, read_json(folder)[1]))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0], results[2])

    def test_intervals_and_the_summary(self):
        with Folder() as folder:
            plain, _ = run("bootfit", ["run", "2000", "--seed", "1", "--summary"], folder)
            out, status = run("bootfit", self.ARGS, folder)
            self.assertEqual(status, 0)
            # The earlier --summary lines stay as they were; the new ones follow.
            self.assertTrue(out.startswith(plain))
            doc, _ = read_json(folder)
            self.assertEqual((doc["seed"], doc["replicates"], doc["fitted"]), (1, 2000, 2000))
            self.assertEqual(len(doc["bootstrap"]), 3)
            p1, p2, objective = doc["bootstrap"]
            self.assertEqual((p1["name"], objective["name"]), ("p1", "simplex_objective"))
            # Two numbers, each under its own name: S at the fitted vector,
            # and the mean of the final simplex's values (the console's par 3),
            # which the objective slot's statistics are about.
            self.assertEqual(objective["full"], doc["simplex_objective"])
            self.assertIn(b"par  3  3.16289E-0002", out)
            self.assertLess(doc["objective"], doc["simplex_objective"])
            self.assertAlmostEqual(doc["objective"], doc["simplex_objective"], delta=1e-11)
            self.assertNotIn("z0", objective)
            self.assertEqual(objective["bca"], [None, None])
            # The lower BCa end of p1 lies clearly below the percentile end.
            self.assertAlmostEqual(p1["percentile"][0], 2.259, delta=5e-4)
            self.assertAlmostEqual(p1["bca"][0], 2.24, delta=5e-3)
            self.assertLess(p1["bca"][0], p1["percentile"][0] - 0.01)
            for slot in (p1, p2):
                full = slot["full"]
                self.assertAlmostEqual(slot["basic"][0], 2 * full - slot["percentile"][1],
                                       delta=1e-12)
                centre = full - (slot["mean"] - full)
                self.assertAlmostEqual(slot["normal"][1], centre + 1.959963984540054 * slot["sd"],
                                       delta=1e-12)
                self.assertGreater(slot["mad"], 0)
            lines = out[len(plain):].decode("latin-1").split("\r\n")
            self.assertEqual(lines[0], "robust statistics of the fitted replicates:")
            self.assertIn("95 % intervals:              low           high", lines)
            self.assertEqual(sum(1 for l in lines if l.startswith("par  1 ")), 9)
            r = doc["bootstrap_correlation"]
            self.assertAlmostEqual(r[0][1], 0.900193, delta=1e-6)


def plateau(p1, p2, x):
    return p1 - math.log10(1 + 10 ** (p2 - x))


# 16 points: 13 on the rising line far below the bend, 3 on the plateau.
# Replicates that draw none of the three fit a straight line, and p1 runs off.
NOISE = [0.03, -0.02, 0.01, -0.04, 0.02, 0.0, -0.01, 0.03, -0.03, 0.02, -0.01, 0.01, 0.02,
         -0.02, 0.01, -0.01]
RUNAWAY = [(round(x, 4), round(plateau(2.0, 2.0, x) + e, 4))
           for x, e in zip([-1.0 + 0.1 * i for i in range(13)] + [3.6, 3.8, 4.0], NOISE)]


class Diagnostics(unittest.TestCase):
    def test_replicates_that_run_off(self):
        with Folder([2, 2], RUNAWAY) as folder:
            out, status = run("bootfit", ["run", "200", "--seed", "3", "--quiet", "--summary",
                                          "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            # Their estimates do not exist: counted, named, and left out.
            found = diagnostic(doc, "runaway-replicates")
            self.assertGreaterEqual(found["replicates"], 1)
            self.assertLessEqual(len(found["first_replicates"]), 5)
            self.assertEqual(doc["replicate_classes"]["not_identifiable"], found["replicates"])
            p1 = doc["bootstrap"][0]
            self.assertLess(p1["sd"], 10 * p1["mad"])
            self.assertLess(p1["percentile"][1], 2.1)
            self.assertIn(b"diagnostic runaway-replicates: ", out)

    def test_a_zero_guess(self):
        with Folder([2, 0]) as folder:
            shutil.copy(EXAMPLE + ".dat", os.path.join(folder, "run.dat"))
            out, status = run("curvefit", ["run", "--summary", "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            found = diagnostic(doc, "zero-start")
            self.assertEqual(found["parameter"], 2)
            self.assertEqual(doc["estimates"][1], 0.0)
            self.assertGreater(doc["objective"], 1.0)
            self.assertIn(b"diagnostic zero-start: the starting guess of p2 is 0", out)
            # The Levenberg-Marquardt moves a guess of 0 (its step comes from
            # the Jacobian): the same start is no reason to withhold anything.
            out, status = run("curvefit", ["run", "--summary", "--json", "out.json",
                                           "--method", "lm"], folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            self.assertNotIn("zero-start", codes(doc))
            self.assertNotIn("not-determined", codes(doc))
            self.assertNotEqual(doc["estimates"][1], 0.0)
            self.assertIsNotNone(doc["standard_errors"][1])

    def test_as_many_points_as_parameters(self):
        with Folder([2, -1], [(-1.0, 1.0), (0.5, 1.9)]) as folder:
            out, status = run("bootfit", ["run", "20", "--seed", "2", "--json", "out.json"],
                              folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            self.assertEqual(doc["degrees_of_freedom"], 0)
            self.assertIsNone(doc["residual_standard_error"])
            self.assertEqual(doc["standard_errors"], [None, None])
            self.assertEqual(doc["wald"], [[None, None], [None, None]])
            self.assertEqual(doc["profile"], [[None, None], [None, None]])
            self.assertIn("few-points", codes(doc))

    def test_three_parameters(self):
        with Folder([2, -1, 0.5]) as folder:
            shutil.copy(EXAMPLE + ".dat", os.path.join(folder, "run.dat"))
            out, status = run("curvefit", ["run", "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            self.assertEqual(doc["parameters"], 3)
            self.assertEqual(doc["degrees_of_freedom"], 10)  # p3 does not enter the model
            self.assertIsNone(doc["standard_errors"][2])
            self.assertIsNotNone(doc["standard_errors"][0])
            self.assertEqual(doc["correlation"][2], [None, None, None])
            self.assertEqual(doc["wald"][2], [None, None])
            self.assertEqual(diagnostic(doc, "unused-parameter")["parameter"], 3)

    def test_values_a_double_cannot_hold_read_as_null(self):
        # A third guess far beyond a double's range, or below its normal
        # range, goes through the fit unchanged (it never enters the model).
        def numbers(value):
            if isinstance(value, list):
                return [x for item in value for x in numbers(item)]
            if isinstance(value, dict):
                return [x for item in value.values() for x in numbers(item)]
            return [value] if isinstance(value, float) else []

        # (bootfit's spread of a slot near 1e4900 overflows: 205, as it should.)
        boot = ("bootfit", ["20", "--seed", "1"])
        for guess, runs in (("1e4900", [("curvefit", [])]), ("-1e600", [("curvefit", []), boot]),
                            ("1e-4900", [boot]), ("3e-320", [("curvefit", [])])):
            with self.subTest(guess=guess), Folder([2, -1, guess]) as folder:
                shutil.copy(EXAMPLE + ".dat", os.path.join(folder, "run.dat"))
                for program, args in runs:
                    _, status = run(program, ["run", *args, "--json", "out.json"], folder)
                    self.assertEqual(status, 0)
                    doc, _ = read_json(folder)
                    self.assertEqual((doc["start"][2], doc["estimates"][2]), (None, None))
                    self.assertIsNotNone(doc["estimates"][0])
                    for x in numbers(doc):
                        self.assertTrue(math.isfinite(x) and (x == 0 or abs(x) >= 2.2e-308), x)

    def test_replicates_with_one_distinct_x(self):
        with Folder([2, -1], [(-1.0, 1.0), (0.0, 1.6), (1.0, 1.9)]) as folder:
            out, status = run("bootfit", ["run", "60", "--seed", "5", "--json", "out.json"],
                              folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            found = diagnostic(doc, "interpolating-replicates")
            self.assertGreaterEqual(found["replicates"], 1)
            self.assertLessEqual(found["not_fitted"], found["replicates"])
            self.assertEqual(doc["replicate_classes"]["interpolating"], found["replicates"])
            self.assertLessEqual(doc["fitted"] + found["not_fitted"], 60)

    def test_the_iteration_limit(self):
        with Folder([2, -1], limit=5) as folder:
            shutil.copy(EXAMPLE + ".dat", os.path.join(folder, "run.dat"))
            out, status = run("curvefit", ["run", "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            doc, _ = read_json(folder)
            self.assertEqual((doc["stopped_on"], doc["iterations"]), ("iteration limit", 5))
            self.assertIn("iteration-limit", codes(doc))


class Options(unittest.TestCase):
    USAGE = {
        "bootfit": "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] "
                   "[--plot FILE.svg]",
        "curvefit": "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]",
    }

    def test_refusals(self):
        cases = [(["--level", v], "option --level: bad value " + v)
                 for v in ("0", "1", "1.5", "-0.5", "x", "0.9%")]
        cases += [(["--level"], "option --level needs a value"),
                  (["--json", "boot.res"], "option --json must not name boot.res"),
                  (["--json=run.cst"], "option --json must not name run.cst"),
                  (["--json", "a", "--csv", "a"], "options --json and --csv name the same file")]
        for program in ("curvefit", "bootfit"):
            for extra, line in cases:
                with self.subTest(program=program, extra=extra), Folder() as folder:
                    args = (["run", "3"] if program == "bootfit" else ["run"]) + extra
                    out, status = run(program, args, folder)
                    self.assertEqual(out, (line + "\r\n" + self.USAGE[program] + "\r\n").encode())
                    self.assertEqual(status, 1)
                    self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat"])

    def test_a_new_option_alone_leaves_the_console_and_boot_res_alone(self):
        # Without --summary, --level and --json change no line of the console.
        for program, args in (("curvefit", ["run"]), ("bootfit", ["run", "30", "--seed", "4"])):
            for extra in (["--json", "out.json"], ["--level", "0.9"]):
                with self.subTest(program=program, extra=extra), Folder() as folder:
                    plain = run(program, args, folder)
                    boot = read_bytes(folder, "boot.res") if program == "bootfit" else None
                    self.assertEqual(run(program, args + extra, folder), plain)
                    if boot is not None:
                        self.assertEqual(read_bytes(folder, "boot.res"), boot)

    def test_level_sets_every_interval(self):
        with Folder() as folder:
            out, status = run("bootfit", ["run", "400", "--seed", "8", "--summary", "--quiet",
                                          "--level", "0.9", "--json", "out.json"], folder)
            self.assertEqual(status, 0)
            text = out.decode("latin-1")
            self.assertIn("  std. dev.            5 %           95 %\r\n", text)
            self.assertIn("\r\n90 % intervals:", text)
            self.assertIn("(90 %, t = 1.81246 on 10 degrees of freedom)", text)
            doc, _ = read_json(folder)
            self.assertAlmostEqual(doc["level"], 0.9, delta=1e-15)
            self.assertAlmostEqual(doc["critical_value"], 1.812461122811676, delta=1e-12)

    def test_a_json_file_that_cannot_be_made(self):
        # Refused before anything runs, like any option whose file cannot be made.
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--json", "missing/out.json"], folder)
            self.assertEqual(status, 1)
            self.assertTrue(out.startswith(
                b"option --json: missing/out.json cannot be created: its folder does not exist\r\n"))
            self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
