#!/usr/bin/env python3
"""End-to-end checks of the options that need more than one run to show:
refusals, reproducible seeds, options that leave the default bytes alone,
--quiet, the --summary figures against the --csv table, and files written
whole or not at all.

Usage: options_test.py BUILD_DIR SOURCE_DIR
"""
import math
import re
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

from order_statistics import percentile
from program_runs import CLOCK, runner

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
EXAMPLE = os.path.join(SOURCE, "examples", "puromycin")
CLOCK_SEED = 504958253  # the seed of the fixed clock

USAGE = {
    "bootfit": "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] [--plot FILE.svg]",
    "curvefit": "usage: curvefit STEM [--csv FILE] [--summary] [--plot FILE.svg]",
    "curvecalc": "usage: curvecalc STEM [--plot FILE.svg]",
}


run = runner(BUILD)


class Folder:
    """A fresh folder holding the example problem as run.cst and run.dat."""

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        shutil.copy(EXAMPLE + ".cst", os.path.join(self.path, "run.cst"))
        shutil.copy(EXAMPLE + ".dat", os.path.join(self.path, "run.dat"))
        os.mkdir(os.path.join(self.path, "sub"))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


class Refusals(unittest.TestCase):
    # program, arguments, the line that names the option.  Each runs in a
    # folder with the input files, so that a refusal shows that nothing else
    # ran: no echo, no boot.res.
    CASES = [
        ("bootfit", ["run", "5", "--sed", "1"], "unknown option --sed"),
        ("bootfit", ["run", "5", "--seed"], "option --seed needs a value"),
        ("bootfit", ["run", "5", "--seed", "--summary"], "option --seed needs a value"),
        ("bootfit", ["run", "5", "--seed="], "option --seed needs a value"),
        ("bootfit", ["run", "5", "--seed", "-1"], "option --seed: bad value -1"),
        ("bootfit", ["run", "5", "--seed", "4294967296"], "option --seed: bad value 4294967296"),
        ("bootfit", ["run", "5", "--seed", "$100000000"], "option --seed: bad value $100000000"),
        ("bootfit", ["run", "5", "--seed", "12x"], "option --seed: bad value 12x"),
        ("bootfit", ["run", "5", "--seed", "$"], "option --seed: bad value $"),
        ("bootfit", ["run", "5", "--quiet=yes"], "option --quiet takes no value"),
        ("bootfit", ["run", "5", "--summary", "--summary"], "option --summary given twice"),
        ("bootfit", ["run", "5", "--csv", "boot.res"], "option --csv must not name boot.res"),
        ("bootfit", ["run", "5", "--plot", "./run.cst"], "option --plot must not name run.cst"),
        ("bootfit", ["run", "5", "--csv", "sub//../run.dat"], "option --csv must not name run.dat"),
        ("bootfit", ["run", "5", "--csv", "a.csv", "--plot", "./a.csv"],
         "options --csv and --plot name the same file"),
        # R comes right after STEM: an option word in its place is refused,
        # never read as a malformed count (that would empty boot.res).
        ("bootfit", ["run", "--seed", "1", "200", "--quiet"],
         "option --seed in the place of R: the options come before STEM or after R"),
        ("bootfit", ["run", "--quiet"],
         "option --quiet in the place of R: the options come before STEM or after R"),
        ("bootfit", ["--quiet", "run", "--csv=a.csv", "5"],
         "option --csv in the place of R: the options come before STEM or after R"),
        # Options before the stem are read, and refused, as after it; a file
        # option is held to the stem's files once the stem is known.
        ("curvefit", ["--bogus", "run"], "unknown option --bogus"),
        ("curvefit", ["--csv", "run.cst", "run"], "option --csv must not name run.cst"),
        ("bootfit", ["--plot", "boot.res", "run", "5"], "option --plot must not name boot.res"),
        ("curvecalc", ["--csv", "./run.dat", "--", "run"], "option --csv must not name run.dat"),
        ("curvefit", ["--summary", "--summary", "run"], "option --summary given twice"),
        ("curvefit", ["run", "--seed", "1"], "unknown option --seed"),
        ("curvefit", ["run", "--quiet"], "unknown option --quiet"),
        ("curvefit", ["run", "--csv"], "option --csv needs a value"),
        ("curvefit", ["run", "--plot", "run.dat"], "option --plot must not name run.dat"),
        ("curvecalc", ["run", "--seed", "1"], "unknown option --seed"),
        ("curvecalc", ["run", "--csv", "run.dat"], "option --csv must not name run.dat"),
        ("curvecalc", ["run", "--csv", "a", "--plot", "./a"],
         "options --csv and --plot name the same file"),
        # The picture's texts: values as any other, also without --plot.
        ("curvefit", ["run", "--title"], "option --title needs a value"),
        ("curvefit", ["run", "--xlabel", "--plot", "p.svg"], "option --xlabel needs a value"),
        ("bootfit", ["run", "5", "--ylabel", "a", "--ylabel", "b"], "option --ylabel given twice"),
        ("curvecalc", ["run", "--title="], "option --title needs a value"),
        ("curvecalc", ["run", "--plot=run.dat"], "option --plot must not name run.dat"),
        # The file of every option is made (as its temporary file) right after
        # the options are read, so a name that cannot be made is refused too.
        ("curvefit", ["run", "--csv", "missing/t.csv"],
         "option --csv: missing/t.csv cannot be created: its folder does not exist"),
        ("bootfit", ["run", "5", "--csv", "a.csv", "--plot", "run.cst/p.svg"],
         "option --plot: run.cst/p.svg cannot be created: its folder does not exist"),
        ("curvecalc", ["run", "--plot", "n" * 256],
         "option --plot: %s cannot be created: the name is too long" % ("n" * 256)),
        ("bootfit", ["run", "5", "--csv", "sub/" + "d" * 300 + "/t.csv"],
         "option --csv: sub/%s/t.csv cannot be created: the name is too long" % ("d" * 300)),
        # Bytes outside printable ASCII show escaped: a refusal stays one line.
        ("curvefit", ["run", "--x\ny"], "unknown option --x\\ny"),
        ("bootfit", ["run", "5", "--seed=1\r"], "option --seed: bad value 1\\r"),
        ("bootfit", ["run", "5", "--seed", "\u00e91\t\x7f"],
         "option --seed: bad value \\xC3\\xA91\\x09\\x7F"),
    ]

    def test_refused_before_anything_runs(self):
        for program, args, line in self.CASES:
            with self.subTest(program=program, args=args), Folder() as folder:
                out, status = run(program, args, folder)
                expected = (line + "\r\n" + USAGE[program] + "\r\n").encode()
                self.assertEqual(out, expected)
                self.assertEqual(status, 1)
                self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat", "sub"])


