#!/usr/bin/env python3
"""Runs that try to break the programs from outside: a break or termination
while an input file blocks, signals injected at chosen system calls (strace),
and limits of address space.  Every run must end with a documented status (or
by the re-raised TERM, HUP or QUIT), with whole lines only, and leave no
temporary file.

Usage: hostile_test.py BUILD_DIR SOURCE_DIR
"""
import fcntl
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
EXAMPLE = os.path.join(SOURCE, "examples", "puromycin")
CLOCK = "13:45:30.25"
SYS_READ, SYS_WRITE, SYS_OPENAT = 0, 1, 257  # x86-64


def program(name):
    return os.path.join(BUILD, "bin", name)


def cache_flag(name):
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            return re.search(r"^%s:BOOL=ON$" % name, f.read(), re.M) is not None
    except OSError:
        return False


SANITIZED = cache_flag("FIT_SANITIZE") or cache_flag("FIT_THREAD_SANITIZE")


class Folder:
    """A fresh folder holding the example problem as run.cst and run.dat."""

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        shutil.copy(EXAMPLE + ".cst", os.path.join(self.path, "run.cst"))
        shutil.copy(EXAMPLE + ".dat", os.path.join(self.path, "run.dat"))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


BREAK_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def default_break_signals():
    """In the child: every break signal at its default action, so that the
    program catches it also when this test was started with one ignored (a
    job that a script put in the background ignores INT and QUIT)."""
    for sig in BREAK_SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def no_core():
    # A re-raised QUIT would leave a core file.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    default_break_signals()


def env(threads=1):
    return dict(os.environ, FIT_CLOCK=CLOCK, BOOTFIT_THREADS=str(threads))


def whole_lines(data):
    """True when every byte belongs to a line that ends with CR LF."""
    return data == b"" or (data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n"))


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".fit-")]


def wait_blocked(pid, syscall, waiting_in):
    """Waits until the process sleeps in `syscall` at a kernel function whose
    name holds `waiting_in` (a FIFO's open waits for its partner, a pipe's
    read or write for its data or room), so that a sleep elsewhere in that
    call (the loader opening a library on a busy machine, before the
    program's handlers exist) does not count; False when it ended first."""
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/syscall" % pid) as f:
                number = f.read().split()[0]
            with open("/proc/%d/wchan" % pid) as f:
                place = f.read()
        except (OSError, IndexError):
            return False
        if state == "Z":
            return False
        if state == "S" and number == str(syscall) and waiting_in in place:
            return True
        os.sched_yield()


# What each signal must leave: an exit status, or death by that signal.
ENDINGS = {signal.SIGINT: 255, signal.SIGTERM: -signal.SIGTERM, signal.SIGHUP: -signal.SIGHUP,
           signal.SIGQUIT: -signal.SIGQUIT}


