#!/usr/bin/env python3
"""curvefit and bootfit on a CSV table (--data): the same bytes as a run on
the STEM.cst and STEM.dat that hold the same numbers, rows left out for an
empty or NA cell, the refusals of the data options, and --check on tables.

Usage: data_test.py BUILD_DIR SOURCE_DIR
"""
import os
import shutil
import sys
import tempfile
import unittest

from program_runs import runner

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
PUROMYCIN = os.path.join(SOURCE, "examples", "puromycin.csv")
TREATED = ["--data", "puromycin.csv", "--x", "conc", "--y", "rate", "--where", "state=treated",
           "--log10", "x", "--log10", "y"]
GUESSES = ["--param", "p1=2", "--param", "p2=-1"]
CST = b"5000\r\n1e-10\r\n2\r\n-1\r\n"  # the defaults of --limit and --bound, the guesses above


def lines(out):
    return out.decode("latin-1").split("\r\n")


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(PUROMYCIN, self.folder)
        self.run = runner(BUILD)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def treated_stem(self):
        """treated.cst and treated.dat: the treated rows in log10, each value
        written with 21 significant digits (the --csv table's), which read
        back to the bits the table's run fits."""
        out, status = self.run("curvefit", TREATED + GUESSES + ["--csv", "points.csv"],
                               self.folder)
        self.assertEqual(status, 0, out)
        rows = self.read("points.csv").decode("ascii").split("\r\n")[1:-1]
        self.assertEqual(len(rows), 12)
        dat = "".join("%s %s\r\n" % tuple(row.split(",")[1:3]) for row in rows)
        self.write("treated.dat", dat.encode("ascii"))
        self.write("treated.cst", CST)


class SameBytesAsTheStem(Folder):
    def assert_same_but_reading_line(self, table, stem):
        table, stem = lines(table), lines(stem)
        self.assertEqual(len(table), len(stem))
        differing = [(a, b) for a, b in zip(table, stem) if a != b]
        self.assertEqual(differing,
                         [(" reading file puromycin.csv", " reading files treated.cst and treated.dat")])

    def test_curvefit_report_and_files(self):
        self.treated_stem()
        options = ["--summary", "--level", "0.9", "--csv", "fit.csv", "--json", "fit.json"]
        table, status = self.run("curvefit", TREATED + GUESSES + options, self.folder)
        self.assertEqual(status, 0)
        table_csv, table_json = self.read("fit.csv"), self.read("fit.json")
        stem, status = self.run("curvefit", ["treated"] + options, self.folder)
        self.assertEqual(status, 0)
        self.assert_same_but_reading_line(table, stem)
        self.assertEqual(table_csv, self.read("fit.csv"))
        # The JSON names the table where it names the stem.
        self.assertEqual(table_json.replace(b'"puromycin.csv"', b'"treated"'), self.read("fit.json"))

    def test_bootfit_report_and_boot_res_at_one_and_many_threads(self):
        self.treated_stem()
        for threads in (1, 15):
            with self.subTest(threads=threads):
                args = ["--seed", "7", "--summary"]
                table, status = self.run("bootfit", TREATED + GUESSES + ["40"] + args,
                                         self.folder, threads=threads)
                self.assertEqual(status, 0)
                table_res = self.read("boot.res")
                stem, status = self.run("bootfit", ["treated", "40"] + args, self.folder,
                                        threads=threads)
                self.assertEqual(status, 0)
                self.assert_same_but_reading_line(table, stem)
                self.assertEqual(table_res, self.read("boot.res"))

    def test_guesses_from_the_data_are_those_of_start_auto(self):
        self.treated_stem()
        table, status = self.run("curvefit", TREATED, self.folder)
        self.assertEqual(status, 0)
        stem, status = self.run("curvefit", ["treated", "--start", "auto"], self.folder)
        self.assertEqual(status, 0)
        # From the run's own echo on: the file's guesses differ, the fit not.
        after = lambda out: lines(out)[lines(out).index("2 parameters"):]
        self.assertEqual(after(table), after(stem))
        # And --start auto beside --data changes nothing.
        again, status = self.run("curvefit", TREATED + ["--start", "auto"], self.folder)
        self.assertEqual((again, status), (table, 0))

    def test_semicolons_quotes_and_column_numbers_give_the_same_fit(self):
        comma, status = self.run("curvefit", TREATED + GUESSES, self.folder)
        self.assertEqual(status, 0)
        text = self.read("puromycin.csv").decode("ascii")
        other = text.replace(",", ";").replace(";treated", '; "treated"').replace("\n", "\r\n")
        self.write("other.csv", other.encode("ascii"))
        args = ["--data", "other.csv", "--delimiter", ";", "--x", "1", "--y", "2", "--where",
                "3=treated", "--log10", "both"] + GUESSES
        out, status = self.run("curvefit", args, self.folder)
        self.assertEqual(status, 0)
        self.assertEqual(out.replace(b"other.csv", b"puromycin.csv"), comma)