def help_usage_options(help_text):
    """The options the help's usage line names, as "--name VALUE" texts."""
    usage = []
    for line in help_text.decode().split("\r\n"):
        if usage and not line.startswith(" "):
            break
        usage.append(line)
    return re.findall(r"\[([^]]+)\]", " ".join(usage))


class HelpAndVersion(unittest.TestCase):
    def test_anywhere_before_the_end_of_the_options_and_nothing_read(self):
        for program in USAGE:
            with self.subTest(program=program), Folder() as folder:
                help_text, status = run(program, ["--help", "ignored", "--x"], folder)
                self.assertEqual(status, 0)
                self.assertTrue(help_text.startswith(("usage: %s STEM" % program).encode()))
                for word in (b"options", b"files:", b"environment:", b"exit status:"):
                    self.assertIn(word, help_text)
                # The help's usage line names every option of the help's
                # rows, the refusals' ones among them.
                named = help_usage_options(help_text)
                for option in re.findall(r"\[([^]]+)\]", USAGE[program]):
                    self.assertIn(option, named)
                for option in named:
                    self.assertIn(("\r\n  " + option + " ").encode(), help_text)
                positional = ["run", "5"] if program == "bootfit" else ["run"]
                for args in (["-h"], positional + ["--help"], positional + ["--summary", "-h"],
                             ["--title", "t", "--help", "run"], ["run", "--x", "--help"]):
                    self.assertEqual(run(program, args, folder), (help_text, 0), args)
                version, status = run(program, ["--version"], folder)
                self.assertEqual(status, 0)
                self.assertRegex(version.decode(), r"^%s \d+\.\d+\.\d+\r\n$" % program)
                self.assertEqual(run(program, positional + ["--version"], folder),
                                 (version, 0))
                self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat", "sub"])

    def test_no_help_as_a_value_or_after_the_end_of_the_options(self):
        with Folder() as folder:
            # -h as the title's value: an ordinary run with that title.
            out, status = run("curvefit", ["run", "--title", "-h"], folder)
            self.assertEqual(status, 0)
            self.assertIn(b" the standard deviation is", out)
            # After "--" the word is the stem.
            self.assertEqual(run("curvefit", ["--", "--help"], folder),
                             (b"file --help.cst cannot be opened\r\n", 1))


