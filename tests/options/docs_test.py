#!/usr/bin/env python3
"""The facts that are written once show the same everywhere: the exit
statuses of docs/exit_status.tsv in the help text of every program, in every
manual page and in the README's table; the version of project() in every
program's --version and every manual page.  And the README's quick start
works as written: its awk and Python conversions of examples/puromycin.csv
give examples/puromycin.dat, and its .cst and fit give the lines it quotes;
its picture is what the command it names draws.

Usage: docs_test.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
PROGRAMS = ["curvefit", "bootfit", "curvecalc"]


def source_rows():
    with open(os.path.join(SOURCE, "docs", "exit_status.tsv"), encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)


def output(program, *args):
    done = subprocess.run([os.path.join(BUILD, "bin", program), *args],
                          capture_output=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0 and done.stderr == b""
    return done.stdout.decode("ascii")


def help_rows(text):
    """The rows after "exit status:": a row starts in column 3, its meaning in
    column 19, and a wrapped meaning goes on there."""
    lines = text.split("\r\n")
    rows = []
    for line in lines[lines.index("exit status:") + 1:]:
        if not line:
            continue
        if line.startswith(" " * 18):
            status, meaning = rows.pop()
            rows.append((status, meaning + " " + line.strip()))
        else:
            rows.append((line[:18].strip(), line[18:]))
    return rows


def man_rows(path):
    with open(path, encoding="utf-8") as f:
        page = f.read()
    section = page.split(".SH EXIT STATUS\n")[1].split("\n.PP\n")[0].split("\n.SH")[0]
    rows = []
    for entry in section.split(".TP\n")[1:]:
        tag, meaning = entry.strip("\n").split("\n", 1)
        unescape = lambda s: s.replace("\\-", "-").replace("\\e", "\\")
        rows.append((unescape(tag[len(".B "):]), unescape(meaning.replace("\n", " "))))
    return rows


def readme_rows():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    at = lines.index("| status | meaning |")
    rows = []
    for line in lines[at + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip().replace("`", "") for c in line.strip("|").split(" | ")]
        rows.append(tuple(cells))
    return rows


class WrittenOnce(unittest.TestCase):
    def test_exit_statuses_agree(self):
        rows = source_rows()
        self.assertGreater(len(rows), 5)
        self.assertEqual(readme_rows(), rows, "README.md")
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(help_rows(output(program, "--help")), rows, "--help")
                self.assertEqual(man_rows(os.path.join(BUILD, "man", program + ".1")), rows)

    def test_help_lines_fit_in_79_columns(self):
        for program in PROGRAMS:
            for line in output(program, "--help").split("\r\n"):
                self.assertLessEqual(len(line), 79, line)

    def test_manual_pages_list_the_options_of_the_help(self):
        # The help's rows are built from each program's option table; every
        # manual page lists the same options, in the same order, with the
        # same value words, and names each in its synopsis.
        for program in PROGRAMS:
            with self.subTest(program=program):
                with open(os.path.join(BUILD, "man", program + ".1"), encoding="utf-8") as f:
                    page = f.read()
                self.assertEqual(man_options(page), help_options(output(program, "--help")))
                synopsis = roff_text(page.split(".SH SYNOPSIS\n")[1].split("\n.SH ")[0])
                for option in help_options(output(program, "--help"))[:-1]:  # all but "--"
                    self.assertIn(option.split(",")[0].split(" ")[0], synopsis.split(), option)

    def test_versions_agree(self):
        version = project_version()
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(output(program, "--version"), "%s %s\r\n" % (program, version))
                with open(os.path.join(BUILD, "man", program + ".1"), encoding="utf-8") as f:
                    self.assertIn('"curvefit suite %s"' % version, f.readline())


def help_options(text):
    """The option rows of a help text: "--csv FILE", "--summary", "--help, -h"."""
    rows = []
    listing = False
    for line in text.split("\r\n"):
        if line.startswith("options"):
            listing = True
        elif not line.startswith(" "):
            listing = False
        elif listing and line.startswith("  -"):
            rows.append(re.split(r"  +", line.strip())[0])
    return rows


def roff_text(roff):
    """The words of roff lines, without their macros, quotes and escapes."""
    words = []
    for line in roff.split("\n"):
        line = re.sub(r"^\.(B|I|BI|IB|BR|RB|IR|RI)\b ?", "", line)
        if line.startswith("."):
            continue
        words.append(line.replace('"', "").replace("\\-", "-").replace("\\~", " "))
    return " ".join(words)


def man_options(page):
    """The tags of the OPTIONS section's paragraphs, in the help's spelling."""
    section = page.split(".SH OPTIONS\n")[1].split("\n.SH ")[0].split("\n")
    tags = []
    for k, line in enumerate(section):
        if line == ".TP":
            tag = roff_text(section[k + 1])
            tags.append(re.sub(r" +", " ", tag.replace(" , ", ", ")).strip())
    return tags


def readme_blocks():
    """The fenced code blocks of the README: (language, text)."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    return re.findall(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)