class BlockedInputFiles(unittest.TestCase):
    """STEM.dat is a FIFO that no writer opens, or one that sends nothing."""

    def test_a_break_or_termination_ends_the_blocked_run(self):
        for where in ("open", "read"):
            for sig, ending in ENDINGS.items():
                with self.subTest(where=where, signal=sig.name), Folder() as folder:
                    os.unlink(os.path.join(folder, "run.dat"))
                    fifo = os.path.join(folder, "run.dat")
                    os.mkfifo(fifo)
                    child = subprocess.Popen(
                        [program("curvefit"), "run", "--csv", "t.csv"], cwd=folder, env=env(),
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, preexec_fn=no_core)
                    writer = None
                    self.assertTrue(wait_blocked(child.pid, SYS_OPENAT, "wait_for_partner"))
                    if where == "read":
                        writer = os.open(fifo, os.O_WRONLY)
                        self.assertTrue(wait_blocked(child.pid, SYS_READ, "pipe_read"))
                    child.send_signal(sig)
                    out, err = child.communicate()
                    if writer is not None:
                        os.close(writer)
                    self.assertEqual(err, b"")
                    self.assertEqual(child.returncode, ending)
                    self.assertTrue(whole_lines(out), out)
                    self.assertTrue(out.startswith(b"maximum number iterations is :="), out)
                    self.assertEqual(leftovers(folder), [])
                    self.assertFalse(os.path.exists(os.path.join(folder, "t.csv")))

    def test_a_signal_the_parent_ignores_stays_ignored(self):
        # As a script's background job (INT, QUIT) or nohup (HUP) starts it:
        # the signal comes while the run waits for its data and changes
        # nothing; the run then reads the data and finishes.
        with open(EXAMPLE + ".dat", "rb") as f:
            data = f.read()
        for sig in BREAK_SIGNALS:
            with self.subTest(signal=sig.name), Folder() as folder:
                plain = subprocess.run([program("curvefit"), "run"], cwd=folder, env=env(),
                                       stdin=subprocess.DEVNULL, capture_output=True)
                os.unlink(os.path.join(folder, "run.dat"))
                fifo = os.path.join(folder, "run.dat")
                os.mkfifo(fifo)

                def ignored(sig=sig):
                    no_core()
                    signal.signal(sig, signal.SIG_IGN)

                child = subprocess.Popen(
                    [program("curvefit"), "run"], cwd=folder, env=env(),
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=ignored)
                self.assertTrue(wait_blocked(child.pid, SYS_OPENAT, "wait_for_partner"))
                writer = os.open(fifo, os.O_WRONLY)
                self.assertTrue(wait_blocked(child.pid, SYS_READ, "pipe_read"))
                child.send_signal(sig)
                os.write(writer, data)
                os.close(writer)
                out, err = child.communicate()
                self.assertEqual((child.returncode, err), (0, b""))
                self.assertEqual(out, plain.stdout)


def remove_made(folder):
    for made in ("t.csv", "p.svg", "boot.res"):
        if os.path.exists(os.path.join(folder, made)):
            os.unlink(os.path.join(folder, made))


def main_thread_calls(log):
    """The lines of strace's log `log` (-f) that are the main thread's
    system calls, as (name, the line); the log is removed."""
    with open(log) as f:
        lines = f.read().splitlines()
    os.unlink(log)
    main = lines[0].split()[0]
    calls = []
    for line in lines:
        fields = line.split(None, 1)
        if fields[0] != main or len(fields) < 2:
            continue
        match = re.match(r"(\w+)\(", fields[1])
        if match:
            calls.append((match.group(1), fields[1]))
    return calls


class UndrainedOutput(unittest.TestCase):
    def test_a_break_while_the_last_flush_waits_is_the_break(self):
        # 200 points make a report that the console keeps until the stop
        # sequence flushes it, into a pipe of one page that nobody reads.
        with Folder() as folder:
            with open(os.path.join(folder, "run.dat"), "w") as f:
                for i in range(200):
                    f.write("%.3f %.4f\n" % (-2 + i / 100, 2.3 - 0.3 / (1 + 10 ** (-2 + i / 100))))
            reader, writer = os.pipe()
            fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
            child = subprocess.Popen([program("curvefit"), "run"], cwd=folder, env=env(),
                                     stdin=subprocess.DEVNULL, stdout=writer,
                                     stderr=subprocess.PIPE, preexec_fn=default_break_signals)
            os.close(writer)
            self.assertTrue(wait_blocked(child.pid, SYS_WRITE, "pipe_write"))
            child.send_signal(signal.SIGINT)
            self.assertEqual(child.wait(), 255)
            out = b""
            while True:
                piece = os.read(reader, 1 << 16)
                if not piece:
                    break
                out += piece
            os.close(reader)
            self.assertEqual(child.stderr.read(), b"")
            child.stderr.close()
            self.assertGreater(len(out), 0)
            self.assertTrue(whole_lines(out), out[-100:])


def trace(args, folder, threads):
    """The main thread's system calls after the break signals are caught, as
    (name, n) for the n-th call of that name in the process's life."""
    log = os.path.join(folder, "..trace")
    subprocess.run(["strace", "-f", "-qq", "-o", log] + args, cwd=folder, env=env(threads),
                   stdin=subprocess.DEVNULL, capture_output=True, check=True,
                   preexec_fn=default_break_signals)
    calls, counts, caught = [], {}, False
    for name, line in main_thread_calls(log):
        counts[name] = counts.get(name, 0) + 1
        if caught and name != "exit_group":
            calls.append((name, counts[name]))
        if name == "rt_sigaction" and line.startswith("rt_sigaction(SIGQUIT, {"):
            caught = True
    # The sanitizers' run-time library looks at its signal stack on the way
    # out, after the program's last step: nothing can act on a signal there.
    while SANITIZED and calls and calls[-1][0] == "sigaltstack":
        calls.pop()
    return calls