class PositionalArguments(unittest.TestCase):
    def test_options_before_the_stem_and_after_the_end_mark(self):
        with Folder() as folder:
            for program, before, after in [
                ("curvefit", ["--summary", "run"], ["run", "--summary"]),
                ("curvefit", ["--level", "0.9", "--summary", "run"], ["run", "--summary", "--level=0.9"]),
                ("bootfit", ["--seed", "3", "--quiet", "run", "20"], ["run", "20", "--seed", "3", "--quiet"]),
                ("bootfit", ["--quiet", "--", "run", "20"], ["run", "20", "--quiet"]),
                ("curvecalc", ["--check", "run"], ["run", "--check"]),
            ]:
                with self.subTest(program=program, args=before):
                    expected = run(program, after, folder)
                    self.assertEqual(expected[1], 0)
                    self.assertEqual(run(program, before, folder), expected)

    def test_a_stem_that_begins_with_two_dashes(self):
        with Folder() as folder:
            for suffix in (".cst", ".dat"):
                shutil.copy(os.path.join(folder, "run" + suffix),
                            os.path.join(folder, "--odd" + suffix))
            out, status = run("curvefit", ["--", "--odd", "--summary"], folder)
            self.assertEqual(status, 0)
            self.assertIn(b"\r\n reading files --odd.cst and --odd.dat\r\n", out)
            # After "--" a word with dashes is ignored like any later word.
            self.assertNotIn(b"sum of squares", out)

    def test_an_option_in_the_place_of_r_leaves_boot_res_alone(self):
        with Folder() as folder:
            with open(os.path.join(folder, "boot.res"), "wb") as f:
                f.write(b"an earlier run\r\n")
            out, status = run("bootfit", ["run", "--seed", "1", "200", "--quiet"], folder)
            self.assertEqual(status, 1)
            self.assertEqual(read(folder, "boot.res"), b"an earlier run\r\n")


class DefaultBytes(unittest.TestCase):
    def test_seed_of_the_clock_gives_the_plain_run(self):
        with Folder() as folder:
            plain = run("bootfit", ["run", "20"], folder)
            plainBoot = read(folder, "boot.res")
            seeded = run("bootfit", ["run", "20", "--seed", str(CLOCK_SEED)], folder,
                         clock="01:02:03.04")
            self.assertEqual(seeded, plain)
            self.assertEqual(read(folder, "boot.res"), plainBoot)

    def test_same_seed_same_boot_res_whatever_the_clock_and_threads(self):
        results = []
        for clock, threads, seed in [("01:00:00.00", 1, "$1F"), ("23:59:59.99", None, "31")]:
            with Folder() as folder:
                out, status = run("bootfit", ["run", "30", "--seed", seed], folder, clock=clock,
                                  threads=threads)
                self.assertEqual(status, 0)
                results.append(read(folder, "boot.res"))
        self.assertEqual(results[0], results[1])
        self.assertEqual(results[0].count(b"\r\n"), 30)

    def test_file_options_leave_the_console_and_boot_res_alone(self):
        for program, args in [("bootfit", ["run", "12"]), ("curvefit", ["run"]),
                              ("curvecalc", ["run"])]:
            with self.subTest(program=program), Folder() as folder:
                plain = run(program, args, folder)
                plainBoot = read(folder, "boot.res") if program == "bootfit" else None
                extra = ["--plot", "p.svg", "--csv", "t.csv", "--title", "T", "--xlabel=x (ppm)",
                         "--ylabel", "\u00b5g"]
                self.assertEqual(run(program, args + extra, folder), plain)
                if plainBoot is not None:
                    self.assertEqual(read(folder, "boot.res"), plainBoot)
                self.assertTrue(os.path.exists(os.path.join(folder, "p.svg")))

    def test_quiet_leaves_out_only_the_replicate_blocks(self):
        with Folder() as folder:
            plain, _ = run("bootfit", ["run", "7"], folder)
            quiet, status = run("bootfit", ["run", "7", "--quiet"], folder)
            self.assertEqual(status, 0)
            lines = plain.split(b"\r\n")
            kept, skipping = [], False
            for line in lines:
                if line.startswith(b"bootstrapped set #"):
                    skipping = True
                elif skipping and line.startswith(b"it took "):
                    skipping = False
                    continue
                if not skipping:
                    kept.append(line)
            self.assertEqual(quiet, b"\r\n".join(kept))
            self.assertIn(b" best fit:", quiet)
            self.assertNotIn(b"bootstrapped set", quiet)


