#!/usr/bin/env python3
"""bootfit --group: every group of a --data table fitted and bootstrapped on
its own.  Each group's block is what a run of that group alone writes with
the group's seed; boot.res holds the groups' replicate lines in group order;
a group that faults keeps the others going and makes the status 9; the
table and the JSON give one entry per group; the bytes are the same on any
number of threads; the refusals of the options.

Usage: boot_groups_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1]
SOURCE = sys.argv[2]
CLOCK = "13:45:30.25"
GROUP_FAILED = 9
R = "12"


def plateau_rows():
    """The points of examples/plateau.dat as text pairs."""
    with open(os.path.join(SOURCE, "examples", "plateau.dat")) as f:
        return [tuple(line.split()) for line in f if line.strip()]


def table_bytes(rows):
    return b"".join(("%s,%s,%s\r\n" % row).encode("latin-1") for row in rows)


# Two groups whose rows interleave ("beta" comes first), a group of one
# point, one whose x makes the model overflow in the full-data fit (205),
# and a group after the fault.
POINTS = plateau_rows()
SHIFTED = [(x, "%.4f" % (float(y) + 0.25)) for x, y in POINTS]
MIXED = [("well", "dose", "resp")]
for a, b in zip(POINTS, SHIFTED):
    MIXED += [("beta",) + a, ("alpha",) + b]
MIXED += [("one", "1", "2")]
MIXED += [("far", "-1e4000", "1"), ("far", "1", "2"), ("far", "2", "3")]
MIXED += [("gamma",) + row for row in POINTS]
ORDER = ["beta", "alpha", "one", "far", "gamma"]
STATUS = [0, 0, 0, 205, 0]
# --param keeps the guesses off the data, so that the overflow comes in the fit.
OPTIONS = ["--data", "mixed.csv", "--x", "dose", "--y", "resp", "--param", "p1=2",
           "--param", "p2=-1", R, "--seed", "77"]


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

    def run_bootfit(self, args, threads=None):
        env = dict(os.environ, FIT_CLOCK=CLOCK)
        env.pop("BOOTFIT_THREADS", None)
        if threads is not None:
            env["BOOTFIT_THREADS"] = str(threads)
        done = subprocess.run([os.path.join(BUILD, "bin", "bootfit")] + args, cwd=self.folder,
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

    def table(self, name):
        text = self.read(name).decode("ascii")
        return list(csv.DictReader(io.StringIO(text, newline="")))


class EachGroupIsItsOwnRun(Folder):
    def test_block_boot_res_and_json_are_those_of_the_group_alone(self):
        out, status = self.run_bootfit(OPTIONS + ["--group", "well", "--summary", "--json",
                                                  "all.json", "--table", "t.csv"])
        self.assertEqual(status, GROUP_FAILED)
        self.assertEqual(lines(out)[:3], [" reading file mixed.csv", "5 groups",
                                          " group 1 of 5: beta"])
        blocks = self.blocks(out)
        self.assertEqual(list(blocks), ORDER)
        rows = self.table("t.csv")
        self.assertEqual([r["group"] for r in rows], ORDER)
        self.assertEqual([int(r["status"]) for r in rows], STATUS)
        elements = json.loads(self.read("all.json"))
        self.assertEqual([(e["group"], e["status"]) for e in elements], list(zip(ORDER, STATUS)))
        boot_res = self.read("boot.res")
        gathered = b""
        seeds = set()
        for name, expected, row, element in zip(ORDER, STATUS, rows, elements):
            with self.subTest(group=name):
                seeds.add(row["seed"])
                args = OPTIONS[:-1] + [row["seed"], "--where", "well=" + name, "--summary",
                                       "--json", "one.json"]
                alone, alone_status = self.run_bootfit(args)
                self.assertEqual(alone_status, expected)
                # The single run echoes the table first; from " doing" on the
                # two are the same lines.
                alone_lines = lines(alone)[:-1]
                start = next(i for i, l in enumerate(alone_lines) if l.startswith(" doing"))
                self.assertEqual(blocks[name], alone_lines[start:])
                alone_res = self.read("boot.res")
                self.assertEqual(int(row["boot_lines"]), alone_res.count(b"\r\n"))
                gathered += alone_res
                if expected == 0:
                    self.assertEqual(element["result"], json.loads(self.read("one.json")))
                    self.assertEqual("seed: " + row["seed"],
                                     next(l for l in blocks[name] if l.startswith("seed: ")))
                else:
                    self.assertIsNone(element["result"])
        # Each group its own stream, boot.res their lines in group order.
        self.assertEqual(len(seeds), len(ORDER))
        self.assertEqual(boot_res, gathered)
        self.assertEqual(blocks["far"][-1], "abnormal exit from simplex procedure, error 205")

    def test_table_cells_are_those_of_the_json(self):
        self.run_bootfit(OPTIONS + ["--group", "well", "--table", "t.csv", "--json", "all.json"])
        self.run_bootfit(OPTIONS + ["--group", "well", "--table", "t.jsonl"])
        rows = self.table("t.csv")
        elements = json.loads(self.read("all.json"), parse_float=str)
        for row, element in zip(rows, elements):
            with self.subTest(group=row["group"]):
                result = element["result"]
                if result is None:
                    self.assertEqual({k for k, v in row.items() if v},
                                     {"group", "status", "points", "replicates", "seed",
                                      "boot_lines"})
                    continue
                self.assertEqual((int(row["replicates"]), int(row["fitted"]), int(row["seed"])),
                                 (result["replicates"], result["fitted"], result["seed"]))
                # The same 21 digits as the group's JSON document.
                cell = lambda name: row[name] or None
                for slot in result["bootstrap"]:
                    name = slot["name"] if slot["slot"] <= 2 else "sum_of_squares"
                    self.assertEqual(cell(name), slot["full"])
                    self.assertEqual(cell("spread_" + name), slot["spread"])
                    if slot["slot"] > 2:
                        continue
                    self.assertEqual(cell("sd_" + name), slot["sd"])
                    self.assertEqual([cell("percentile_low_" + name),
                                      cell("percentile_high_" + name)], slot["percentile"])
                    self.assertEqual([cell("bca_low_" + name), cell("bca_high_" + name)],
                                     slot["bca"])
                self.assertEqual(row["diagnostics"].split(),
                                 [d["code"] for d in result["diagnostics"]])
        text = self.read("t.jsonl").decode("ascii")
        objects = [json.loads(line, parse_float=str, parse_int=str)
                   for line in text.split("\r\n")[:-1]]
        self.assertEqual([{k: ("" if v is None else v) for k, v in o.items()} for o in objects],
                         rows)


class SameBytesOnAnyNumberOfThreads(Folder):
    def test_threads(self):
        body = [MIXED[0]]
        for copy in range(6):
            body += [("%s%02d" % (row[0], copy),) + row[1:] for row in MIXED[1:]]
        self.write("many.csv", table_bytes(body))
        args = ["--data", "many.csv"] + OPTIONS[2:] + ["--group", "well", "--summary",
                                                       "--table", "t.csv", "--json", "all.json"]
        runs = []
        for threads in (1, 3, None):
            out, status = self.run_bootfit(args, threads)
            runs.append((out, status, self.read("boot.res"), self.read("t.csv"),
                         self.read("all.json")))
        self.assertEqual(runs[0][1], GROUP_FAILED)
        self.assertEqual(len(self.blocks(runs[0][0])), 30)
        for threads, run in zip((3, "all"), runs[1:]):
            with self.subTest(threads=threads):
                self.assertEqual(run, runs[0])

    def test_fewer_groups_than_threads(self):
        # Each group in turn with its replicates on every thread, against one
        # thread for all: the same bytes, the fault of "far" included.
        args = OPTIONS[:-3] + ["300", "--seed", "5", "--group", "well", "--summary", "--table",
                               "t.csv", "--json", "all.json"]
        runs = []
        for threads in (1, 2, None):
            out, status = self.run_bootfit(args, threads)
            runs.append((out, status, self.read("boot.res"), self.read("t.csv"),
                         self.read("all.json")))
        self.assertEqual(runs[0][1], GROUP_FAILED)
        for threads, run in zip((2, "all"), runs[1:]):
            with self.subTest(threads=threads):
                self.assertEqual(run, runs[0])


class Termination(Folder):
    def test_sigterm_keeps_whole_lines_and_writes_no_file(self):
        # Enough groups that the run is still going when the signal comes:
        # the output waits in a pipe that is read only afterwards.
        body = [MIXED[0]]
        for copy in range(2000):
            body += [("g%04d" % copy,) + row for row in POINTS[:8]]
        self.write("long.csv", table_bytes(body))
        run = subprocess.Popen([os.path.join(BUILD, "bin", "bootfit"), "--data", "long.csv",
                                "--x", "dose", "--y", "resp", "--group", "well", "20",
                                "--table", "t.csv"], cwd=self.folder,
                               env=dict(os.environ, FIT_CLOCK=CLOCK), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = run.stdout.read(1)  # it has begun
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate()
        out = first + out
        self.assertEqual((run.returncode, err), (-signal.SIGTERM, b""))
        for text in (out, self.read("boot.res")):
            self.assertTrue(text == b"" or text.endswith(b"\r\n"))
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        # Every boot.res line whole: three fields of width 13, each with its blank.
        for line in self.read("boot.res").split(b"\r\n")[:-1]:
            self.assertEqual(len(line), 42, line)
        self.assertEqual(sorted(os.listdir(self.folder)), ["boot.res", "long.csv", "mixed.csv"])

    def test_sigterm_while_a_groups_replicates_run_on_all_threads(self):
        run = subprocess.Popen([os.path.join(BUILD, "bin", "bootfit")] + OPTIONS[:-3] +
                               ["32000", "--group", "well", "--table", "t.csv"],
                               cwd=self.folder, env=dict(os.environ, FIT_CLOCK=CLOCK),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        first = run.stdout.read(1)
        run.send_signal(signal.SIGTERM)
        out, err = run.communicate()
        out = first + out
        self.assertEqual((run.returncode, err), (-signal.SIGTERM, b""))
        self.assertTrue(out.endswith(b"\r\n"))
        self.assertNotIn(b"\n", out.replace(b"\r\n", b""))
        for line in self.read("boot.res").split(b"\r\n")[:-1]:
            self.assertEqual(len(line), 42, line)
        self.assertEqual(sorted(os.listdir(self.folder)), ["boot.res", "mixed.csv"])


class Refusals(Folder):
    CASES = [
        (["plateau", R, "--group", "well"], "option --group needs --data"),
        (OPTIONS + ["--table", "t.csv"], "option --table needs --group"),
        (OPTIONS + ["--group", "well", "--csv", "p.csv"],
         "option --csv cannot be given with --group"),
        (OPTIONS[:-3] + ["40000", "--group", "well"], "at most 32767 replicates can be drawn"),
        (OPTIONS + ["--group", "nowhere"], None),
    ]

    def test_refused_before_anything_is_fitted(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                out, status = self.run_bootfit(args + ["--json", "j.json"])
                self.assertEqual(status, 1, out)
                if message is not None:
                    self.assertIn(message, out.decode("latin-1"))
                self.assertNotIn(b" group 1 of", out)
                self.assertNotIn("j.json", os.listdir(self.folder))


class CheckJudgesEachGroup(Folder):
    # "b" has one x three times, "c" one point; the whole table is enough.
    TABLE = [("g", "x", "y"), ("a", "1", "2"), ("a", "2", "3"), ("a", "3", "3.5"),
             ("b", "1", "2"), ("b", "1", "3"), ("b", "1", "4"), ("c", "5", "1")]
    DISTINCT = ('c.csv: warning: group "%s": fewer than two distinct x values: '
                '%s cannot both be determined')
    CASES = [
        ("curvefit", [], "p1 and p2",
         'c.csv: warning: group "c": too few data points: 1 point for 2 parameters: '
         'the group would be refused'),
        ("bootfit", ["10"], "p1 and p2",
         'c.csv: warning: group "c": 1 point for 2 parameters: every replicate passes '
         'through its points, so the spreads mean nothing'),
        ("curvefit", ["--model", "michaelis-menten"], "Vm and K",
         'c.csv: warning: group "c": too few data points: 1 point for 2 parameters: '
         'the group would be refused'),
    ]

    def test_findings_name_the_group_and_the_run_goes_ahead(self):
        self.write("c.csv", table_bytes(self.TABLE))
        base = ["--data", "c.csv", "--x", "x", "--y", "y", "--group", "g"]
        for program, extra, names, few in self.CASES:
            with self.subTest(program=program, extra=extra):
                done = subprocess.run([os.path.join(BUILD, "bin", program)] + base + extra +
                                      ["--check"], cwd=self.folder, capture_output=True)
                self.assertEqual((lines(done.stdout), done.returncode, done.stderr),
                                 ([self.DISTINCT % ("b", names), few,
                                   self.DISTINCT % ("c", names),
                                   "0 errors, 3 warnings: the run would go ahead", ""], 0, b""))
        # The whole table, without --group, is one fit with enough points.
        done = subprocess.run([os.path.join(BUILD, "bin", "curvefit"), "--data", "c.csv", "--x",
                               "x", "--y", "y", "--check"], cwd=self.folder, capture_output=True)
        self.assertEqual(lines(done.stdout), ["no problems found: the run would go ahead", ""])
        # The run goes ahead and refuses the one group.
        out, status = self.run_bootfit(base[:-2] + ["--param", "p1=1", "--param", "p2=1", "5",
                                                    "--group", "g"])
        self.assertEqual(status, 0)
        done = subprocess.run([os.path.join(BUILD, "bin", "curvefit")] + base, cwd=self.folder,
                              capture_output=True, env=dict(os.environ, FIT_CLOCK=CLOCK))
        self.assertEqual(done.returncode, GROUP_FAILED)
        self.assertTrue(lines(done.stdout)[-2].startswith("too few data points: 1 point"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:])
