#!/usr/bin/env python3
"""curvefit --group: every group of a --data table fitted on its own.  Each
group's block is what a run of that group alone writes; a group that is
refused or faults keeps the others going and makes the status 9; the table
and the JSON give one entry per group in the order of first appearance; the
bytes are the same on any number of threads; the refusals of the options.

Usage: groups_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import io
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
CLOCK = "13:45:30.25"
PUROMYCIN = os.path.join(SOURCE, "examples", "puromycin.csv")
GROUP_FAILED = 9


def puromycin_rows(state):
    """The rows of `state` in log10, as the plateau model fits them."""
    with open(PUROMYCIN, newline="") as f:
        return [("%.6f" % math.log10(float(r["conc"])), "%.6f" % math.log10(float(r["rate"])))
                for r in csv.DictReader(f) if r["state"] == state]


def table_bytes(rows):
    return b"".join(("%s,%s,%s\r\n" % row).encode("latin-1") for row in rows)


# Two groups whose rows interleave ("beta" comes first), a group with too few
# points for two parameters, and one whose x makes the model overflow (205).
BETA = puromycin_rows("treated")
ALPHA = puromycin_rows("untreated")
MIXED = [("well", "dose", "resp")]
for i in range(max(len(BETA), len(ALPHA))):
    if i < len(BETA):
        MIXED.append(("beta",) + BETA[i])
    if i < len(ALPHA):
        MIXED.append(("alpha",) + ALPHA[i])
MIXED += [("few", "-1", "1.9"), ("few", "-0.5", "2.1")]
MIXED += [("far", "-1e4000", "1"), ("far", "1", "2"), ("far", "2", "3")]
# A group after the fault: it starts afresh, as a run of its own does.
MIXED += [("gamma",) + row for row in BETA]
MIXED_ORDER = ["beta", "alpha", "few", "far", "gamma"]
MIXED_STATUS = [0, 0, 1, 205, 0]
# --param keeps the guesses off the data, so that the overflow comes in the fit.
OPTIONS = ["--data", "mixed.csv", "--x", "dose", "--y", "resp", "--param", "p1=2",
           "--param", "p2=-1"]


def lines(out):
    return out.decode("latin-1").split("\r\n")


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.write("mixed.csv", table_bytes(MIXED))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def run_curvefit(self, args, threads=None):
        env = dict(os.environ, FIT_CLOCK=CLOCK)
        env.pop("CURVEFIT_THREADS", None)
        if threads is not None:
            env["CURVEFIT_THREADS"] = str(threads)
        done = subprocess.run([os.path.join(BUILD, "bin", "curvefit")] + args, cwd=self.folder,
                              env=env, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(done.stderr, b"")
        return done.stdout, done.returncode

    def blocks(self, out):
        """The group blocks of a run's output: {name: lines after the heading}."""
        found, name = {}, None
        for line in lines(out)[:-1]:
            if line.startswith(" group ") and " of " in line and ": " in line:
                name = line.split(": ", 1)[1]
                found[name] = []
            elif name is not None:
                found[name].append(line)
        return found