def scientific6(x):
    """The scientific field of width 14 for values well inside double range."""
    text = "%.5E" % x
    mantissa, exponent = text.split("E")
    sign = "-" if mantissa.startswith("-") else " "
    e = int(exponent)
    return "%s%sE%s%04d" % (sign, mantissa.lstrip("-"), "+" if e >= 0 else "-", abs(e))


class SummaryAgainstTable(unittest.TestCase):
    def test_summary_figures_follow_from_the_table(self):
        with Folder() as folder:
            out, status = run("bootfit", ["run", "150", "--seed", "9", "--summary", "--quiet",
                                          "--csv", "fits.csv"], folder)
            self.assertEqual(status, 0)
            rows = [line.split(",") for line in read(folder, "fits.csv").decode().split("\r\n")
                    if line]
            self.assertEqual(rows[0], ["replicate", "p1", "p2", "simplex_objective",
                                       "iterations", "fitted"])
            fitted = [list(map(float, r[1:4])) for r in rows[2:] if r[5] == "1"]
            lines = out.decode("latin-1").split("\r\n")
            start = lines.index("seed: 9")
            self.assertEqual(lines[start + 1], "statistics of %d fitted replicates:" % len(fitted))
            for slot in range(3):
                values = [f[slot] for f in fitted]
                mean = sum(values) / len(values)
                sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1))
                expected = "par%3d %s %s %s %s %s" % (
                    slot + 1, scientific6(float(rows[1][slot + 1])), scientific6(mean),
                    scientific6(sd), scientific6(percentile(values, 0.025)),
                    scientific6(percentile(values, 0.975)))
                self.assertEqual(lines[start + 3 + slot], expected)
            a = [f[0] for f in fitted]
            b = [f[1] for f in fitted]
            ma, mb = sum(a) / len(a), sum(b) / len(b)
            r = sum((x - ma) * (y - mb) for x, y in zip(a, b)) / math.sqrt(
                sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))
            self.assertEqual(lines[start + 8], "par  1  1.000000%10.6f" % r)

    def test_huge_objective_values_give_their_spread(self):
        # Objective values near 1e4000: their squared deviations leave the
        # range, the deviation itself does not.
        with Folder() as folder:
            with open(os.path.join(folder, "run.dat"), "w") as f:
                f.write("1 1e2000\n2 1e2000\n3 1e2000\n")
            with open(os.path.join(folder, "run.cst"), "w") as f:
                f.write("5000\n1e-10\n2\n-1\n")
            args = ["run", "40", "--seed", "3", "--quiet"]
            plain, status = run("bootfit", args, folder)
            self.assertEqual(status, 0)
            out, status = run("bootfit", args + ["--summary"], folder)
            self.assertEqual(status, 0)
            self.assertTrue(out.startswith(plain))
            lines = out[len(plain):].decode("latin-1").split("\r\n")
            objective = lines[5].split()
            self.assertEqual(objective[:2], ["par", "3"])
            self.assertRegex(objective[4], r"^[1-9]\.\d{5}E\+39\d\d$")
            self.assertEqual(lines[6], "correlation of the parameters:")

    def test_exact_digits_give_back_the_fit(self):
        # Replicate 0 of the table is the full-data fit; its 21 digits must
        # name the same extended value that the console shows rounded.
        with Folder() as folder:
            run("bootfit", ["run", "0", "--csv", "fits.csv"], folder)
            row = read(folder, "fits.csv").decode().split("\r\n")[1].split(",")
            self.assertEqual(row[0], "0")
            for field in row[1:4]:
                mantissa = field.split("e")[0].lstrip("-")
                self.assertEqual(len(mantissa.replace(".", "")), 21)


