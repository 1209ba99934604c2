#!/usr/bin/env python3
"""End-to-end checks of the inference at the edges of what data determine:
built data sets of each kind, run through curvefit and bootfit with --json,
and the JSON read back.  A parameter the data do not determine, a frozen or
unconverged fit, replicates that run off or interpolate, a bound below the
arithmetic's reach, small samples, limits that could never end a search, and
the degrees of freedom of parameters that never enter the model.

Usage: trust_test.py BUILD_DIR SOURCE_DIR
"""
import json
import math
import os
import random
import shutil
import sys
import tempfile
import unittest

from program_runs import runner

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
PUROMYCIN = os.path.join(SOURCE, "examples", "puromycin.dat")

run = runner(BUILD)


def plateau(p1, p2, x):
    return p1 - math.log10(1 + 10 ** (p2 - x))


NOISE = [0.03, -0.02, 0.01, -0.04, 0.02, 0.0, -0.01, 0.03, -0.03, 0.02, -0.01, 0.01, 0.02,
         -0.02, 0.01, -0.01]
# Only the plateau observed: every x 3 or more above the bend at 0.
PLATEAU_ONLY = [(3.0 + 0.25 * i, round(plateau(2, 0, 3.0 + 0.25 * i) + NOISE[i], 4))
                for i in range(12)]
# 13 points on the rising line far below the bend, 3 on the plateau.
RUNAWAY = [(round(x, 4), round(plateau(2.0, 2.0, x) + e, 4))
           for x, e in zip([-1.0 + 0.1 * i for i in range(13)] + [3.6, 3.8, 4.0], NOISE)]
# The Puromycin design with a noise of 1e-3.
_noise = random.Random(4)
PRECISE = [(x, round(plateau(2.3, -1.28, x) + _noise.gauss(0, 1e-3), 7))
           for x in [-1.7, -1.7, -1.3, -1.3, -0.96, -0.96, -0.66, -0.66, -0.26, -0.26, 0.04, 0.04]]
THREE = [(-1.0, 1.0), (0.0, 1.6), (1.0, 1.9)]
ONE_X = [(1.0, 1.0), (1.0, 1.6), (1.0, 1.9), (1.0, 1.5)]


class Folder:
    """A fresh folder with run.cst and run.dat (points None: Puromycin)."""

    def __init__(self, guesses, points=None, limit=5000, bound="1e-10"):
        self.guesses, self.points, self.limit, self.bound = guesses, points, limit, bound

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        with open(os.path.join(self.path, "run.cst"), "w") as f:
            f.write("%d\n%s\n%s\n" % (self.limit, self.bound,
                                      "\n".join(str(g) for g in self.guesses)))
        if self.points is None:
            shutil.copy(PUROMYCIN, os.path.join(self.path, "run.dat"))
        else:
            with open(os.path.join(self.path, "run.dat"), "w") as f:
                f.write("".join("%r %r\n" % p for p in self.points))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def fit(program, folder, replicates=200, seed=1):
    args = ["run", str(replicates), "--seed", str(seed), "--quiet"] if program == "bootfit" \
        else ["run"]
    out, status = run(program, args + ["--summary", "--json", "out.json"], folder)
    assert status == 0, out
    with open(os.path.join(folder, "out.json"), "rb") as f:
        return json.loads(f.read().decode("utf-8")), out


def found(doc, code, **fields):
    return [d for d in doc["diagnostics"]
            if d["code"] == code and all(d.get(k) == v for k, v in fields.items())]


def codes(doc):
    return [d["code"] for d in doc["diagnostics"]]


BOOT_KINDS = ("percentile", "basic", "normal", "bca")