class QuickStart(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        shutil.copy(os.path.join(SOURCE, "examples", "puromycin.csv"), self.folder)
        with open(os.path.join(SOURCE, "examples", "puromycin.dat"), "rb") as f:
            self.expected = f.read()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def converted(self, command):
        subprocess.run(command, cwd=self.folder, check=True)
        with open(os.path.join(self.folder, "treated.dat"), "rb") as f:
            return f.read()

    def test_conversions_give_the_example_data(self):
        blocks = readme_blocks()
        awk = [text for _, text in blocks if text.startswith("awk -F,")]
        python = [text for lang, text in blocks if lang == "python" and "treated.dat" in text]
        self.assertEqual((len(awk), len(python)), (1, 1))
        self.assertEqual(self.converted(["bash", "-c", awk[0]]), self.expected)
        self.assertEqual(self.converted([sys.executable, "-c", python[0]]), self.expected)

    def test_the_fit_gives_the_quoted_lines(self):
        blocks = [text for _, text in readme_blocks()]
        cst = [text for text in blocks if re.fullmatch(r"5000\n1e-10\n2\n-1\n", text)]
        report = [text for text in blocks if text.startswith(" the mean is")]
        self.assertEqual((len(cst), len(report)), (1, 1))
        with open(os.path.join(self.folder, "treated.cst"), "w", newline="") as f:
            f.write(cst[0].replace("\n", "\r\n"))
        with open(os.path.join(self.folder, "treated.dat"), "wb") as f:
            f.write(self.expected)
        for args in (["--check"], ["--start", "auto", "--summary"]):
            done = subprocess.run([os.path.join(BUILD, "bin", "curvefit"), "treated", *args],
                                  cwd=self.folder, capture_output=True, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0)
            out = done.stdout.decode("ascii").replace("\r\n", "\n")
            if args == ["--check"]:
                self.assertEqual(out, "no problems found: the run would go ahead\n")
            else:
                self.assertTrue(out.endswith(report[0]), out)


    def test_the_steps_run_from_a_clone_as_written(self):
        # A clone's layout (examples/ and build/bin/ beside each other); the
        # steps as the README gives them, in one shell, with no program of
        # the suite on the PATH before them.
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        blocks = [text for _, text in readme_blocks()]
        setup = [text for text in blocks if text.startswith("mkdir fits && cd fits\n")]
        awk = [text for text in blocks if text.startswith("awk -F,")]
        cst = re.findall(r"`(printf '[^`]*' > treated\.cst)`", readme)
        check = [text for text in blocks if text.startswith("$ curvefit treated --check\n")]
        self.assertEqual((len(setup), len(awk), len(cst), len(check)), (1, 1, 1, 1))
        clone = os.path.join(self.folder, "clone")
        os.makedirs(os.path.join(clone, "examples"))
        shutil.copy(os.path.join(SOURCE, "examples", "puromycin.csv"),
                    os.path.join(clone, "examples"))
        os.symlink(os.path.abspath(BUILD), os.path.join(clone, "build"))
        command, expected = check[0].split("\n", 1)
        script = "set -e\n" + setup[0] + awk[0] + cst[0] + "\n" + command[2:] + "\n"
        done = subprocess.run(["bash", "-c", script], cwd=clone, capture_output=True,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, PATH="/usr/bin:/bin"))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode("ascii").replace("\r\n", "\n"), expected)
        with open(os.path.join(clone, "fits", "treated.dat"), "rb") as f:
            self.assertEqual(f.read(), self.expected)
        with open(os.path.join(clone, "fits", "treated.cst"), "rb") as f:
            self.assertEqual(f.read(), b"5000\r\n1e-10\r\n2\r\n-1\r\n")


class ManualPages(unittest.TestCase):
    def test_examples_name_where_the_examples_are(self):
        # No examples/ folder exists beside an installed program: the pages
        # copy the examples from where the package puts them.
        for program in ("curvefit", "bootfit"):
            with self.subTest(program=program):
                with open(os.path.join(BUILD, "man", program + ".1"), encoding="utf-8") as f:
                    page = f.read()
                examples = page[page.index(".SH EXAMPLES"):page.index(".SH SEE ALSO")]
                self.assertNotIn("cd examples", examples)
                self.assertIn("cp /usr/share/doc/curvefit\\-suite/examples/puromycin.* .",
                              examples)


class Picture(unittest.TestCase):
    def test_the_readme_picture_is_what_its_command_draws(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        self.assertIn("](docs/puromycin-fit.svg)", readme)
        command = "`curvefit puromycin --plot puromycin-fit.svg`"
        self.assertIn(command, readme)
        with tempfile.TemporaryDirectory() as folder:
            for ext in ("cst", "dat"):
                shutil.copy(os.path.join(SOURCE, "examples", "puromycin." + ext), folder)
            done = subprocess.run([os.path.join(BUILD, "bin", "curvefit"), "puromycin",
                                   "--plot", "puromycin-fit.svg"],
                                  cwd=folder, capture_output=True, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0)
            with open(os.path.join(folder, "puromycin-fit.svg"), "rb") as f:
                drawn = f.read()
        with open(os.path.join(SOURCE, "docs", "puromycin-fit.svg"), "rb") as f:
            self.assertEqual(f.read(), drawn, "draw docs/puromycin-fit.svg again")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