BREAK_LINE = b"abnormal exit from simplex procedure, error 255\r\n"


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class InjectedSignals(unittest.TestCase):
    """A signal at every system call of a short run, once the break signals
    are caught: a break is never lost, nor turned into another status."""

    RUNS = [
        ("curvefit", ["run", "--csv", "t.csv", "--summary"], 1, signal.SIGINT),
        ("curvefit", ["run", "--plot", "p.svg"], 1, signal.SIGTERM),
        ("bootfit", ["run", "3", "--csv", "t.csv", "--plot", "p.svg"], 1, signal.SIGINT),
        ("bootfit", ["run", "3", "--csv", "t.csv", "--plot", "p.svg"], 4, signal.SIGINT),
        ("curvecalc", ["run", "--plot", "p.svg"], 1, signal.SIGINT),
    ]

    def check_every_ending(self, name, args, threads, sig):
        with Folder() as folder:
            command = [program(name)] + args
            plain = subprocess.run(command, cwd=folder, env=env(threads),
                                   stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(plain.returncode, 0)
            remove_made(folder)
            calls = trace(command, folder, threads)
            self.assertGreater(len(calls), 10)
            for call, n in calls:
                with self.subTest(program=name, threads=threads, signal=sig.name,
                                  call=call, n=n):
                    remove_made(folder)
                    log = os.path.join(folder, "..trace")
                    done = subprocess.run(
                        ["strace", "-f", "-qq", "-o", log, "-e",
                         "inject=%s:signal=%s:when=%d" % (call, sig.name[3:], n)] + command,
                        cwd=folder, env=env(threads), stdin=subprocess.DEVNULL,
                        capture_output=True, preexec_fn=no_core)
                    made = sum(1 for c, _ in main_thread_calls(log) if c == call)
                    if made < n:
                        # That call was not reached: with threads the main
                        # thread may wait fewer times (futex), and the start
                        # reads /proc/self/maps in one or more pieces as the
                        # layout of the process comes out that time.
                        self.assertTrue(threads > 1 or call == "read", call)
                        self.assertEqual(done.returncode, 0)
                        continue
                    self.assertEqual(done.stderr, b"")
                    self.assertEqual(done.returncode, ENDINGS[sig])
                    self.assertTrue(whole_lines(done.stdout), done.stdout[-200:])
                    # What the run showed is the plain run's output up to
                    # a line end, then perhaps the fit's line for the break.
                    shown = done.stdout
                    if shown.endswith(BREAK_LINE):
                        shown = shown[:-len(BREAK_LINE)]
                    self.assertTrue(plain.stdout.startswith(shown))
                    self.assertEqual(leftovers(folder), [])
                    boot = os.path.join(folder, "boot.res")
                    if os.path.exists(boot):
                        with open(boot, "rb") as f:
                            self.assertTrue(whole_lines(f.read()))


# One test per run (test_every_ending_is_the_break_with_whole_lines_1, ...),
# so that CTest can run them side by side.
for _index, _run in enumerate(InjectedSignals.RUNS, start=1):
    setattr(InjectedSignals, "test_every_ending_is_the_break_with_whole_lines_%d" % _index,
            lambda self, run=_run: self.check_every_ending(*run))


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class InjectedRemovalFailures(unittest.TestCase):
    """An I/O error when the file that an option file replaces is removed,
    after the exchange that put the new file in place: tried again, and when
    it keeps failing the previous file goes back and the run stops with 101;
    never a run that ends with 0 and leaves a temporary file behind."""

    PREVIOUS = b"the previous table\r\n"
    CASES = [
        # when the injection strikes, the status, what the name holds, leftovers
        ("1", 0, "new", False),
        ("1..3", 101, "previous", False),
        # The removal never works: not even the new file can go, but the
        # previous one is back under its name and the run fails.
        ("1+", 101, "previous", True),
    ]

    def test_the_previous_file_is_never_left_under_a_temporary_name(self):
        for when, status, holds, left in self.CASES:
            with self.subTest(when=when), Folder() as folder:
                table = os.path.join(folder, "t.csv")
                command = [program("curvefit"), "run", "--csv", "t.csv"]
                plain = subprocess.run(command, cwd=folder, env=env(), capture_output=True,
                                       stdin=subprocess.DEVNULL)
                with open(table, "rb") as f:
                    new = f.read()
                with open(table, "wb") as f:
                    f.write(self.PREVIOUS)
                log = os.path.join(folder, "..trace")
                done = subprocess.run(
                    ["strace", "-f", "-qq", "-o", log, "-e",
                     "inject=unlinkat:error=EIO:when=%s" % when] + command,
                    cwd=folder, env=env(), stdin=subprocess.DEVNULL, capture_output=True,
                    preexec_fn=no_core)
                os.unlink(log)
                self.assertEqual((done.returncode, done.stderr), (status, b""))
                if status == 0:
                    self.assertEqual(done.stdout, plain.stdout)
                else:
                    self.assertRegex(done.stdout, rb"\r\nRuntime error 101 at [0-9A-F]{4}:"
                                     rb"[0-9A-F]{4}\.\r\n$")
                with open(table, "rb") as f:
                    self.assertEqual(f.read(), new if holds == "new" else self.PREVIOUS)
                stray = leftovers(folder)
                self.assertEqual(len(stray), 1 if left else 0, stray)
                for name in stray:
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertNotEqual(f.read(), self.PREVIOUS)


@unittest.skipIf(SANITIZED, "a sanitizer's run-time library needs far more address space")
class MemoryLimits(unittest.TestCase):
    """Limits of address space from where the start-up succeeds to where every
    run fits: each run ends with its output or with 203, whole lines, no
    signal, no temporary file left."""

    RUNS = [
        ("curvefit", ["run", "--csv", "t.csv", "--plot", "p.svg", "--summary"], 1),
        ("bootfit", ["run", "30", "--csv", "t.csv", "--plot", "p.svg", "--summary"], 4),
        ("curvecalc", ["run", "--plot", "p.svg"], 1),
    ]
    REPORT = re.compile(rb"(Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\.|"
                        rb"abnormal exit from simplex procedure, error 203)\r\n$")

    @staticmethod
    def limits():
        """Where the start-up succeeds (found by the caller), the memory is
        tight: fine steps there, coarse ones up to 40 MB."""
        return [k * 32 for k in range(24)] + [768 + k * 1280 for k in range(27)]

    def run_limited(self, command, folder, threads, kb):
        remove_made(folder)
        limit = kb * 1024
        return subprocess.run(
            command, cwd=folder, env=env(threads), stdin=subprocess.DEVNULL, capture_output=True,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))

    @staticmethod
    def not_loaded(done):
        # The dynamic loader's own failure; the programs never write there.
        return done.returncode == 127 and done.stderr != b""

    def test_out_of_memory_ends_cleanly(self):
        for name, args, threads in self.RUNS:
            with Folder() as folder:
                command = [program(name)] + args
                plain = subprocess.run(command, cwd=folder, env=env(threads),
                                       stdin=subprocess.DEVNULL, capture_output=True)
                start = 4096
                while self.not_loaded(self.run_limited(command, folder, threads, start)):
                    start += 64
                for kb in (start - 64 + step for step in self.limits()):
                    with self.subTest(program=name, threads=threads, limit_kb=kb):
                        done = self.run_limited(command, folder, threads, kb)
                        if self.not_loaded(done):
                            continue  # the system could not load the program
                        self.assertEqual(done.stderr, b"")
                        self.assertEqual(leftovers(folder), [])
                        if done.returncode == 0:
                            self.assertEqual(done.stdout, plain.stdout)
                            continue
                        self.assertEqual(done.returncode, 203)
                        match = self.REPORT.search(done.stdout)
                        self.assertIsNotNone(match, done.stdout[-200:])
                        self.assertTrue(plain.stdout.startswith(done.stdout[:match.start()]))
                        self.assertTrue(whole_lines(done.stdout[:match.start()]))


if __name__ == "__main__":
    # BUILD SOURCE [CLASS...]: the classes named (all without a name).
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=1)
