"""Runs of the built programs for the option tests: the clock fixed, nothing
on the standard input, and the standard error always empty."""
import os
import subprocess

CLOCK = "13:45:30.25"


def runner(build, threads=None):
    """run(program, args, cwd, clock=CLOCK, threads=...) -> (stdout, status)
    for the programs of `build`; `threads` sets BOOTFIT_THREADS unless a run
    gives its own."""
    default_threads = threads

    def run(program, args, cwd, clock=CLOCK, threads=default_threads):
        env = dict(os.environ, FIT_CLOCK=clock)
        if threads is not None:
            env["BOOTFIT_THREADS"] = str(threads)
        done = subprocess.run([os.path.join(build, "bin", program)] + args, cwd=cwd, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True)
        assert done.stderr == b"", done.stderr
        return done.stdout, done.returncode

    return run