def make_full_device(path):
    """A character device that refuses every write as a full disk does."""
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))


def run_to(program, args, cwd, stdout):
    """A run whose standard output is `stdout` (an open file, or None for a
    closed one); gives the exit status."""
    env = dict(os.environ, FIT_CLOCK=CLOCK)
    done = subprocess.run([os.path.join(BUILD, "bin", program)] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          preexec_fn=(lambda: os.close(1)) if stdout is None else None)
    assert done.stderr == b"", done.stderr
    return done.returncode


class NotRegularFiles(unittest.TestCase):
    """A name that exists as anything but a regular file is never replaced:
    the option is refused before anything runs and the thing stays as it was."""

    def make(self, folder, kind):
        path = os.path.join(folder, "x")
        if kind == "folder":
            os.mkdir(path)
        elif kind == "link to a file":
            with open(os.path.join(folder, "target"), "w") as f:
                f.write("kept\n")
            os.symlink("target", path)
        elif kind == "dangling link":
            os.symlink("nowhere", path)
        elif kind == "link to a folder":
            os.symlink("sub", path)
        elif kind == "fifo":
            os.mkfifo(path)
        elif kind == "socket":
            self.sockets.append(socket.socket(socket.AF_UNIX))
            self.sockets[-1].bind(path)
        elif kind == "device":
            make_full_device(path)
        return path

    def test_refused_and_left_alone(self):
        kinds = ["folder", "link to a file", "dangling link", "link to a folder", "fifo", "socket"]
        if os.geteuid() == 0:
            kinds.append("device")
        self.sockets = []
        for program, option in [("bootfit", "--csv"), ("bootfit", "--plot"),
                                ("curvefit", "--csv"), ("curvecalc", "--plot"),
                                ("curvecalc", "--csv")]:
            for kind in kinds:
                for value in ["x", "./x", "sub/../x"]:
                    with self.subTest(program=program, option=option, kind=kind, value=value), \
                            Folder() as folder:
                        path = self.make(folder, kind)
                        before = os.lstat(path)
                        args = ["run", "3"] if program == "bootfit" else ["run"]
                        word = option + "=" + value if value == "./x" else None
                        out, status = run(program, args + ([word] if word else [option, value]),
                                          folder)
                        line = "option %s: %s is not a regular file" % (option, value)
                        self.assertEqual(out, (line + "\r\n" + USAGE[program] + "\r\n").encode())
                        self.assertEqual(status, 1)
                        after = os.lstat(path)
                        self.assertEqual((after.st_mode, after.st_ino, after.st_rdev),
                                         (before.st_mode, before.st_ino, before.st_rdev))
                        self.assertNotIn("boot.res", os.listdir(folder))
                        if kind == "link to a file":
                            self.assertEqual(read(folder, "target"), b"kept\n")
        for s in self.sockets:
            s.close()


