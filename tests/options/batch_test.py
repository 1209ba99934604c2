#!/usr/bin/env python3
"""examples/batch.sh end to end on three small data sets: every pair is
fitted by both programs, each bootfit in a folder of its own, and the --json
results are gathered into one CSV table, the same whatever the number of jobs.

Usage: batch_test.py BUILD_DIR SOURCE_DIR
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
EXAMPLES = os.path.join(SOURCE, "examples")


def run_batch(folder, results, *flags):
    """The batch's run and the rows of its table (the stems with the bytes
    they have, decoded as the file system's names are)."""
    env = dict(os.environ, CURVEFIT=os.path.join(BUILD, "bin", "curvefit"),
               BOOTFIT=os.path.join(BUILD, "bin", "bootfit"), FIT_CLOCK="13:45:30.25")
    done = subprocess.run(["bash", os.path.join(EXAMPLES, "batch.sh"), *flags, folder, results],
                          env=env, capture_output=True, stdin=subprocess.DEVNULL)
    with open(os.path.join(results, "results.csv"), newline="", encoding="utf-8",
              errors="surrogateescape") as f:
        return list(csv.DictReader(f)), done


def batch(folder, results, *flags):
    rows, done = run_batch(folder, results, *flags)
    assert done.returncode == 0, done.stderr
    return rows


def copy_pair(source_stem, folder, stem):
    """The example `source_stem` as STEM.cst and STEM.dat (bytes or text)."""
    for ext in ("cst", "dat"):
        shutil.copy(os.path.join(EXAMPLES, source_stem + "." + ext),
                    os.path.join(os.fsencode(folder), os.fsencode(stem) + b"." + ext.encode()))


