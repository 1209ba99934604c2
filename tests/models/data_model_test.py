#!/usr/bin/env python3
"""--model with a --data table: the same bytes as the stem that holds the same
points (a STEM.cst without guesses), R's figures on Puromycin, the refusals
and the check of a table against the model's parameters, bootfit on a table,
and --group with a model (the model's names in the table, each group's own
self-start, a refused group that keeps the others going, the same bytes on
any number of threads).

Usage: data_model_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
PUROMYCIN = os.path.join(SOURCE, "examples", "puromycin.csv")
TABLE = ["--data", "puromycin.csv", "--x", "conc", "--y", "rate"]
TREATED = TABLE + ["--where", "state=treated"]


def rows(state):
    with open(PUROMYCIN, newline="") as f:
        return [(r["conc"], r["rate"]) for r in csv.DictReader(f) if r["state"] == state]


class DataModelTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(PUROMYCIN, self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, text):
        with open(os.path.join(self.folder, name), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def run_program(self, words, threads=None):
        env = dict(os.environ, FIT_CLOCK="13:45:30.25")
        if threads is not None:
            env["CURVEFIT_THREADS"] = str(threads)
        done = subprocess.run([os.path.join(BUILD, "bin", words[0])] + words[1:],
                              cwd=self.folder, capture_output=True, env=env)
        self.assertEqual(done.stderr, b"", words)
        return done.returncode, done.stdout.decode("latin-1")

    def read(self, name):
        with open(os.path.join(self.folder, name), newline="") as f:
            return f.read()

    def test_table_gives_the_bytes_of_the_stem(self):
        # The stem holds the treated points and no guesses: both forms take
        # the self-start, and only the reading line names what was read.
        self.write("treated.dat", "".join("%s %s\n" % r for r in rows("treated")))
        self.write("treated.cst", "5000\n1e-10\n")
        for program, extra in (("curvefit", ["--summary", "--level", "0.9"]),
                               ("bootfit", ["--seed", "7", "--summary"])):
            for model in (["--model", "michaelis-menten"],
                          ["--model", "Vm*x/(K+x)", "--param", "Vm=200", "--param", "K=0.1"],
                          ["--model", "michaelis-menten", "--param", "K=0.05",
                           "--method", "simplex"]):
                count = ["40"] if program == "bootfit" else []
                stem = self.run_program([program, "treated"] + count + model + extra)
                table = self.run_program([program] + TREATED + count + model + extra)
                self.assertEqual(stem[0], 0, stem[1][-300:])
                self.assertEqual(table[0], 0, table[1][-300:])
                self.assertEqual(
                    table[1], stem[1].replace(" reading files treated.cst and treated.dat\r\n",
                                              " reading file puromycin.csv\r\n"),
                    (program, model))

    def test_puromycin_figures_of_r(self):
        status, out = self.run_program(
            ["curvefit"] + TREATED + ["--model", "michaelis-menten", "--summary", "--level",
                                      "0.95", "--json", "fit.json"])
        self.assertEqual(status, 0, out[-300:])
        fit = json.loads(self.read("fit.json"))
        self.assertEqual(fit["parameters"], ["Vm", "K"])
        self.assertIn("\r\nVm         2.12684E+0002  6.94716E+0000\r\n", out)
        self.assertIn("\r\nK          6.41213E-0002  8.28095E-0003\r\n", out)
        self.assertIn(" sum of squares             1.19544881443936E+0003\r\n", out)
        self.assertIn(" degrees of freedom        10\r\n", out)

    def test_refusals_with_a_table(self):
        for words, line in [
            (["--model", "a*x/(b+x)"], "no starting guess for a: give it as --param a=VALUE"),
            (["--model", "a*x/(b+x)", "--param", "a=200"],
             "no starting guess for b: give it as --param b=VALUE"),
            (["--model", "michaelis-menten", "--param", "Q=1"],
             "--param: 'Q' is not a parameter of the model (Vm, K)"),
            (["--model", "a*x/(b+x)", "--start", "auto"],
             "--start auto: a formula has no self-start; give a guess for every parameter"),
            (["--model", "a*(x+b"], "--model: column 7: expected ')'"),
        ]:
            for program in ("curvefit", "bootfit"):
                count = ["10"] if program == "bootfit" else []
                status, out = self.run_program([program] + TREATED + count + words)
                self.assertEqual(status, 1, (program, words, out[-200:]))
                self.assertTrue(out.endswith(line + "\r\n"), (program, words, out[-200:]))

    def test_check_counts_the_model_parameters(self):
        self.write("three.csv", "conc,rate\n0.02,76\n0.06,97\n0.11,123\n")
        self.write("same.csv", "conc,rate\n0.02,76\n0.02,47\n0.02,50\n0.02,51\n0.02,60\n")
        cases = [
            # table, program, model, status, lines
            ("three.csv", "curvefit", "michaelis-menten", 0,
             ["no problems found: the run would go ahead"]),
            ("three.csv", "curvefit", "hill", 1,
             ["three.csv: too few data points: 3 points for 3 parameters"]),
            ("three.csv", "curvefit", "a*x", 0, ["no problems found: the run would go ahead"]),
            ("three.csv", "bootfit", "logistic4", 0,
             ["three.csv: warning: 3 points for 4 parameters: every replicate passes through "
              "its points, so the spreads mean nothing"]),
            ("same.csv", "curvefit", "logistic4", 0,
             ["same.csv: warning: fewer than two distinct x values: A, B, xmid and scal "
              "cannot all be determined"]),
            ("same.csv", "curvefit", "michaelis-menten", 0,
             ["same.csv: warning: fewer than two distinct x values: Vm and K cannot both be "
              "determined"]),
        ]
        for table, program, model, status, lines in cases:
            count = ["10"] if program == "bootfit" else []
            got, out = self.run_program([program, "--data", table, "--x", "conc", "--y", "rate"] +
                                        count + ["--model", model, "--check"])
            self.assertEqual(got, status, (table, model, out))
            for line in lines:
                self.assertIn(line + "\r\n", out, (table, model))

    def test_groups_with_a_model(self):
        words = ["curvefit"] + TABLE + ["--group", "state", "--model", "michaelis-menten",
                                        "--summary", "--level", "0.95"]
        status, out = self.run_program(words + ["--table", "t.csv"], threads=1)
        self.assertEqual(status, 0, out[-300:])
        lines = out.split("\r\n")
        self.assertEqual(lines[:3], [" reading file puromycin.csv",
                                     " model michaelis-menten Vm*x/(K + x), by Levenberg-Marquardt",
                                     "2 groups"])
        table = list(csv.DictReader(io.StringIO(self.read("t.csv"))))
        self.assertEqual([r["group"] for r in table], ["treated", "untreated"])
        self.assertEqual(table[0]["stopped_on"], "relative-step")
        self.assertEqual(float(table[0]["Vm"]), float("2.12683743132618183119e+02"))
        self.assertAlmostEqual(float(table[0]["se_K"]), 0.008281, places=6)
        # Each group's block is the single run of its rows from its echo of
        # the problem on.
        for state in ("treated", "untreated"):
            _, single = self.run_program(["curvefit"] + TABLE + [
                "--where", "state=" + state, "--model", "michaelis-menten", "--summary",
                "--level", "0.95"])
            tail = single[single.index("2 parameters\r\n"):]
            self.assertIn(tail, out, state)
        # Any number of threads gives the same bytes and the same table.
        first = self.read("t.csv")
        for threads in (2, 15):
            again = self.run_program(words + ["--table", "t.csv"], threads=threads)
            self.assertEqual(again, (status, out), threads)
            self.assertEqual(self.read("t.csv"), first, threads)

    def test_a_refused_group_keeps_the_others(self):
        # Group "a" has one distinct x (no self-start), "b" fits, "c" has two
        # points for two parameters.
        self.write("g.csv", "conc,rate,state\n0.02,76,a\n0.06,97,b\n0.02,47,a\n0.11,123,b\n"
                            "0.22,159,b\n0.56,191,b\n0.02,76,c\n0.06,97,c\n")
        words = ["curvefit", "--data", "g.csv", "--x", "conc", "--y", "rate", "--group",
                 "state", "--model", "michaelis-menten", "--table", "t.csv"]
        status, out = self.run_program(words, threads=1)
        self.assertEqual(status, 9, out[-300:])
        self.assertIn(" group 1 of 3: a\r\n--start auto: michaelis-menten needs at least 2 points"
                      " with distinct x; the data have 1\r\n group 2 of 3: b\r\n", out)
        self.assertTrue(out.endswith("too few data points: 2 points for 2 parameters\r\n"),
                        out[-200:])
        table = list(csv.DictReader(io.StringIO(self.read("t.csv"))))
        self.assertEqual([(r["group"], r["status"], r["Vm"] != "") for r in table],
                         [("a", "1", False), ("b", "0", True), ("c", "1", False)])
        # A formula without guesses: every group refused, the run goes on.
        status, out = self.run_program(words[:-4] + ["--model", "a*x/(b+x)"], threads=3)
        self.assertEqual(status, 9)
        self.assertEqual(out.count("no starting guess for a: give it as --param a=VALUE\r\n"), 3)
        # A --param of no parameter is refused once, before any group.
        status, out = self.run_program(words + ["--param", "Q=1"])
        self.assertEqual(status, 1)
        self.assertNotIn(" group 1", out)
        self.assertTrue(out.endswith("--param: 'Q' is not a parameter of the model (Vm, K)\r\n"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
