#!/usr/bin/env python3
"""examples/slurm/ without a cluster: the cut of a grouped file into parts,
the gathering of the tables, and the whole job run here (submit.sh -L),
which must write the same bytes as one fit of the whole file.

Usage: groups_test.py BUILD_DIR
"""
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grouped_data import HOSTILE_NAMES, fit_whole, grouped_csv, plateau_rows, run, script

sys.path.insert(0, os.path.dirname(script("grouped_csv.py")))
from grouped_csv import group_key, split_records
from split_groups import cut_points

BUILD = sys.argv[1]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class SplitGroups(Scratch):
    def split(self, data, parts):
        source = self.write("in.csv", data)
        out = tempfile.mkdtemp(dir=self.scratch)
        status, stdout, stderr = run([sys.executable, script("split_groups.py"), "--group",
                                      "well", "--parts", str(parts), source, out])
        return status, stdout, stderr, out

    def test_parts_hold_whole_groups_in_order_with_every_byte(self):
        rows = plateau_rows(HOSTILE_NAMES, 4, seed=3)
        files = [("crlf", grouped_csv(rows)), ("lf", grouped_csv(rows, end=b"\n")),
                 ("no last line end", grouped_csv(rows, last_end=False)),
                 ("blank lines", grouped_csv(rows).replace(b"\r\nA1,", b"\r\n\r\nA1,") + b"\r\n"),
                 ("byte order mark", b"\xef\xbb\xbf" + grouped_csv(rows))]
        for label, data in files:
            for parts in (1, 2, 4, len(HOSTILE_NAMES), 50):
                with self.subTest(file=label, parts=parts):
                    status, stdout, stderr, out = self.split(data, parts)
                    self.assertEqual((status, stderr), (0, b""))
                    source = split_records(data)
                    header, records = source[0], source[1:]
                    column = 0
                    # The names as the fit reads them: "A1 " is "A1", and the
                    # empty name is no group (its rows go with part 1).
                    names = [group_key(r, column) for r in records]
                    first_seen = []
                    for name in names:
                        if name not in first_seen and name not in (b"", b"NA"):
                            first_seen.append(name)
                    wrote = min(parts, len(first_seen))
                    self.assertEqual(stdout, b"%d\n" % wrote)
                    self.assertEqual(sorted(os.listdir(out)),
                                     ["part-%04d.csv" % (k + 1) for k in range(wrote)])
                    seen = []  # groups in the order the parts meet them
                    kept = []
                    for k in range(wrote):
                        with open(os.path.join(out, "part-%04d.csv" % (k + 1)), "rb") as f:
                            part = f.read()
                        self.assertTrue(part.startswith(header))
                        part_records = split_records(part)
                        groups = []
                        for record in part_records[1:]:
                            self.assertTrue(record.endswith(b"\n"))
                            name = group_key(record, column)
                            if name in (b"", b"NA"):
                                self.assertEqual(k, 0)
                            elif name not in groups:
                                groups.append(name)
                        self.assertGreater(len(groups), 0)
                        seen += groups
                        kept += part_records[1:]
                    # Each group in one part only, the parts in first-appearance order.
                    self.assertEqual(seen, first_seen)
                    self.assertEqual(len(first_seen), len(HOSTILE_NAMES) - 2)
                    # Every record kept byte for byte (a last one without a line end gets one).
                    ends = [r if r.endswith(b"\n") else r + b"\r\n" for r in records]
                    self.assertEqual(sorted(kept), sorted(ends))

    def test_cut_points_balance_rows_and_leave_no_part_empty(self):
        cases = [([1, 1, 1, 1], 2, [2]), ([10, 1, 1, 1, 1], 2, [1]), ([1, 1, 8], 2, [2]),
                 ([1] * 5, 5, [1, 2, 3, 4]), ([5, 1, 1], 3, [1, 2]), ([1, 1, 1, 9], 3, [2, 3]),
                 ([3, 3, 3, 3, 3, 3], 3, [2, 4]), ([7], 1, [])]
        for sizes, parts, cuts in cases:
            with self.subTest(sizes=sizes, parts=parts):
                self.assertEqual(cut_points(sizes, parts), cuts)

    def test_refusals_write_nothing(self):
        cases = [(b"well,conc,resp\r\n", "holds no data rows"),
                 (b"", "holds no data rows"),
                 (b"plate,conc,resp\r\nA,1,2\r\n", "the group column well is not in the header"),
                 (b"well,conc,well\r\nA,1,2\r\n", "the group column well appears 2 times"),
                 (b'well,conc,resp\r\nA,1,2\r\n"B,1,2\r\n', "line 3: a quoted field is not closed"),
                 (b"conc,resp,well\r\n1,2,A\r\n1,2\r\n", "record 2 has no field 3"),
                 (b"well,conc,resp\r\n,1,2\r\nNA,1,2\r\n", "holds no row with a group name")]
        for data, message in cases:
            with self.subTest(data=data):
                status, stdout, stderr, out = self.split(data, 3)
                self.assertEqual((status, stdout), (1, b""))
                self.assertIn(message.encode(), stderr)
                self.assertEqual(os.listdir(out), [])


