#!/usr/bin/env python3
"""The input check (--check) on a table of broken inputs: its report byte
for byte and its status, and that its verdict is the run's own: where the
check says the run would go ahead the same input runs to the end (status 0),
and where it says it would not, the run stops with a status other than 0.
Also --start auto on the Puromycin example and on data whose half-level
crossing lies outside the x range.

Usage: check_test.py BUILD_DIR SOURCE_DIR
"""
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

GOOD_CST = b"500\r\n1e-8\r\n2\r\n-1\r\n"
GOOD_DAT = b"1 2\r\n2 3\r\n3 3.2\r\n"
AHEAD = b"no problems found: the run would go ahead\r\n"

# program, STEM.cst (None: no file), STEM.dat (None: no file), the report
# (one entry a line, without the line end), the status.
CASES = [
    ("curvefit", GOOD_CST, GOOD_DAT, ["no problems found: the run would go ahead"], 0),
    # Files saved by an editor with a UTF-8 byte order mark.
    ("curvefit", b"\xef\xbb\xbf" + GOOD_CST, GOOD_DAT,
     ['run.cst:1:1: "???500" is not a number: it begins with a UTF-8 byte order mark (bytes EF '
      'BB BF); save the file as plain text without one',
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("curvecalc", None, b"\xef\xbb\xbf" + GOOD_DAT,
     ['run.dat:1:1: "???1" is not a number: it begins with a UTF-8 byte order mark (bytes EF BB '
      'BF); save the file as plain text without one',
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("curvefit", GOOD_CST,
     b"conc rate\r\n0,02 76\r\n0.06 NA\r\n1,234.5 nan\r\n0.02,76\r\n1e5000 2x\r\n1 Inf\r\n",
     ['run.dat:1:1: "conc" is not a number: a word (a header line?) has no place among the numbers',
      'run.dat:1:6: "rate" is not a number: a word (a header line?) has no place among the numbers',
      'run.dat:2:1: "0,02" is not a number: the decimal separator is a point',
      'run.dat:3:6: "NA" is not a number: a missing or infinite value (NA, NaN, Inf) cannot be '
      'fitted; leave the point out',
      'run.dat:4:1: "1,234.5" is not a number: write it without thousands separators',
      'run.dat:4:9: "nan" is not a number: a missing or infinite value (NA, NaN, Inf) cannot be '
      'fitted; leave the point out',
      'run.dat:5:1: "0.02,76" is not a number: values are separated by blanks, not commas '
      '(convert a CSV file first)',
      'run.dat:6:1: "1e5000" is beyond the range of the extended reals (about 1.19e4932)',
      'run.dat:6:8: "2x" is not a number',
      'run.dat:7:3: "Inf" is not a number: a missing or infinite value (NA, NaN, Inf) cannot be '
      'fitted; leave the point out',
      "run.dat:7:3: the data end inside a point: this value is the x of point 7, which has no y",
      "11 errors, 0 warnings: the run would not go ahead"], 1),
    ("curvefit", b"500.0\r\n0\r\n0\r\n1\r\n", b"1 2 3\r\n4 5\r\n6 7\r\n8\r\n",
     ['run.cst:1:1: "500.0" is not an integer: the iteration limit is a whole number',
      "run.cst:2:1: warning: error bound not positive: the search stops only at the iteration "
      "limit",
      "run.cst:3:1: warning: guess 1 is 0, so its step is 0 and the search never moves it; use a "
      "small non-zero guess",
      "run.dat:1:1: warning: 3 numbers on this line, not 2: values pair by order, not by line, so "
      "points 2 to 4 are shifted",
      "run.dat:4:1: warning: 1 number on this line, not 2: values pair by order, not by line, so "
      "point 4 is shifted",
      "1 error, 4 warnings: the run would not go ahead"], 1),
    ("curvefit", b"2147483648 -1 1 2", b"1 2 3 4 1.234.567 6 1,234 8\r\n",
     ['run.cst:1:1: "2147483648" is beyond the integer range: the iteration limit is at most '
      "2147483647",
      "run.cst:1:12: warning: error bound not positive: the search stops only at the iteration "
      "limit",
      'run.dat:1:9: "1.234.567" is not a number: write it without thousands separators',
      'run.dat:1:21: "1,234" is not a number: the decimal separator is a point, and thousands '
      "take no separator",
      "3 errors, 1 warning: the run would not go ahead"], 1),
    # A limit below 1 is refused: alone, and with a bound that is not positive.
    ("curvefit", b"0 1e-8 2 -1", GOOD_DAT,
     ["run.cst:1:1: iteration limit below 1: the search may never end, so the run refuses it",
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("bootfit", b"-3 1e-19 2 -1", GOOD_DAT,
     ["run.cst:1:1: iteration limit below 1: the search may never end, so the run refuses it",
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("curvefit", b"0\r\n0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n", b"1 2\r\n",
     ["run.cst:1:1: iteration limit below 1 and error bound not positive: the search cannot end",
      "run.cst:12:1: a tenth starting guess: at most 9 can be read (and 8 fitted)",
      "run.dat: warning: fewer than two distinct x values: p1 and p2 cannot both be determined",
      "2 errors, 1 warning: the run would not go ahead"], 1),
    ("curvefit", b"9 1e-8 1 2 3 4 5 6 7 8 9", GOOD_DAT,
     ["run.cst:1:24: a ninth starting guess: at most 8 parameters can be fitted",
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("curvefit", b"", GOOD_DAT,
     ["run.cst:1:1: iteration limit below 1 and error bound not positive: the search cannot end",
      "run.cst: no starting guesses to fit",
      "2 errors, 0 warnings: the run would not go ahead"], 1),
    # A byte 26 that more bytes follow ends the data: two points are left.
    ("curvefit", GOOD_CST, b"1 2\r\n1 3\r\n\x1a 5 6\r\n",
     ["run.dat:3:1: warning: a byte 26 ends the data here: nothing after it is read",
      "run.dat: too few data points: 2 points for 2 parameters",
      "run.dat: warning: fewer than two distinct x values: p1 and p2 cannot both be determined",
      "1 error, 2 warnings: the run would not go ahead"], 1),
    # The same data are enough for bootfit, which warns only.
    ("bootfit", GOOD_CST, b"1 2\r\n2 3\r\n",
     ["run.dat: warning: 2 points for 2 parameters: every replicate passes through its points, so "
      "the spreads mean nothing",
      "0 errors, 1 warning: the run would go ahead"], 0),
    ("curvefit", GOOD_CST, b"",
     ["run.dat: no data points to fit", "1 error, 0 warnings: the run would not go ahead"], 1),
    # A token longer than the 64 bytes a real keeps, and one of 33 where an integer keeps 32.
    ("curvefit", b"1" + b"0" * 32 + b" 1e-8 2 -1", b"1." + b"0" * 70 + b" 2\r\n2 3\r\n3 3.2\r\n",
     ["run.cst:1:1: warning: a token of 33 bytes: only its first 32 are read",
      'run.cst:1:1: "1' + "0" * 31 + '" is beyond the integer range: the iteration limit is at '
      "most 2147483647",
      "run.dat:1:1: warning: a token of 72 bytes: only its first 64 are read",
      "1 error, 2 warnings: the run would not go ahead"], 1),
    ("curvefit", None, GOOD_DAT,
     ["run.cst: the file cannot be opened (missing, unreadable or a folder)",
      "1 error, 0 warnings: the run would not go ahead"], 1),
    ("bootfit", GOOD_CST, b"".join(b"%d 1\r\n" % i for i in range(513)),
     ["run.dat:513:1: a 513th point: at most 512 points can be read",
      "1 error, 0 warnings: the run would not go ahead"], 1),
    # curvecalc reads STEM.dat only; bytes outside printable ASCII show as '?'.
    ("curvecalc", None, b"1 2 3 4\r\n5 6\r\n7 \xc2\xb5\r\n",
     ["run.dat:1:1: warning: 4 numbers on this line, not 2: values pair by order, not by line, "
      "so it holds points 1 and 2",
      'run.dat:3:3: "??" is not a number',
      "1 error, 1 warning: the run would not go ahead"], 1),
    ("curvecalc", None, b"1 2\r\n3\r\n",
     ["run.dat:2:1: the data end inside a point: this value is the x of point 2, which has no y",
      "1 error, 0 warnings: the run would not go ahead"], 1),
]


run = runner(BUILD, threads=1)


class Folder:
    def __enter__(self):
        self.path = tempfile.mkdtemp()
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def put(folder, name, data):
    if data is not None:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# bootfit takes a replicate count before its options; the check needs none.
RUN_ARGS = {"curvefit": ["run"], "bootfit": ["run", "3", "--seed", "1"], "curvecalc": ["run"]}


class InputCheck(unittest.TestCase):
    def test_reports_and_verdicts_agree_with_the_run(self):
        for program, cst, dat, lines, status in CASES:
            with self.subTest(program=program, cst=cst, dat=dat[:40] if dat else dat):
                with Folder() as folder:
                    put(folder, "run.cst", cst)
                    put(folder, "run.dat", dat)
                    before = sorted(os.listdir(folder))
                    out, code = run(program, ["run", "--check"], folder)
                    expected = b"".join(line.encode() + b"\r\n" for line in lines)
                    self.assertEqual(out, expected)
                    self.assertEqual(code, status)
                    self.assertEqual(sorted(os.listdir(folder)), before, "the check wrote a file")
                    _, run_code = run(program, RUN_ARGS[program], folder)
                    self.assertEqual(run_code == 0, status == 0, "the run disagrees")

    def test_check_stands_after_the_count_and_with_other_options(self):
        with Folder() as folder:
            put(folder, "run.cst", GOOD_CST)
            put(folder, "run.dat", GOOD_DAT)
            for program, args in [("bootfit", ["run", "5", "--check", "--plot", "p.svg"]),
                                  ("curvefit", ["run", "--csv", "c.csv", "--check"]),
                                  ("curvefit", ["run", "--check", "--start", "auto"])]:
                self.assertEqual(run(program, args, folder), (AHEAD, 0))
            self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat"])
            # Options are still refused as in a run, also in the place of R.
            for program, args, line in [
                    ("curvefit", ["run", "--check", "--start", "guess"],
                     b"option --start: bad value guess\r\n"),
                    ("bootfit", ["run", "--check=yes"], b"option --check takes no value\r\n")]:
                out, code = run(program, args, folder)
                self.assertEqual(code, 1)
                self.assertTrue(out.startswith(line), out)
            self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat"])

    def test_the_command_line_findings_agree_with_the_run(self):
        # A malformed or negative R and words the run ignores are warnings
        # (the run goes ahead with them: 0 replicates, the words unread);
        # an R above 32767 is an error, as the run refuses it.
        with Folder() as folder:
            put(folder, "run.cst", GOOD_CST)
            put(folder, "run.dat", GOOD_DAT)
            for program, args, lines, status in [
                ("bootfit", ["run", "abc", "--check"],
                 [b'command line: warning: R "abc" is not a whole number: the run would draw 0 '
                  b'replicates'], 0),
                ("bootfit", ["run", "-3", "--check", "x"],
                 [b'command line: warning: R "-3" is negative: the run would draw no replicates',
                  b'command line: warning: "x" is ignored: the run takes no more arguments'], 0),
                ("bootfit", ["run", "40000", "--check"],
                 [b'command line: R "40000": at most 32767 replicates can be drawn'], 1),
                ("bootfit", ["run", "20", "--check"], [], 0),
                ("curvefit", ["run", "stray", "--check", "more"],
                 [b'command line: warning: "stray" is ignored: the run takes no more arguments',
                  b'command line: warning: "more" is ignored: the run takes no more arguments'],
                 0),
                ("curvecalc", ["--check", "run", "two words"],
                 [b'command line: warning: "two?words" is ignored: the run takes no more '
                  b'arguments'], 0),
            ]:
                with self.subTest(program=program, args=args):
                    out, code = run(program, args, folder)
                    self.assertEqual(code, status)
                    got = out.split(b"\r\n")[:-2]
                    self.assertEqual(got, lines)
                    # The run itself ends as the check says it would.
                    plain = [a for a in args if a != "--check"]
                    self.assertEqual(run(program, plain, folder)[1] == 0, status == 0)

    def test_zero_guesses_that_come_from_the_data_are_no_finding(self):
        with Folder() as folder:
            put(folder, "run.cst", b"500 1e-8 0 0 0")
            put(folder, "run.dat", b"1 2\r\n2 3\r\n3 3.2\r\n4 3.3\r\n")
            out, code = run("curvefit", ["run", "--check", "--start", "auto"], folder)
            self.assertEqual(out, b"run.cst:1:14: warning: guess 3 is 0, so its step is 0 and the "
                             b"search never moves it; use a small non-zero guess\r\n"
                             b"0 errors, 1 warning: the run would go ahead\r\n")
            self.assertEqual(code, 0)

    def test_a_models_guesses_are_counted_against_its_parameters(self):
        # Ten parameters: more guesses than the plateau's nine slots.
        poly = "a+b*x+c*x^2+d*x^3+f*x^4+g*x^5+h*x^6+i*x^7+j*x^8+k*x^9"
        names = "a, b, c, d, f, g, h, i, j and k"
        dat = b"".join(b"%g %g\r\n" % (i / 13, 1 + i / 13 + (i / 13) ** 9) for i in range(14))
        def cst(n):
            return b"500\r\n1e-10\r\n" + b"1\r\n" * n
        for args, cst_bytes, dat_bytes, lines, status in [
            (["--model", poly], cst(10), dat, [AHEAD.decode().strip()], 0),
            (["--model", poly], cst(11), dat,
             ["run.cst:13:1: 11 starting guesses for a model of 10 parameters (%s)" % names,
              "1 error, 0 warnings: the run would not go ahead"], 1),
            (["--model", poly], cst(3), dat,
             ["run.cst: no starting guess for d: give it in STEM.cst or as --param d=VALUE",
              "1 error, 0 warnings: the run would not go ahead"], 1),
            (["--model", poly, "--param", "d=1", "--param", "f=1", "--param", "g=1", "--param",
              "h=1", "--param", "i=1", "--param", "j=1", "--param", "k=1"], cst(3), dat,
             [AHEAD.decode().strip()], 0),
            (["--model", "michaelis-menten"], cst(0), GOOD_DAT, [AHEAD.decode().strip()], 0),
            (["--model", "a*x+b"], cst(12), dat,
             ["run.cst:5:1: 12 starting guesses for a model of 2 parameters (a and b)",
              "1 error, 0 warnings: the run would not go ahead"], 1),
            (["--model", poly], cst(10), b"0 1\r\n1 3\r\n",
             ["run.dat: too few data points: 2 points for 10 parameters",
              "1 error, 0 warnings: the run would not go ahead"], 1),
            # A guess of 0 is moved by the Levenberg-Marquardt, not by the simplex.
            (["--method", "lm"], b"500 1e-8 0 -1", GOOD_DAT, [AHEAD.decode().strip()], 0),
            (["--model", "a*x+b", "--method", "simplex"], b"500 1e-8 0 1", GOOD_DAT,
             ["run.cst:1:10: warning: guess 1 is 0, so its step is 0 and the search never moves "
              "it; use a small non-zero guess",
              "0 errors, 1 warning: the run would go ahead"], 0),
        ]:
            with self.subTest(args=args[:3], cst=cst_bytes[-12:], points=len(dat_bytes)):
                with Folder() as folder:
                    put(folder, "run.cst", cst_bytes)
                    put(folder, "run.dat", dat_bytes)
                    out, code = run("curvefit", ["run", "--check"] + args, folder)
                    self.assertEqual(out, b"".join(l.encode() + b"\r\n" for l in lines))
                    self.assertEqual(code, status)
                    self.assertEqual(run("curvefit", ["run"] + args, folder)[1] == 0, status == 0)
        # A --param that names no parameter is refused as by the run.
        with Folder() as folder:
            put(folder, "run.cst", cst(2))
            put(folder, "run.dat", GOOD_DAT)
            out, code = run("curvefit", ["run", "--check", "--model", "a*x+b", "--param", "z=1"],
                            folder)
            self.assertEqual((out, code),
                             (b"--param: 'z' is not a parameter of the model (a, b)\r\n", 1))


def guesses(out):
    """The guesses under " starting guesses:" of the echo."""
    lines = out.split(b"\r\n")
    at = lines.index(b" starting guesses:")
    values = []
    for line in lines[at + 1:]:
        if not line.startswith(b"   "):
            break
        values.append(float(line.split()[1]))
    return values


def fitted(out):
    lines = out.split(b"\r\n")
    at = lines.index(b" the mean is")
    return [float(line.split()[2]) for line in lines[at + 1:at + 3]]


class StartFromData(unittest.TestCase):
    def test_puromycin_guesses_and_fit(self):
        with Folder() as folder:
            shutil.copy(EXAMPLE + ".dat", os.path.join(folder, "run.dat"))
            put(folder, "run.cst", b"5000\r\n1e-10\r\n0\r\n0\r\n")
            out, code = run("curvefit", ["run", "--start", "auto"], folder)
            self.assertEqual(code, 0)
            # p1 is the largest log10 rate (207), p2 lies between the points
            # around log10(207) - log10 2 = log10 103.5: between 0.06 ppm
            # (97, 107: mean log10 1.0086) and 0.11 ppm (123, 139).
            self.assertEqual(guesses(out), [2.316, -1.205])
            self.assertAlmostEqual(fitted(out)[0], 2.30874, places=5)
            self.assertAlmostEqual(fitted(out)[1], -1.27694, places=5)
            # The file's echo still shows the file; bootfit starts from the same guesses.
            self.assertIn(b"start coord.:\r\n   1  0.000E+0000\r\n   2  0.000E+0000\r\n", out)
            boot, code = run("bootfit", ["run", "3", "--seed", "1", "--start", "auto"], folder)
            self.assertEqual(code, 0)
            self.assertEqual(guesses(boot), [2.316, -1.205])

    def test_crossings_outside_the_x_range_take_the_nearest_end(self):
        # Points on the curve y = 3 - log10(1 + 10^(p2 - x)) with p2 below
        # the x range lie above the half level: p2 is guessed as the smallest
        # x, and a smallest x of 0 (which would keep p2 still) as a hundredth
        # of the x span.  From there the search finds the curve.
        for xs, bend, expected in [([1, 1.5, 2, 2.5, 3], -1.0, 1.0),
                                   ([0, 0.5, 1, 1.5, 2], -0.5, 0.02)]:
            with self.subTest(bend=bend), Folder() as folder:
                ys = [3 - math.log10(1 + 10 ** (bend - x)) for x in xs]
                put(folder, "run.dat", "".join("%r %r\r\n" % p for p in zip(xs, ys)).encode())
                put(folder, "run.cst", b"20000 1e-14 1 1")
                out, code = run("curvefit", ["run", "--start", "auto", "--summary"], folder)
                self.assertEqual(code, 0)
                self.assertEqual(guesses(out), [round(max(ys), 3), expected])
                sum_line = [l for l in out.split(b"\r\n") if l.startswith(b" sum of squares")][0]
                self.assertLess(float(sum_line.split()[3]), 1e-8)
                self.assertAlmostEqual(fitted(out)[1], bend, places=2)

    def test_no_mean_level_reaching_the_half_level_takes_the_largest_x(self):
        # The largest y shares its x with a low value: no mean of one x
        # reaches 1.0 - log10 2, so p2 is the largest x.
        with Folder() as folder:
            put(folder, "run.dat", b"0 0\r\n1 0.5\r\n2 1.0\r\n2 0.2\r\n")
            put(folder, "run.cst", b"100 1e-8 5 5")
            out, code = run("curvefit", ["run", "--start", "auto"], folder)
            self.assertEqual(code, 0)
            self.assertEqual(guesses(out), [1.0, 2.0])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
