#!/usr/bin/env python3
"""curvefit --group --shared: one global fit of every group with some
parameters common to all, held to R's nls on both Puromycin series (K shared
against K per series, tests/data/r_references.txt item (c)); --compare and its
F test and information criteria against R's anova, AIC and BIC; --compare-model
on one data set (Michaelis-Menten against Hill, item (f)); the table with one
row per group; the guesses of --param; the refusals.

Usage: shared_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
PUROMYCIN = os.path.join(SOURCE, "examples", "puromycin.csv")
TABLE = ["--data", "puromycin.csv", "--x", "conc", "--y", "rate"]
SHARED_K = ["curvefit"] + TABLE + ["--group", "state", "--model", "michaelis-menten",
                                    "--shared", "K"]


def r_references():
    """The blocks of r_references.txt: title -> {key: [numbers or words]}."""
    blocks = {}
    title = None
    with open(os.path.join(SOURCE, "tests", "data", "r_references.txt")) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("== "):
                title = line[3:]
                blocks[title] = {}
            elif title and line and not line.startswith("#"):
                words = line.split(" ")
                key, values = words[0], words[1:]
                if key in ("AIC", "AICc", "BIC", "logLik", "wald95", "profile95"):
                    key, values = key + " " + values[0], values[1:]
                blocks[title][key] = values
    return blocks


R = r_references()


class SharedFitTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(PUROMYCIN, self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_program(self, words, threads=None):
        env = dict(os.environ, FIT_CLOCK="13:45:30.25")
        if threads is not None:
            env["BOOTFIT_THREADS"] = str(threads)
        done = subprocess.run([os.path.join(BUILD, "bin", words[0])] + words[1:],
                              cwd=self.folder, capture_output=True, env=env)
        self.assertEqual(done.stderr, b"", words)
        return done.returncode, done.stdout.decode("latin-1")

    def read(self, name):
        with open(os.path.join(self.folder, name), newline="") as f:
            return f.read()

    def assertClose(self, actual, expected, relative, what):
        self.assertLessEqual(abs(actual - expected), relative * abs(expected),
                             "%s: %r against R's %r" % (what, actual, expected))

    def test_puromycin_against_r(self):
        status, out = self.run_program(SHARED_K + ["--compare", "--json", "o.json"])
        self.assertEqual(status, 0, out)
        document = json.loads(self.read("o.json"))
        shared = R["puromycin both series K shared"]
        # R's Vt, Vu, K are the global parameters in the same order.
        self.assertEqual(document["parameters"], ["Vm[treated]", "Vm[untreated]", "K"])
        self.assertEqual(document["groups"], ["treated", "untreated"])
        self.assertEqual(document["group_points"], [12, 11])
        self.assertEqual(document["shared"], ["K"])
        self.assertEqual(document["degrees_of_freedom"], int(shared["df"][0]))
        self.assertClose(document["objective"], float(shared["rss"][0]), 1e-12, "rss")
        for k, name in enumerate(document["parameters"]):
            self.assertClose(document["estimates"][k], float(shared["estimates"][k]), 1e-9, name)
            self.assertClose(document["standard_errors"][k], float(shared["standard_errors"][k]),
                             1e-8, "se " + name)
        for name in document["parameters"]:
            k = document["parameters"].index(name)
            low, high = document["profile"][k]
            self.assertLess(low, document["estimates"][k])
            self.assertGreater(high, document["estimates"][k])

        # The separate fits: each series alone, R's (a) for the treated one.
        separate_fits = document["separate_fits"]
        self.assertEqual([f["group"] for f in separate_fits], ["treated", "untreated"])
        treated = R["michaelis-menten treated puromycin"]
        for k in range(2):
            self.assertClose(separate_fits[0]["estimates"][k], float(treated["estimates"][k]),
                             1e-9, "treated alone")
        self.assertClose(separate_fits[0]["sum_of_squares"], float(treated["rss"][0]), 1e-12,
                         "treated rss")
        separate = R["puromycin both series K separate"]
        self.assertClose(separate_fits[1]["estimates"][0], float(separate["estimates"][1]), 1e-9,
                         "Vu")
        self.assertClose(separate_fits[1]["estimates"][1], float(separate["estimates"][3]), 1e-8,
                         "Ku")
        anova = R["anova shared against separate"]
        comparison = document["comparison"]
        self.assertEqual(comparison["models"], ["shared", "separate"])
        self.assertEqual(comparison["parameters"], [3, 4])
        self.assertEqual([comparison["df1"], comparison["df2"]],
                         [int(anova["df1"][0]), int(anova["df2"][0])])
        self.assertClose(comparison["f"], float(anova["F"][0]), 1e-9, "F")
        self.assertClose(comparison["p"], float(anova["p"][0]), 1e-9, "p")
        separate = R["puromycin both series K separate"]
        self.assertClose(comparison["sum_of_squares"][1], float(separate["rss"][0]), 1e-11,
                         "separate rss")
        for i, model in enumerate(("shared", "separate")):
            for key, r_key in (("aic", "AIC"), ("aicc", "AICc"), ("bic", "BIC"),
                               ("log_likelihood", "logLik")):
                self.assertClose(comparison[key][i], float(anova[r_key + " " + model][0]), 1e-11,
                                 key + " " + model)
        self.assertEqual(comparison["preferred"], "shared")
        self.assertIn("\r\n F test: F = 1.71817E+0000 on 1 and 19 degrees of freedom, "
                      "p = 2.05552E-0001\r\n", out)
        self.assertIn("\r\n at the 95 % level the data do not reject the shared model", out)
        # At a level whose tail lies above p the separate model is preferred.
        status, out = self.run_program(SHARED_K + ["--compare", "--level", "0.7"])
        self.assertIn("\r\n at the 70 % level the data prefer the separate model: p below "
                      "30 % rejects the shared model\r\n", out)

    def test_table_has_a_row_per_group_with_the_shared_value_on_each(self):
        status, out = self.run_program(SHARED_K + ["--table", "o.csv", "--json", "o.json"])
        self.assertEqual(status, 0, out)
        document = json.loads(self.read("o.json"))
        rows = list(csv.DictReader(io.StringIO(self.read("o.csv"))))
        self.assertEqual([r["group"] for r in rows], ["treated", "untreated"])
        self.assertEqual([r["points"] for r in rows], ["12", "11"])
        estimates = dict(zip(document["parameters"], document["estimates"]))
        errors = dict(zip(document["parameters"], document["standard_errors"]))
        for row in rows:
            self.assertEqual(row["status"], "0")
            self.assertEqual(row["degrees_of_freedom"], "20")
            self.assertAlmostEqual(float(row["Vm"]), estimates["Vm[%s]" % row["group"]], 12)
            self.assertAlmostEqual(float(row["se_Vm"]), errors["Vm[%s]" % row["group"]], 12)
            self.assertAlmostEqual(float(row["K"]), estimates["K"], 15)
            self.assertAlmostEqual(float(row["se_K"]), errors["K"], 15)
        self.assertEqual(rows[0]["K"], rows[1]["K"])
        self.assertEqual(rows[0]["sum_of_squares"], rows[1]["sum_of_squares"])

    def test_picture_draws_each_group_at_its_part_of_the_global_fit(self):
        status, out = self.run_program(SHARED_K + ["--plot", "o.svg", "--json", "o.json"])
        self.assertEqual(status, 0, out)
        document = json.loads(self.read("o.json"))
        legend = re.findall(r">(\w+) \((\d+) points\), S = ([0-9.e+-]+)<", self.read("o.svg"))
        self.assertEqual([(name, points) for name, points, _ in legend],
                         [("treated", "12"), ("untreated", "11")])
        # The groups' sums of squares at their parts of the one fit make up
        # its sum (shown to six digits each).
        self.assertClose(sum(float(s) for _, _, s in legend), document["objective"], 1e-5, "S")

    def test_param_sets_every_slot_or_one(self):
        status, out = self.run_program(SHARED_K + ["--param", "Vm=150", "--param",
                                                   "Vm[untreated]=120", "--param", "K=0.04",
                                                   "--json", "o.json"])
        self.assertEqual(status, 0, out)
        self.assertEqual(json.loads(self.read("o.json"))["start"], [150, 120, 0.04])
        # A formula has no self-start: every slot needs its guess.
        formula = ["curvefit"] + TABLE + ["--group", "state", "--model", "V*x/(K+x)",
                                          "--shared", "K"]
        status, out = self.run_program(formula + ["--param", "K=0.05"])
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("no starting guess for V[treated]: give it as --param "
                                     "V[treated]=VALUE\r\n"), out)
        status, out = self.run_program(formula + ["--param", "K=0.05", "--param", "V=200"])
        self.assertEqual(status, 0, out)

    def test_group_names_with_control_bytes_keep_the_lines_whole(self):
        with open(PUROMYCIN, newline="") as f:
            puromycin = list(csv.DictReader(f))
        with open(os.path.join(self.folder, "odd.csv"), "w", newline="") as f:
            f.write("conc,rate,state\r\n")
            for row in puromycin:
                name = "a\rb" if row["state"] == "treated" else "c\td"
                f.write('%s,%s,"%s"\r\n' % (row["conc"], row["rate"], name))
        status, out = self.run_program(["curvefit", "--data", "odd.csv", "--x", "conc", "--y",
                                        "rate", "--group", "state", "--model",
                                        "michaelis-menten", "--shared", "K", "--compare",
                                        "--json", "o.json", "--table", "o.csv"])
        self.assertEqual(status, 0, out)
        self.assertIn("\r\n group 1 of 2: a?b, points 1 to 12\r\n", out)
        self.assertIn("\r\n parameters Vm[a?b] Vm[c?d] K\r\n", out)
        self.assertIn("\r\n group 2 of 2: c?d, sum of squares", out)
        self.assertEqual(json.loads(self.read("o.json"))["groups"], ["a\rb", "c\td"])
        rows = list(csv.DictReader(io.StringIO(self.read("o.csv"), newline="")))
        self.assertEqual([r["group"] for r in rows], ["a\rb", "c\td"])

    def test_compare_model_against_r(self):
        status, out = self.run_program(["curvefit"] + TABLE + [
            "--where", "state=treated", "--model", "michaelis-menten", "--compare-model", "hill",
            "--json", "o.json"])
        self.assertEqual(status, 0, out)
        anova = R["anova michaelis-menten against hill, treated puromycin"]
        document = json.loads(self.read("o.json"))
        comparison = document["comparison"]
        self.assertEqual(comparison["models"], ["michaelis-menten", "hill"])
        self.assertEqual([comparison["df1"], comparison["df2"]], [1, 9])
        self.assertClose(comparison["f"], float(anova["F"][0]), 1e-8, "F")
        self.assertClose(comparison["p"], float(anova["p"][0]), 1e-8, "p")
        for i, model in enumerate(("michaelis-menten", "hill")):
            for key, r_key in (("aic", "AIC"), ("aicc", "AICc"), ("bic", "BIC")):
                self.assertClose(comparison[key][i], float(anova[r_key + " " + model][0]), 1e-10,
                                 key + " " + model)
        hill = R["hill (no R self-start; nls from Vm=200 K=0.06 n=1) "
                 "examples/puromycin.csv state==treated"]
        compared = document["compared_model"]
        self.assertEqual(compared["parameters"], ["Vm", "K", "n"])
        for k in range(3):
            self.assertClose(compared["estimates"][k], float(hill["estimates"][k]), 1e-8,
                             compared["parameters"][k])
        # The run's own document is unchanged but for the two members.
        status, alone = self.run_program(["curvefit"] + TABLE + [
            "--where", "state=treated", "--model", "michaelis-menten", "--json", "a.json"])
        single = json.loads(self.read("a.json"))
        del document["comparison"], document["compared_model"]
        self.assertEqual(document, single)
        self.assertTrue(out.startswith(alone), "the run's lines come first")

    def test_bootfit_bootstraps_the_global_fit_within_each_group(self):
        words = ["bootfit"] + TABLE + ["--group", "state", "--model", "michaelis-menten",
                                       "--shared", "K", "60", "--seed", "11", "--summary",
                                       "--json", "b.json"]
        runs = []
        for threads in (1, 4):
            status, out = self.run_program(words, threads)
            self.assertEqual(status, 0, out)
            runs.append((out, self.read("boot.res"), self.read("b.json")))
        self.assertEqual(runs[0], runs[1], "the same bytes on 1 and 4 threads")
        out, boot, document = runs[0]
        self.assertIn("\r\n parameters Vm[treated] Vm[untreated] K\r\n", out)
        self.assertEqual(len(boot.split("\r\n")) - 1, 60)
        bootstrap = json.loads(document)
        status, _ = self.run_program(SHARED_K + ["--json", "c.json"])
        fitted = json.loads(self.read("c.json"))
        self.assertEqual(bootstrap["parameters"], fitted["parameters"])
        for k in range(3):
            self.assertAlmostEqual(bootstrap["estimates"][k], fitted["estimates"][k], 9)
        self.assertEqual(bootstrap["replicates"], 60)
        usage = "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] " \
                "[--plot FILE.svg]\r\n"
        for extra, line in ((["--group", "state", "--shared", "K", "--plot", "b.svg"],
                             "options --table and --plot cannot be given with --shared"),
                            (["--group", "state", "--shared", "K", "--sd", "rate"],
                             "options --sd and --weights cannot be given with --shared"),
                            (["--shared", "K"], "option --shared needs --group"),
                            (["--group", "state", "--shared", "Kd"],
                             "option --shared: Kd is not a parameter of the model (Vm, K)")):
            status, out = self.run_program(["bootfit"] + TABLE + ["--model", "michaelis-menten",
                                                                  "20"] + extra)
            self.assertEqual((status, out), (1, line + "\r\n" + usage), extra)

    def test_refusals(self):
        usage = "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]\r\n"
        cases = [
            (["curvefit"] + TABLE + ["--shared", "K"], "option --shared needs --group\r\n" + usage),
            (["curvefit"] + TABLE + ["--group", "state", "--compare"],
             "option --compare needs --shared (two models: --compare-model)\r\n" + usage),
            (["curvefit"] + TABLE + ["--group", "state", "--compare-model", "hill"],
             "option --compare-model cannot be given with --group (use --shared and "
             "--compare)\r\n" + usage),
            (SHARED_K[:-1] + ["Km"],
             "option --shared: Km is not a parameter of the model (Vm, K)\r\n" + usage),
            (SHARED_K[:-1] + ["K,K"], "option --shared: K is named twice\r\n" + usage),
            (SHARED_K + ["--sd", "rate"], "options --sd and --weights cannot be given with "
             "--shared or --compare-model\r\n" + usage),
        ]
        for words, expected in cases:
            status, out = self.run_program(words)
            self.assertEqual((status, out), (1, expected), words)
        status, out = self.run_program(["curvefit"] + TABLE + ["--compare-model", "a*(x"])
        self.assertEqual((status, out), (1, "--compare-model: column 5: expected ')'\r\n"))
        # The capacity of a fit's vector, whatever it is: with K shared, a
        # group more than it holds is refused, and one fewer fits.
        with open(os.path.join(SOURCE, "fitproblem", "fit_problem.h")) as f:
            capacity = int(re.search(r"MAX_FITTED_PARAMS = (\d+);", f.read()).group(1))
        with open(PUROMYCIN, newline="") as f:
            treated = [r for r in csv.DictReader(f) if r["state"] == "treated"]
        for groups, fits in ((capacity, False), (capacity - 1, True)):
            with open(os.path.join(self.folder, "many.csv"), "w", newline="") as f:
                f.write("conc,rate,well\r\n")
                for g in range(groups):
                    for row in treated:
                        f.write("%s,%s,w%d\r\n" % (row["conc"], float(row["rate"]) + g, g))
            status, out = self.run_program(["curvefit", "--data", "many.csv", "--x", "conc", "--y",
                                            "rate", "--group", "well", "--model",
                                            "michaelis-menten", "--shared", "K"])
            if fits:
                self.assertEqual(status, 0, out)
                self.assertIn("\r\n shared K over %d groups, %d parameters\r\n"
                              % (groups, groups + 1), out)
            else:
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(
                    "\r\nthe global fit of %d groups needs %d parameters (1 shared, 1 per "
                    "group); at most %d can be fitted\r\n" % (groups, groups + 1, capacity)), out)
        # --compare needs every group fitted on its own.
        with open(os.path.join(self.folder, "tiny.csv"), "w", newline="") as f:
            f.write("conc,rate,state\r\n0.1,50,a\r\n0.2,80,a\r\n0.5,120,a\r\n0.1,40,b\r\n")
        tiny = ["curvefit", "--data", "tiny.csv", "--x", "conc", "--y", "rate", "--group", "state",
                "--model", "michaelis-menten", "--shared", "K", "--param", "Vm=100", "--param",
                "K=0.1"]
        status, out = self.run_program(tiny)
        self.assertEqual(status, 0, out)
        status, out = self.run_program(tiny + ["--compare"])
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("\r\n--compare: group 2 has 1 point for the 2 parameters of "
                                     "its separate fit\r\n"), out)
        status, out = self.run_program(["curvefit"] + TABLE + [
            "--model", "michaelis-menten", "--compare-model", "Vm*x/(Km+x)"])
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("\r\n--compare-model: both models have 2 parameters; the F "
                                     "test needs one model nested in the other\r\n"), out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