class NothingTheDataDoNotSupport(unittest.TestCase):
    # (what, guesses, points, limit, parameters with no stated Wald
    #  interval, the finding that says why)
    CASES = [
        ("the plateau alone", [1, 1], PLATEAU_ONLY, 5000, [2], "not-identifiable"),
        ("the plateau alone, another start", [2, -30], PLATEAU_ONLY, 5000, [2],
         "not-identifiable"),
        ("one x value", [2, -1], ONE_X, 5000, [1, 2], "not-identifiable"),
        ("a guess of 0", [2, 0], None, 5000, [1, 2], "not-determined"),
        ("a limit of 20", [2, -1], None, 20, [1, 2], "not-determined"),
    ]

    def test_no_interval_where_the_data_do_not_determine_it(self):
        for what, guesses, points, limit, withheld, code in self.CASES:
            for program in ("curvefit", "bootfit"):
                with self.subTest(what=what, program=program), \
                        Folder(guesses, points, limit) as folder:
                    doc, out = fit(program, folder)
                    self.assertTrue(found(doc, code), codes(doc))
                    for k in (1, 2):
                        stated = k not in withheld
                        self.assertEqual(doc["wald"][k - 1] != [None, None], stated, k)
                        self.assertEqual(doc["standard_errors"][k - 1] is not None, stated, k)
                        if program == "bootfit" and not stated:
                            slot = doc["bootstrap"][k - 1]
                            for kind in BOOT_KINDS:
                                self.assertEqual(slot[kind], [None, None], (k, kind))
                    if code == "not-determined":
                        self.assertEqual(doc["profile"], [[None, None], [None, None]])
                    self.assertNotIn(b"nan", out.lower())

    def test_a_profile_end_that_exists_is_found_from_any_start(self):
        uppers = []
        for guesses in ([1, 1], [2, -30]):
            with Folder(guesses, PLATEAU_ONLY) as folder:
                doc, _ = fit("curvefit", folder)
                low, high = doc["profile"][1]
                self.assertIsNone(low)
                self.assertIsNotNone(high)
                uppers.append(high)
                self.assertEqual([d["reason"] for d in found(doc, "open-profile", parameter=2)],
                                 ["unbounded"])
                # p1 is determined by the plateau and keeps its intervals.
                self.assertIsNotNone(doc["wald"][0][0])
                self.assertIsNotNone(doc["profile"][0][1])
        self.assertAlmostEqual(uppers[0], uppers[1], delta=1e-6)
        self.assertLess(uppers[0], 3.0)


class Replicates(unittest.TestCase):
    # (what, guesses, points, the class, its diagnostic, further findings)
    CASES = [
        ("running off", [2, 2], RUNAWAY, "not_identifiable", "runaway-replicates", []),
        ("three points", [2, -1], THREE, "interpolating", "interpolating-replicates",
         ["small-sample"]),
        ("one x value", [2, -1], ONE_X, "interpolating", "interpolating-replicates",
         ["small-sample"]),
    ]

    def test_each_class_is_counted_explained_and_sets_no_interval_end(self):
        for what, guesses, points, kind, code, more in self.CASES:
            with self.subTest(what=what), Folder(guesses, points) as folder:
                doc, _ = fit("bootfit", folder, replicates=300, seed=3)
                classes = doc["replicate_classes"]
                self.assertEqual(sum(classes.values()), 300)
                self.assertGreater(classes[kind], 0)
                (d,) = found(doc, code)
                self.assertEqual(d["replicates"], classes[kind])
                self.assertLessEqual(len(d["first_replicates"]), 5)
                for extra in more:
                    self.assertTrue(found(doc, extra), codes(doc))
                # Every replicate the search counted as not fitted is explained.
                explained = sum(x.get("not_fitted", 0) for x in doc["diagnostics"]
                                if x["code"].endswith("-replicates"))
                self.assertEqual(explained, 300 - doc["fitted"])
                # The runaways' p1 (19 to 22) sets no interval end.
                if kind == "not_identifiable":
                    for interval in BOOT_KINDS:
                        self.assertLess(doc["bootstrap"][0][interval][1], 2.1, interval)