class WholeOrNothing(unittest.TestCase):
    def test_a_name_that_changes_during_the_run_is_put_back_and_refused(self):
        # bootfit's report is larger than a pipe holds, so while the test
        # reads nothing the run cannot reach its files: the thing made at the
        # name meanwhile is there when the file is placed.
        makers = {
            "fifo": lambda path: os.mkfifo(path),
            "folder": lambda path: os.mkdir(path),
            "link": lambda path: os.symlink("run.dat", path),
        }
        for kind, make in makers.items():
            with self.subTest(kind=kind), Folder() as folder:
                args = ["run", "2000", "--seed", "1", "--csv", "t.csv"]
                env = dict(os.environ, FIT_CLOCK=CLOCK)
                child = subprocess.Popen([os.path.join(BUILD, "bin", "bootfit")] + args,
                                         cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # The options are read (the file reserved) once its temporary
                # file is there; the thing is made after that.
                while child.poll() is None and not any(
                        n.startswith(".fit-") for n in os.listdir(folder)):
                    os.sched_yield()
                path = os.path.join(folder, "t.csv")
                make(path)
                before = os.lstat(path)
                out, err = child.communicate()
                self.assertEqual(err, b"")
                self.assertEqual(child.returncode, 5)
                self.assertGreater(len(out), 1 << 17)
                self.assertRegex(out[-40:].decode(),
                                 r"\r\nRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n$")
                after = os.lstat(path)
                self.assertEqual((after.st_mode, after.st_ino), (before.st_mode, before.st_ino))
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["boot.res", "run.cst", "run.dat", "sub", "t.csv"])

    def test_a_failed_console_leaves_the_earlier_file(self):
        # The report is lost (a full device, a closed output): the run fails
        # with 101 and makes no file, so an earlier one stays as it was.
        outputs = ["closed"] + (["full device"] if os.geteuid() == 0 else [])
        for program, args in [("curvefit", ["run", "--csv", "t.csv", "--plot", "p.svg"]),
                              ("bootfit", ["run", "3", "--csv", "t.csv", "--plot", "p.svg"]),
                              ("curvecalc", ["run", "--plot", "p.svg"])]:
            for output in outputs:
                with self.subTest(program=program, output=output), Folder() as folder:
                    for name in ("t.csv", "p.svg"):
                        with open(os.path.join(folder, name), "w") as f:
                            f.write("old\n")
                    if output == "closed":
                        status = run_to(program, args, folder, None)
                    else:
                        device = os.path.join(folder, "full")
                        make_full_device(device)
                        with open(device, "wb") as full:
                            status = run_to(program, args, folder, full)
                        os.unlink(device)
                    self.assertEqual(status, 101)
                    for name in ("t.csv", "p.svg"):
                        self.assertEqual(read(folder, name), b"old\n")
                    left = set(os.listdir(folder)) - {"boot.res"}
                    self.assertEqual(left, {"run.cst", "run.dat", "sub", "t.csv", "p.svg"})

    def test_a_replaced_file_keeps_its_permissions(self):
        for mode in (0o600, 0o751, 0o444):
            with self.subTest(mode=oct(mode)), Folder() as folder:
                path = os.path.join(folder, "t.csv")
                with open(path, "w") as f:
                    f.write("old\n")
                os.chmod(path, mode)
                out, status = run("curvefit", ["run", "--csv", "t.csv"], folder)
                self.assertEqual(status, 0)
                self.assertTrue(read(folder, "t.csv").startswith(b"point,"))
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)

    def test_longest_legal_name(self):
        name = "n" * 251 + ".csv"
        with Folder() as folder:
            out, status = run("curvefit", ["run", "--csv", name], folder)
            self.assertEqual(status, 0)
            self.assertTrue(read(folder, name).startswith(b"point,"))
            self.assertEqual(sorted(os.listdir(folder)), sorted([name, "run.cst", "run.dat", "sub"]))

    def test_an_earlier_file_is_replaced_whole(self):
        with Folder() as folder:
            with open(os.path.join(folder, "t.csv"), "w") as f:
                f.write("old\n" * 10000)
            run("curvefit", ["run", "--csv", "t.csv"], folder)
            table = read(folder, "t.csv")
            self.assertTrue(table.startswith(b"point,x,y,model,residual\r\n"))
            self.assertEqual(table.count(b"\r\n"), 13)
            self.assertEqual(sorted(os.listdir(folder)), ["run.cst", "run.dat", "sub", "t.csv"])


# One parameter whose fit makes the picture's axis overflow: the fit and the
# table are fine, the picture cannot be drawn.
STEEP_CST = b"1\n0.5\n2.308\n"
STEEP_DAT = (b"-2.13050811 -2.81799025\n-3.23109725 -3.91010672\n"
             b"-1.77303493 -2.41722396\n1.42152045 -0.95779373\n")