class EachGroupIsItsOwnRun(Folder):
    def test_block_json_and_status_are_those_of_the_group_alone(self):
        out, status = self.run_curvefit(OPTIONS + ["--group", "well", "--summary", "--json",
                                                   "all.json"])
        self.assertEqual(status, GROUP_FAILED)
        head = lines(out)[:3]
        self.assertEqual(head, [" reading file mixed.csv", "5 groups",
                                " group 1 of 5: beta"])
        blocks = self.blocks(out)
        self.assertEqual(list(blocks), MIXED_ORDER)
        elements = json.loads(self.read("all.json"))
        self.assertEqual([e["group"] for e in elements], MIXED_ORDER)
        self.assertEqual([e["status"] for e in elements], MIXED_STATUS)
        for name, expected in zip(MIXED_ORDER, MIXED_STATUS):
            with self.subTest(group=name):
                alone, alone_status = self.run_curvefit(
                    OPTIONS + ["--where", "well=" + name, "--summary", "--json", "one.json"])
                self.assertEqual(alone_status, expected)
                # The single run echoes the table first; from the driver's
                # echo on the two are the same lines.
                alone_lines = lines(alone)[:-1]
                start = alone_lines.index("2 parameters")
                self.assertEqual(blocks[name], alone_lines[start:])
                element = elements[MIXED_ORDER.index(name)]
                if expected == 0:
                    self.assertEqual(element["result"], json.loads(self.read("one.json")))
                else:
                    self.assertIsNone(element["result"])
        self.assertEqual(blocks["few"][-1], "too few data points: 2 points for 2 parameters")
        self.assertEqual(blocks["far"][-1], "abnormal exit from simplex procedure, error 205")

    def test_all_fitted_is_status_0(self):
        self.write("two.csv", table_bytes([r for r in MIXED if r[0] not in ("few", "far")]))
        out, status = self.run_curvefit(["--data", "two.csv"] + OPTIONS[2:] + ["--group", "well"])
        self.assertEqual(status, 0, out)
        self.assertEqual(list(self.blocks(out)), ["beta", "alpha", "gamma"])

    def test_no_group_left(self):
        out, status = self.run_curvefit(OPTIONS + ["--where", "well=none", "--group", "well",
                                                   "--table", "t.csv"])
        self.assertEqual(status, 1)
        self.assertIn("no groups to fit: no row of the table holds a point", lines(out))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "t.csv")))


class Table(Folder):
    def test_rows_in_group_order_with_the_fits_and_the_failures(self):
        out, status = self.run_curvefit(OPTIONS + ["--group", "well", "--table", "t.csv",
                                                   "--json", "all.json"])
        self.assertEqual(status, GROUP_FAILED)
        text = self.read("t.csv")
        self.assertTrue(text.endswith(b"\r\n"))
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        rows = list(csv.DictReader(io.StringIO(text.decode("ascii"), newline="")))
        self.assertEqual([r["group"] for r in rows], MIXED_ORDER)
        self.assertEqual([int(r["status"]) for r in rows], MIXED_STATUS)
        self.assertEqual([int(r["points"]) for r in rows], [len(BETA), len(ALPHA), 2, 3, len(BETA)])
        elements = json.loads(self.read("all.json"), parse_float=str)
        for row, element in zip(rows, elements):
            with self.subTest(group=row["group"]):
                result = element["result"]
                if result is None:
                    # A failed group: its status and points, nothing else.
                    self.assertEqual({k for k, v in row.items() if v}, {"group", "status",
                                                                      "points"})
                    continue
                # The same 21 digits as the group's JSON document.
                self.assertEqual([row["p1"], row["p2"]], result["estimates"])
                self.assertEqual([row["se_p1"], row["se_p2"]], result["standard_errors"])
                self.assertEqual([[row["wald_low_p1"], row["wald_high_p1"]],
                                  [row["wald_low_p2"], row["wald_high_p2"]]], result["wald"])
                self.assertEqual([[row["profile_low_p1"], row["profile_high_p1"]],
                                  [row["profile_low_p2"], row["profile_high_p2"]]],
                                 result["profile"])
                self.assertEqual(row["sum_of_squares"], result["objective"])
                self.assertEqual(int(row["degrees_of_freedom"]), result["degrees_of_freedom"])
                self.assertEqual(row["residual_standard_error"],
                                 result["residual_standard_error"])
                self.assertEqual(int(row["iterations"]), int(result["iterations"]))
                self.assertEqual(row["stopped_on"], result["stopped_on"])
                self.assertEqual(row["diagnostics"].split(),
                                 [d["code"] for d in result["diagnostics"]])

    def test_json_lines_hold_the_csv_table(self):
        self.run_curvefit(OPTIONS + ["--group", "well", "--table", "t.csv"])
        self.run_curvefit(OPTIONS + ["--group", "well", "--table", "t.jsonl"])
        rows = list(csv.DictReader(io.StringIO(self.read("t.csv").decode("ascii"), newline="")))
        text = self.read("t.jsonl").decode("ascii")
        self.assertTrue(text.endswith("\r\n"))
        objects = [json.loads(line, parse_float=str, parse_int=str)
                   for line in text.split("\r\n")[:-1]]
        self.assertEqual(len(objects), len(rows))
        for row, obj in zip(rows, objects):
            self.assertEqual(list(obj), list(row))
            self.assertEqual({k: ("" if v is None else v) for k, v in obj.items()}, row)

    def test_names_that_need_quotes(self):
        names = ['a,"b"', " padded ", "tab\there", "bell\x07"]
        body = [("name", "conc", "rate")]
        for name in names:
            quoted = '"%s"' % name.replace('"', '""')
            body += [(quoted,) + row for row in BETA]
        self.write("names.csv", table_bytes(body))
        out, status = self.run_curvefit(["--data", "names.csv", "--x", "conc", "--y", "rate",
                                         "--group", "name", "--table", "t.csv"])
        self.assertEqual(status, 0, out)
        rows = list(csv.reader(io.StringIO(self.read("t.csv").decode("ascii"), newline="")))
        self.assertEqual([r[0] for r in rows[1:]], names)
        headings = [l for l in lines(out) if l.startswith(" group ")]
        self.assertEqual(headings[3], " group 4 of 4: bell?")