class Batch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.data = os.path.join(self.scratch, "data")
        os.mkdir(self.data)
        for stem in ("plateau", "puromycin"):
            for ext in ("cst", "dat"):
                shutil.copy(os.path.join(EXAMPLES, stem + "." + ext), self.data)
        # A third set: the Puromycin points with a plateau ten times higher.
        with open(os.path.join(EXAMPLES, "puromycin.dat")) as f:
            pairs = [line.split() for line in f if line.strip()]
        with open(os.path.join(self.data, "tenfold.dat"), "w") as f:
            f.writelines("%s %.6f\r\n" % (x, float(y) + 1) for x, y in pairs)
        shutil.copy(os.path.join(EXAMPLES, "puromycin.cst"), os.path.join(self.data, "tenfold.cst"))

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def test_every_pair_fitted_and_gathered(self):
        rows = batch(self.data, os.path.join(self.scratch, "all"), "-r", "40", "-j", "3")
        self.assertEqual([row["stem"] for row in rows], ["plateau", "puromycin", "tenfold"])
        for row in rows:
            self.assertEqual((row["curvefit_status"], row["bootfit_status"]), ("0", "0"))
            self.assertEqual(row["boot_replicates"], "40")
            for key in ("p1", "p2", "se_p1", "se_p2", "objective", "boot_spread_p1", "boot_sd_p2"):
                self.assertGreater(len(row[key]), 0, key)
            # Each bootfit wrote its own boot.res, one line per replicate.
            with open(os.path.join(self.scratch, "all", row["stem"], "boot.res"), "rb") as f:
                self.assertEqual(f.read().count(b"\r\n"), 40)
        puromycin = rows[1]
        self.assertAlmostEqual(float(puromycin["p1"]), 2.308741, places=5)
        self.assertAlmostEqual(float(puromycin["p2"]), -1.276939, places=5)
        self.assertAlmostEqual(float(puromycin["se_p1"]), 0.02673, places=4)
        # The plateau ten times higher is one more in log10; the bend stays.
        self.assertAlmostEqual(float(rows[2]["p1"]) - float(puromycin["p1"]), 1.0, places=4)
        self.assertAlmostEqual(float(rows[2]["p2"]), float(puromycin["p2"]), places=4)
        self.assertFalse(os.path.exists(os.path.join(self.data, "boot.res")))

    def test_stems_of_every_kind(self):
        # stem, its row's first cell (None: left out with a message holding
        # the second entry)
        cases = [
            (b"caf\xe9", "caf\udce9", None),  # not UTF-8: kept byte for byte
            (b".hidden", ".hidden", None),   # a dot file is fitted like any other
            (b"-x", "'-x", None),            # a stem that looks like an option
            (b"=1+2", "'=1+2", None),        # formulas stay text in a spreadsheet
            (b"+x", "'+x", None),
            (b"@sum", "'@sum", None),
            (b"-1", "-1", None),             # a number is no formula
            ("\u00e9".encode() * 30, "\u00e9" * 30, None),  # 60 bytes
            ("\u00e9".encode() * 40, None, b"80 bytes"),   # 40 characters, 80 bytes
            (b"two words", None, b"blank"),
        ]
        names = os.path.join(self.scratch, "names")
        os.mkdir(names)
        for stem, _, _ in cases:
            copy_pair("puromycin", names, stem)
        rows, done = run_batch(names, os.path.join(self.scratch, "out"), "-r", "10")
        shown = {row["stem"]: row for row in rows}
        for stem, first, message in cases:
            with self.subTest(stem=stem):
                if first is None:
                    self.assertIn(stem + b": ", done.stderr)
                    self.assertIn(message, done.stderr)
                    continue
                row = shown[first]
                self.assertEqual((row["curvefit_status"], row["bootfit_status"]), ("0", "0"))
                self.assertAlmostEqual(float(row["p1"]), 2.308741, places=5)
        self.assertEqual(len(rows), len([c for c in cases if c[1] is not None]))
        # Left out is not fitted: the batch says how many and fails.
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.endswith(b"2 left out (see above)\n"), done.stderr)

    def test_a_failed_data_set_is_counted_and_fails_the_batch(self):
        with open(os.path.join(self.data, "broken.dat"), "w") as f:
            f.write("0.02,76\n")
        shutil.copy(os.path.join(EXAMPLES, "puromycin.cst"), os.path.join(self.data, "broken.cst"))
        rows, done = run_batch(self.data, os.path.join(self.scratch, "out"), "-r", "10")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.splitlines()[-1],
                         b"1 of 4 data sets failed (a status other than 0 in the table)")
        statuses = {row["stem"]: (row["curvefit_status"], row["bootfit_status"]) for row in rows}
        self.assertEqual(statuses["broken"], ("106", "106"))
        self.assertEqual(statuses["puromycin"], ("0", "0"))

    def test_a_folder_whose_name_ends_in_a_newline(self):
        # Its sibling without the newline holds another data set.
        other = os.path.join(self.scratch, "data\n")
        os.mkdir(other)
        copy_pair("plateau", other, "only")
        rows, done = run_batch(other, os.path.join(self.scratch, "out"), "-r", "10")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([row["stem"] for row in rows], ["only"])
        self.assertTrue(os.path.exists(os.path.join(self.scratch, "out", "only", "boot.res")))

    def test_the_table_is_replaced_whole_not_rewritten(self):
        # A link to the earlier table keeps what it held: the new table is a
        # file of its own, renamed into place when complete.
        results = os.path.join(self.scratch, "out")
        os.mkdir(results)
        table = os.path.join(results, "results.csv")
        with open(table, "w") as f:
            f.write("stem\nearlier\n")
        os.chmod(table, 0o640)
        os.link(table, os.path.join(results, "kept.csv"))
        rows = batch(self.data, results, "-r", "10")
        self.assertEqual(len(rows), 3)
        with open(os.path.join(results, "kept.csv")) as f:
            self.assertEqual(f.read(), "stem\nearlier\n")
        self.assertEqual(os.stat(table).st_mode & 0o777, 0o640)
        self.assertEqual([n for n in os.listdir(results) if n.startswith(".results-")], [])

    def test_one_job_gives_the_same_table(self):
        many = batch(self.data, os.path.join(self.scratch, "many"), "-r", "20", "-j", "3")
        one = batch(self.data, os.path.join(self.scratch, "one"), "-r", "20", "-j", "1")
        self.assertEqual(many, one)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