def file_size_limit(size):
    """A preexec_fn: files of the run may grow to `size` bytes (the standard
    output, a pipe, is not held to it)."""
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


class AllOrNothing(unittest.TestCase):
    """A run that ends with any status but 0 replaces none of its option
    files: every stage that can fail, once the files are reserved."""

    FILES = ("o.csv", "o.svg", "o.json")
    ALL = ["--csv", "o.csv", "--plot", "o.svg", "--json", "o.json"]
    # what, program, arguments, how the run is started, its status, its last line
    CASES = [
        ("the picture cannot be drawn", "bootfit",
         ["steep", "10", "--seed", "1", "--quiet", "--summary", "--level", "0.95"] + ALL, None, 1,
         b"the picture of --plot cannot be drawn (run-time error 205): no option file is written"),
        ("the picture cannot be drawn", "bootfit",
         ["steep", "10", "--seed", "1", "--quiet", "--json", "o.json", "--csv", "o.csv",
          "--plot", "o.svg"], None, 1, None),
        ("a fault in the report", "curvefit", ["steep"] + ALL, None, 205, None),
        ("the console is closed", "curvefit", ["run", "--summary"] + ALL, "closed", 101, None),
        ("the console is closed", "bootfit", ["run", "5", "--seed", "1"] + ALL, "closed", 101, None),
        ("a file cannot be written whole", "curvefit", ["run"] + ALL, 4096, 101, None),
        ("an invalid number", "curvefit", ["bad"] + ALL, None, 106, None),
        ("a problem that cannot be fitted", "curvefit", ["one"] + ALL, None, 1, None),
        ("too many replicates", "bootfit", ["run", "40000"] + ALL, None, 1, None),
    ]

    def test_each_failing_stage_leaves_every_option_file_unchanged(self):
        for what, program, args, start, status, last in self.CASES:
            with self.subTest(what=what, program=program, args=args), Folder() as folder:
                for name, data in [("steep.cst", STEEP_CST), ("steep.dat", STEEP_DAT),
                                   ("bad.cst", read(folder, "run.cst")),
                                   ("bad.dat", b"1 2\n3 x\n"),
                                   ("one.cst", read(folder, "run.cst")), ("one.dat", b"1 2\n")]:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                for name in self.FILES:
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(b"old " + name.encode() + b"\n")
                before = sorted(os.listdir(folder))
                if start == "closed":
                    got = run_to(program, args, folder, None)
                else:
                    env = dict(os.environ, FIT_CLOCK=CLOCK)
                    done = subprocess.run(
                        [os.path.join(BUILD, "bin", program)] + args, cwd=folder, env=env,
                        stdin=subprocess.DEVNULL, capture_output=True,
                        preexec_fn=file_size_limit(start) if start else None)
                    self.assertEqual(done.stderr, b"")
                    got = done.returncode
                    if last is not None:
                        self.assertTrue(done.stdout.endswith(last + b"\r\n"), done.stdout[-200:])
                self.assertEqual(got, status)
                for name in self.FILES:
                    self.assertEqual(read(folder, name), b"old " + name.encode() + b"\n", name)
                # No temporary file is left behind.
                self.assertEqual(sorted(set(os.listdir(folder)) - {"boot.res"}),
                                 sorted(set(before) - {"boot.res"}))

    def test_a_finished_run_places_every_file(self):
        with Folder() as folder:
            for name in self.FILES:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"old\n")
            out, status = run("curvefit", ["run", "--summary"] + self.ALL, folder)
            self.assertEqual(status, 0)
            self.assertTrue(read(folder, "o.csv").startswith(b"point,"))
            self.assertTrue(read(folder, "o.svg").startswith(b"<?xml") or
                            read(folder, "o.svg").startswith(b"<svg"))
            self.assertTrue(read(folder, "o.json").startswith(b"{"))