class SameBytesOnAnyNumberOfThreads(Folder):
    def test_threads(self):
        # Many groups, the failing ones among them.
        body = [MIXED[0]]
        for copy in range(12):
            body += [("%s%02d" % (row[0], copy),) + row[1:] for row in MIXED[1:]]
        self.write("many.csv", table_bytes(body))
        args = ["--data", "many.csv", "--x", "dose", "--y", "resp", "--group", "well",
                "--summary", "--level", "0.9", "--table", "t.csv", "--json", "all.json"]
        runs = []
        for threads in (1, 2, 7, None):
            out, status = self.run_curvefit(args, threads)
            runs.append((out, status, self.read("t.csv"), self.read("all.json")))
        self.assertEqual(runs[0][1], GROUP_FAILED)
        self.assertEqual(len(self.blocks(runs[0][0])), 60)
        for threads, run in zip((2, 7, "all"), runs[1:]):
            with self.subTest(threads=threads):
                self.assertEqual(run, runs[0])


class Termination(Folder):
    def test_sigterm_keeps_whole_lines_and_writes_no_file(self):
        # Enough groups that the run is still going when the signal comes:
        # the output waits in a pipe that is read only afterwards.
        body = [MIXED[0]]
        for copy in range(3000):
            body += [("g%04d" % copy,) + row[1:] for row in MIXED[1:len(BETA) + 1]]
        self.write("long.csv", table_bytes(body))
        env = dict(os.environ, FIT_CLOCK=CLOCK)
        run = subprocess.Popen([os.path.join(BUILD, "bin", "curvefit"), "--data", "long.csv",
                                "--x", "dose", "--y", "resp", "--group", "well", "--table",
                                "t.csv"], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = run.stdout.read(1)  # it has begun
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate()
        out = first + out
        self.assertEqual((run.returncode, err), (-signal.SIGTERM, b""))
        self.assertTrue(out.endswith(b"\r\n"))
        self.assertNotIn(b"\n", out.replace(b"\r\n", b""))
        self.assertEqual(sorted(os.listdir(self.folder)), ["long.csv", "mixed.csv"])


class Refusals(Folder):
    CASES = [
        (["--group", "well"], "option --group needs --data"),
        (OPTIONS + ["--table", "t.csv"], "option --table needs --group"),
        (OPTIONS + ["--group", "well", "--csv", "p.csv"],
         "option --csv cannot be given with --group"),
        (OPTIONS + ["--group", "nowhere"], None),
    ]

    def test_refused_before_anything_is_fitted(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                out, status = self.run_curvefit(args + ["--json", "j.json"])
                self.assertEqual(status, 1, out)
                if message is not None:
                    self.assertIn(message, out.decode("latin-1"))
                self.assertNotIn(b" group 1 of", out)
                self.assertEqual(sorted(os.listdir(self.folder)), ["mixed.csv"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