class ABoundTheArithmeticCanMeet(unittest.TestCase):
    def test_a_bound_below_reach_gives_no_false_findings(self):
        with Folder([2, -1], PRECISE, bound="1e-18") as low, \
                Folder([2, -1], PRECISE, bound="1e-14") as met:
            for program in ("curvefit", "bootfit"):
                with self.subTest(program=program):
                    doc, _ = fit(program, low, replicates=100, seed=5)
                    reference, _ = fit(program, met, replicates=100, seed=5)
                    self.assertEqual(doc["stopped_on"], "iteration limit")
                    for code in ("iteration-limit", "open-profile", "bca-undefined",
                                 "not-determined", "unconverged-replicates"):
                        self.assertFalse(found(doc, code), code)
                    (d,) = found(doc, "bound-unreachable")
                    self.assertIn("1e-15", d["text"])
                    for k in (0, 1):
                        for key in ("wald", "profile"):
                            for a, b in zip(doc[key][k], reference[key][k]):
                                self.assertAlmostEqual(a, b, delta=1e-9)
                    if program == "bootfit":
                        # The search meets the bound by chance at most a few times;
                        # the console counts the others as not fitted.
                        classes = doc["replicate_classes"]
                        self.assertEqual(classes["fitted"] + classes["at_resolution"], 100)
                        self.assertEqual(classes["fitted"], doc["fitted"])
                        self.assertGreater(classes["at_resolution"], 90)
                        self.assertTrue(found(doc, "resolution-replicates",
                                              replicates=classes["at_resolution"]))
                        for kind in BOOT_KINDS:
                            self.assertIsNotNone(doc["bootstrap"][0][kind][0], kind)


class NeverHang(unittest.TestCase):
    # Limits below 1 are refused before any search, with any bound.
    CASES = [("bootfit", THREE, "0", "1e-10"), ("curvefit", [(x, 2.0) for x in range(6)],
                                                 "0", "1e-19"),
             ("curvefit", None, "-1", "1e-19"), ("bootfit", None, "-7", "1e-10")]

    def test_a_limit_below_1_is_refused_and_check_says_so(self):
        for program, points, limit, bound in self.CASES:
            with self.subTest(program=program, limit=limit, bound=bound), \
                    Folder([2, -1], points, int(limit), bound) as folder:
                args = ["run", "3"] if program == "bootfit" else ["run"]
                out, status = run(program, args, folder)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(
                    b"\r\nthe search may never end: iteration limit below 1\r\n"), out[-80:])
                self.assertNotIn("boot.res", os.listdir(folder))
                out, status = run(program, args + ["--check"], folder)
                self.assertEqual(status, 1)
                self.assertIn(b"run.cst:1:1: iteration limit below 1: the search may never end",
                              out)


class DegreesOfFreedom(unittest.TestCase):
    def test_only_parameters_that_enter_the_model_count(self):
        with Folder([2, -1]) as two:
            base, _ = fit("curvefit", two)
        for guesses in ([2, -1, 0.5], [2, -1, 0.5, 3]):
            with self.subTest(parameters=len(guesses)), Folder(guesses) as folder:
                doc, out = fit("curvefit", folder)
                self.assertEqual(doc["degrees_of_freedom"], 10)
                self.assertEqual(doc["critical_value"], base["critical_value"])
                # The search over more slots lands a little elsewhere.
                for k in (0, 1):
                    for a, b in zip(doc["wald"][k], base["wald"][k]):
                        self.assertAlmostEqual(a, b, delta=1e-5)
                # The console's own line keeps N - P.
                self.assertIn(b" degrees of freedom        %d\r\n" % (12 - len(guesses)), out)
                self.assertIn(b"on 10 degrees of freedom", out)

    def test_a_parameter_beyond_the_model_has_no_bootstrap_interval(self):
        with Folder([2, -1, 0.5]) as folder:
            doc, _ = fit("bootfit", folder, replicates=50)
            self.assertEqual(doc["degrees_of_freedom"], 10)
            for kind in BOOT_KINDS:
                self.assertEqual(doc["bootstrap"][2][kind], [None, None], kind)
                self.assertIsNotNone(doc["bootstrap"][0][kind][0], kind)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