class RowsLeftOut(Folder):
    def test_count_in_the_report_and_warnings_in_the_check(self):
        self.write("full.csv", b"x,y,note\n1,1,a\n2,1.8,b\n3,2.3,c\n4,2.4,d\n")
        self.write("gaps.csv", b"x,y,note\n1,1,a\n2,1.8,b\n2.5,NA,e\n3,2.3,c\n,5,f\n4,2.4,d\n")
        args = ["--x", "x", "--y", "y"] + GUESSES
        full, status = self.run("curvefit", ["--data", "full.csv"] + args, self.folder)
        self.assertEqual(status, 0)
        gaps, status = self.run("curvefit", ["--data", "gaps.csv"] + args, self.folder)
        self.assertEqual(status, 0)
        expected = lines(full)
        at = expected.index(" reading file full.csv")
        expected[at:at + 1] = [" reading file gaps.csv", " 2 rows left out for an empty or NA cell"]
        self.assertEqual(lines(gaps), expected)
        out, status = self.run("curvefit", ["--data", "gaps.csv", "--check"] + args, self.folder)
        self.assertEqual(status, 0)
        report = lines(out)
        self.assertEqual([line[:12] for line in report[:2]], ["gaps.csv:4:5", "gaps.csv:6:1"])
        self.assertTrue(all(": warning: " in line for line in report[:2]), report)
        self.assertEqual(report[2:], ["0 errors, 2 warnings: the run would go ahead", ""])


# The arguments after the program, the refusal's first line.
REFUSALS = [
    ("curvefit", ["run", "--x", "conc"], "option --x needs --data"),
    ("curvefit", ["run", "--param", "p1=1"], "option --param needs --data"),
    ("curvefit", ["--data", "p.csv", "--y", "rate"], "option --data needs --x"),
    ("curvefit", ["--data", "p.csv", "--x", "conc"], "option --data needs --y"),
    ("curvefit", ["--data", "p.csv", "--x", "conc", "--y", "rate", "run"],
     "with --data curvefit takes no STEM: run is one word too many"),
    ("bootfit", ["--data", "p.csv", "--x", "conc", "--y", "rate", "20", "30"],
     "with --data bootfit takes R only: 30 is one word too many"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--log10", "z"],
     "option --log10: bad value z"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--param", "p3=1"],
     "option --param: bad value p3=1 (p1=VALUE or p2=VALUE)"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--param", "p1=1x"],
     "option --param: bad value p1=1x"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--param", "p1=1", "--param", "p1=2"],
     "option --param: p1 given twice"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--limit", "0"],
     "option --limit: bad value 0"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--bound", "-1e-9"],
     "option --bound: bad value -1e-9"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--delimiter", "|"],
     "option --delimiter: bad value |"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--where", "=treated"],
     "option --where: bad value =treated"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--data", "q.csv"],
     "option --data given twice"),
    # The table is input: no file option may replace it, named before or after.
    ("curvefit", ["--csv", "p.csv", "--data", "p.csv", "--x", "c", "--y", "r"],
     "option --csv must not name p.csv"),
    ("bootfit", ["--data", "./p.csv", "--x", "c", "--y", "r", "9", "--plot", "p.csv"],
     "option --plot must not name ./p.csv"),
    ("bootfit", ["--data", "p.csv", "--x", "c", "--y", "r", "9", "--json", "boot.res"],
     "option --json must not name boot.res"),
    ("curvefit", ["--data", "p.csv", "--x", "c", "--y", "r", "--start", "auto", "--param", "p1=1"],
     "options --start and --param cannot be given together"),
]