class Hijack(unittest.TestCase):
    """Names beside the option's file that a run could once be made to follow."""

    def test_entries_at_the_old_temporary_names_are_never_followed_or_removed(self):
        # The names the temporary files once had (.fit-PID-1.tmp, -2.tmp):
        # a link to an input file, a FIFO, and the user's own file names.
        for program, args in [("curvefit", ["run"]), ("bootfit", ["run", "3"]),
                              ("curvecalc", ["run"])]:
            with self.subTest(program=program), Folder() as folder:
                plain, _ = run(program, args, folder)
                plainBoot = read(folder, "boot.res") if program == "bootfit" else None
                dat = read(folder, "run.dat")
                options = ["--plot", ".fit-$$-3.tmp"]
                if program != "curvecalc":
                    options = ["--csv", ".fit-$$-4.tmp"] + options
                script = ("ln -s run.dat .fit-$$-1.tmp && mkfifo .fit-$$-2.tmp && "
                          "exec \"$0\" \"$@\" " + " ".join(options))
                env = dict(os.environ, FIT_CLOCK=CLOCK)
                done = subprocess.run(["sh", "-c", script, os.path.join(BUILD, "bin", program)]
                                      + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True)
                self.assertEqual((done.stdout, done.returncode), (plain, 0))
                self.assertEqual(read(folder, "run.dat"), dat)
                if plainBoot is not None:
                    self.assertEqual(read(folder, "boot.res"), plainBoot)
                names = sorted(os.listdir(folder))
                made = [n for n in names if n.startswith(".fit-")]
                self.assertEqual(len(made), 2 + len(options) // 2, names)
                for name in made:
                    mode = os.lstat(os.path.join(folder, name)).st_mode
                    if name.endswith("-1.tmp"):
                        self.assertTrue(stat.S_ISLNK(mode))
                    elif name.endswith("-2.tmp"):
                        self.assertTrue(stat.S_ISFIFO(mode))
                    else:
                        self.assertTrue(stat.S_ISREG(mode))
                        self.assertTrue(read(folder, name).startswith((b"point,", b"replicate,",
                                                                       b"<?xml")), name)


def meeting_permission_bits(command):
    """A command that must meet the permission bits: as root it runs without
    the capabilities that pass them by (it stays the owner of the test's
    folders, so a build folder that only root may enter still serves)."""
    if os.geteuid() == 0:
        return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"] + command
    return command


class ReadOnlyFolders(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        os.chmod(self.folder, 0o755)
        self.ro = os.path.join(self.folder, "ro")
        os.mkdir(self.ro)
        for name in ("run.cst", "run.dat"):
            shutil.copy(EXAMPLE + name[3:], os.path.join(self.ro, name))
            os.chmod(os.path.join(self.ro, name), 0o644)
        os.chmod(self.ro, 0o555)

    def tearDown(self):
        os.chmod(self.ro, 0o755)
        shutil.rmtree(self.folder)

    def run_in(self, cwd, program, args):
        env = dict(os.environ, FIT_CLOCK=CLOCK)
        done = subprocess.run(meeting_permission_bits([os.path.join(BUILD, "bin", program)] + args),
                              cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(done.stderr, b"")
        return done.stdout, done.returncode

    def test_an_option_file_in_a_read_only_folder_is_refused_before_the_run(self):
        out, status = self.run_in(self.folder, "curvefit", ["ro/run", "--csv", "ro/t.csv"])
        line = "option --csv: ro/t.csv cannot be created: its folder is not writable"
        self.assertEqual(out, (line + "\r\n" + USAGE["curvefit"] + "\r\n").encode())
        self.assertEqual(status, 1)

    def test_boot_res_that_cannot_be_created_is_access_denied(self):
        # Refused by the folder: 5 (not "not found"), whether or not an old
        # boot.res is there.
        for old in (False, True):
            with self.subTest(old=old):
                if old:
                    os.chmod(self.ro, 0o755)
                    with open(os.path.join(self.ro, "boot.res"), "w") as f:
                        f.write("old\r\n")
                    os.chmod(os.path.join(self.ro, "boot.res"), 0o444)
                    os.chmod(self.ro, 0o555)
                out, status = self.run_in(self.ro, "bootfit", ["run", "3"])
                self.assertEqual(status, 5)
                self.assertRegex(out.decode(), r"\r\nRuntime error 005 at 0005:[0-9A-F]{4}\.\r\n$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