class GatherTables(Scratch):
    def gather(self, output, *tables):
        return run([sys.executable, script("gather_tables.py"), output,
                    *(self.path(t) for t in tables)])

    def test_header_once_rows_in_order_byte_for_byte(self):
        self.write("t1", b'g,v\r\n"a\r\nb",1\r\n')
        self.write("t2", b"g,v\r\nc,2")  # no last line end
        self.write("t3", b"g,v\r\n")  # a part whose rows were all elsewhere
        self.write("t4", b'g,v\r\n"d,""e""",3\r\n')
        self.assertEqual(self.gather(self.path("out.csv"), "t1", "t2", "t3", "t4"), (0, b"", b""))
        self.assertEqual(self.read("out.csv"), b'g,v\r\n"a\r\nb",1\r\nc,2\r\n"d,""e""",3\r\n')

    def test_a_failure_keeps_the_earlier_output(self):
        self.write("good", b"g,v\r\na,1\r\n")
        self.write("other", b"g,w\r\nb,2\r\n")
        self.write("empty", b"")
        self.write("open", b'g,v\r\n"b,2\r\n')
        cases = [(("good", "other"), "has another header"), (("good", "missing"), "missing"),
                 (("empty", "good"), "is empty"), (("good", "open"), "not closed")]
        for tables, message in cases:
            with self.subTest(tables=tables):
                out = self.write("out.csv", b"earlier\r\n")
                status, _, stderr = self.gather(out, *tables)
                self.assertEqual(status, 1)
                self.assertIn(message.encode(), stderr)
                self.assertEqual(self.read("out.csv"), b"earlier\r\n")
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 sorted(["good", "other", "empty", "open", "out.csv"]))

    def test_replaces_a_file_keeping_its_mode_and_refuses_a_link(self):
        self.write("t", b"g,v\r\na,1\r\n")
        out = self.write("out.csv", b"earlier\r\n")
        os.chmod(out, 0o640)
        self.assertEqual(self.gather(out, "t")[0], 0)
        self.assertEqual(self.read("out.csv"), b"g,v\r\na,1\r\n")
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        target = self.write("target", b"kept\r\n")
        os.symlink(target, self.path("link.csv"))
        status, _, stderr = self.gather(self.path("link.csv"), "t")
        self.assertEqual(status, 1)
        self.assertIn(b"is not a regular file", stderr)
        self.assertEqual(self.read("target"), b"kept\r\n")
        self.assertTrue(os.path.islink(self.path("link.csv")))


class SubmitHere(Scratch):
    """submit.sh -L runs the tasks of the array one after another here."""

    def submit(self, data, output, tasks):
        env = dict(os.environ, CURVEFIT=os.path.join(BUILD, "bin", "curvefit"),
                   PYTHON=sys.executable)
        return run(["sh", script("submit.sh"), "-L", "-g", "well", "-x", "conc", "-y", "resp",
                    "-n", str(tasks), data, output], env=env)

    def test_same_table_as_one_fit_of_the_whole_file(self):
        data = self.write("data.csv", grouped_csv(plateau_rows(HOSTILE_NAMES, 6, seed=11)))
        self.assertEqual(fit_whole(BUILD, data, self.path("one.csv"))[0], 0)
        one = self.read("one.csv")
        # The groups as the fit reads the names ("A1 " is "A1", the empty
        # name none), the header, and the quoted CR LF of a name.
        self.assertEqual(one.count(b"\r\n"), len(HOSTILE_NAMES) - 2 + 2)
        for tasks in (1, 3, 20):
            with self.subTest(tasks=tasks):
                self.write("many.csv", b"earlier\r\n")
                self.assertEqual(self.submit(data, self.path("many.csv"), tasks), (0, b"", b""))
                self.assertEqual(self.read("many.csv"), one)
                # The work folder is gone after a run where every task fitted.
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 ["data.csv", "many.csv", "one.csv"])

    def test_a_failed_group_is_in_the_table_and_fails_the_run(self):
        rows = plateau_rows([b"good", b"bad", b"fine"], 6, seed=2, few=[b"bad"])
        data = self.write("data.csv", grouped_csv(rows))
        self.assertEqual(fit_whole(BUILD, data, self.path("one.csv"))[0], 9)
        status, _, stderr = self.submit(data, self.path("many.csv"), 3)
        self.assertEqual(status, 1)
        self.assertIn(b"a task ended with a failure", stderr)
        self.assertEqual(self.read("many.csv"), self.read("one.csv"))
        bad = [line for line in self.read("one.csv").split(b"\r\n") if line.startswith(b"bad,")]
        # Refused for too few points: its status and points, no other cell.
        self.assertEqual(bad, [b"bad,1,2" + b"," * 18])
        work = [name for name in os.listdir(self.scratch) if name.startswith(".fit-groups.")]
        self.assertEqual(len(work), 1)  # kept, with the task logs, for a look

    def test_refused_input_writes_nothing_and_keeps_the_output(self):
        data = self.write("data.csv", b"plate,conc,resp\r\nA,1,2\r\n")
        self.write("many.csv", b"earlier\r\n")
        status, _, stderr = self.submit(data, self.path("many.csv"), 2)
        self.assertEqual(status, 1)
        self.assertIn(b"the group column well is not in the header", stderr)
        self.assertEqual(self.read("many.csv"), b"earlier\r\n")
        self.assertEqual(sorted(os.listdir(self.scratch)), ["data.csv", "many.csv"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