class Refusals(Folder):
    def test_refused_before_anything_runs(self):
        self.write("p.csv", b"c,r\n1,2\n")
        for program, args, message in REFUSALS:
            with self.subTest(args=args):
                out, status = self.run(program, args, self.folder)
                self.assertEqual(status, 1)
                first, usage = lines(out)[:2]
                self.assertEqual(first, message)
                self.assertTrue(usage.startswith("usage: " + program + " STEM"), usage)
                self.assertEqual(sorted(os.listdir(self.folder)), ["p.csv", "puromycin.csv"])
                self.assertEqual(self.read("p.csv"), b"c,r\n1,2\n")


# A table with --log10 x, the one finding of its check (an error), and the
# status of the run, which writes that finding as its first line and stops
# there (a finding about the points comes after the echo instead).
FAULTS = [
    (b"x,y\n1,2\n2,3,4\n3,4\n", "t.csv:3:5: field 3 of a row: the header has 2 fields", 1),
    (b"x,y\n1,2\n2,1;5\n3,4\n", 't.csv:3:3: "1;5" in column 2 ("y") is not a number', 106),
    (b"x,y\n1,2\n0,3\n3,4\n",
     't.csv:3:1: "0" in column 1 ("x") has no log10: the value must be positive', 1),
    (b"x,z\n1,2\n2,3\n3,4\n", 't.csv: no column "y": the header holds "x", "z"', 1),
    (b"x,y\n1,2\n2,3\n", "t.csv: too few data points: 2 points for 2 parameters", 1),
]


class TableFaults(Folder):
    def test_check_names_the_place_and_the_run_stops_there(self):
        args = ["--data", "t.csv", "--x", "x", "--y", "y", "--log10", "x"] + GUESSES
        for table, finding, run_status in FAULTS:
            with self.subTest(table=table):
                self.write("t.csv", table)
                check, status = self.run("curvefit", args + ["--check"], self.folder)
                self.assertEqual((lines(check), status),
                                 ([finding, "1 error, 0 warnings: the run would not go ahead", ""],
                                  1))
                out, status = self.run("curvefit", args, self.folder)
                self.assertEqual(status, run_status, out)
                if "too few" in finding:
                    self.assertIn("too few data points: 2 points for 2 parameters", lines(out))
                else:
                    self.assertEqual(lines(out)[0], finding)
                    self.assertEqual(len(lines(out)), 3 if run_status == 106 else 2, out)

    def test_findings_about_the_points(self):
        # program, table, --param, the findings, the status.
        cases = [
            ("bootfit", b"x,y\n1,2\n2,3\n", GUESSES,
             ["t.csv: warning: 2 points for 2 parameters: every replicate passes through its "
              "points, so the spreads mean nothing"], 0),
            ("curvefit", b"x,y\n1,2\n1,3\n1,4\n", GUESSES,
             ["t.csv: warning: fewer than two distinct x values: p1 and p2 cannot both be "
              "determined"], 0),
            ("curvefit", b"x,y\n1,2\n2,3\n3,4\n", ["--param", "p2=0"],
             ["command line: warning: guess p2 is 0: its step is 0, so the search never moves "
              "it"], 0),
            ("bootfit", b"x,y\n1,NA\n", [],
             ['t.csv:2:3: warning: column 2 ("y") is NA: the row is left out',
              "t.csv: no data points to fit"], 1),
        ]
        for program, table, guesses, findings, status in cases:
            with self.subTest(table=table, guesses=guesses):
                self.write("t.csv", table)
                out, got = self.run(program, ["--data", "t.csv", "--x", "x", "--y", "y", "--check"]
                                    + guesses, self.folder)
                self.assertEqual((lines(out)[:-2], got), (findings, status))

    def test_a_missing_table(self):
        args = ["--data", "none.csv", "--x", "x", "--y", "y"]
        out, status = self.run("curvefit", args, self.folder)
        self.assertEqual((lines(out), status), (["file none.csv cannot be opened", ""], 1))
        out, status = self.run("bootfit", args + ["5", "--check"], self.folder)
        self.assertEqual(status, 1)
        self.assertEqual(lines(out)[0],
                         "none.csv: the file cannot be opened (missing, unreadable or a folder)")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
