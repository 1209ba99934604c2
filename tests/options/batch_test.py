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


def batch(folder, results, *flags):
    env = dict(os.environ, CURVEFIT=os.path.join(BUILD, "bin", "curvefit"),
               BOOTFIT=os.path.join(BUILD, "bin", "bootfit"), FIT_CLOCK="13:45:30.25")
    done = subprocess.run(["bash", os.path.join(EXAMPLES, "batch.sh"), *flags, folder, results],
                          env=env, capture_output=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    with open(os.path.join(results, "results.csv"), newline="") as f:
        return list(csv.DictReader(f))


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

    def test_one_job_gives_the_same_table(self):
        many = batch(self.data, os.path.join(self.scratch, "many"), "-r", "20", "-j", "3")
        one = batch(self.data, os.path.join(self.scratch, "one"), "-r", "20", "-j", "1")
        self.assertEqual(many, one)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
