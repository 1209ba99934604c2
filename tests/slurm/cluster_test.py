#!/usr/bin/env python3
"""examples/slurm/submit.sh on a real one-node Slurm cluster, started for
this test in a temporary folder of its own: munged with a fresh key and its
own socket, slurmctld and slurmd from a slurm.conf written here (this host's
short name and processors, ports of their own).  The job array's gathered
table must be byte for byte that of one fit of the whole file.  The daemons
are stopped by the PIDs this test started, and the folder is removed.

Skipped (status 77) without the Debian packages slurm-wlm and munge, or
when not run as root (slurmd starts the jobs as their user).  Every wait
polls with a generous limit, so that a daemon that never gets ready ends the
test with what its log says instead of a hang.

Usage: cluster_test.py BUILD_DIR
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from grouped_data import HOSTILE_NAMES, fit_whole, grouped_csv, plateau_rows, script

BUILD = sys.argv[1]
PROGRAMS = ["munged", "munge", "slurmctld", "slurmd", "sbatch", "scancel", "sinfo", "squeue"]
READY_LIMIT = 120  # seconds for a daemon to answer
JOB_LIMIT = 900  # seconds for the whole job array
STOP_LIMIT = 60  # seconds for a daemon to end after SIGTERM


def find(program):
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin"]:
        path = os.path.join(folder, program)
        if os.access(path, os.X_OK):
            return path
    return None


def free_ports(count):
    """Ports that nothing listens on now (bound to port 0, then let go)."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


class Cluster:
    def __init__(self, folder, tools):
        self.folder = folder
        self.tools = tools
        self.daemons = []  # (name, Popen, log path), in the order started
        self.socket = os.path.join(folder, "munge", "munge.socket")
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self.node = socket.gethostname().split(".")[0]

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def start(self, name, command):
        log = self.path(name + ".out")
        with open(log, "wb") as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, env=self.env, cwd=self.folder)
        self.daemons.append((name, process, log))
        return process

    def logs(self):
        text = []
        for name in ("munged.out", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log",
                     "sbatch.out"):
            if os.path.exists(self.path(name)):
                with open(self.path(name), "rb") as f:
                    tail = f.read()[-4000:].decode("utf-8", "replace")
                text.append("--- %s (its end)\n%s" % (name, tail))
        return "\n".join(text)

    def wait_for(self, what, check, limit=READY_LIMIT):
        """Polls `check` until it is true; fails with the logs after `limit`."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for name, process, _ in self.daemons:
                if process.poll() is not None:
                    raise AssertionError("%s ended with status %s while waiting for %s\n%s"
                                         % (name, process.returncode, what, self.logs()))
            if check():
                return
            time.sleep(0.2)
        raise AssertionError("no %s after %d s\n%s" % (what, limit, self.logs()))

    def quiet(self, command):
        try:
            return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return None

    def start_munge(self):
        # A Unix socket's path holds at most 107 bytes.
        assert len(os.fsencode(self.socket)) < 108, \
            "the munge socket's path is too long: %s (set TMPDIR shorter)" % self.socket
        os.mkdir(self.path("munge"))
        # munged wants a socket folder that every user may enter, and a key
        # that only its owner may read.
        os.chmod(self.folder, 0o755)
        os.chmod(self.path("munge"), 0o755)
        with open(self.path("munge", "munge.key"), "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(self.path("munge", "munge.key"), 0o400)
        self.start("munged", [self.tools["munged"], "--foreground", "--force",
                              "--socket=" + self.socket,
                              "--key-file=" + self.path("munge", "munge.key"),
                              "--pid-file=" + self.path("munge", "munged.pid"),
                              "--seed-file=" + self.path("munge", "munged.seed"),
                              "--log-file=" + self.path("munge", "munged.log")])

        def credential_works():
            done = self.quiet([self.tools["munge"], "--socket=" + self.socket, "--no-input"])
            return done is not None and done.returncode == 0

        self.wait_for("munge credential", credential_works)

    def write_conf(self):
        ctld_port, d_port = free_ports(2)
        for name in ("state", "spool"):
            os.mkdir(self.path(name))
        lines = [
            "ClusterName=fittest",
            "SlurmctldHost=%s(127.0.0.1)" % self.node,
            "SlurmctldPort=%d" % ctld_port,
            "SlurmdPort=%d" % d_port,
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % self.socket,
            "SlurmUser=root",
            "SlurmdUser=root",
            "StateSaveLocation=%s" % self.path("state"),
            "SlurmdSpoolDir=%s" % self.path("spool"),
            "SlurmctldPidFile=%s" % self.path("slurmctld.pid"),
            "SlurmdPidFile=%s" % self.path("slurmd.pid"),
            "SlurmctldLogFile=%s" % self.path("slurmctld.log"),
            "SlurmdLogFile=%s" % self.path("slurmd.log"),
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "MpiDefault=none",
            "SchedulerType=sched/backfill",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core",
            "ReturnToService=2",
            "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (self.node, os.cpu_count()),
            "PartitionName=fit Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.node,
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start_slurm(self):
        self.write_conf()
        self.start("slurmctld", [self.tools["slurmctld"], "-D", "-c", "-f", self.conf])
        self.start("slurmd", [self.tools["slurmd"], "-D", "-f", self.conf, "-N", self.node])

        def node_idle():
            done = self.quiet([self.tools["sinfo"], "-h", "-N", "-o", "%T"])
            return done is not None and done.returncode == 0 and done.stdout.strip() == b"idle"

        self.wait_for("idle node", node_idle)

    def no_jobs_left(self):
        done = self.quiet([self.tools["squeue"], "-h"])
        return done is not None and done.returncode == 0 and done.stdout.strip() == b""

    def stop(self):
        """Cancels what is left of the job (after a failure), so that no task
        outlives the cluster; then SIGTERM to each daemon started here, the
        last started first; a daemon that has not ended after STOP_LIMIT gets
        SIGKILL."""
        problems = []
        running = {name for name, process, _ in self.daemons if process.poll() is None}
        if {"slurmctld", "slurmd"} <= running and not self.no_jobs_left():
            self.quiet([self.tools["scancel"], "--name=fit-groups"])
            deadline = time.monotonic() + STOP_LIMIT
            while time.monotonic() < deadline and not self.no_jobs_left():
                time.sleep(0.2)
        for name, process, _ in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=STOP_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=STOP_LIMIT)
                problems.append("%s did not end on SIGTERM" % name)
        self.daemons = []
        return problems


def main():
    tools = {name: find(name) for name in PROGRAMS}
    missing = [name for name, path in tools.items() if path is None]
    if missing:
        print("skipped: %s not installed (Debian packages slurm-wlm and munge)"
              % ", ".join(missing))
        return 77
    if os.geteuid() != 0:
        print("skipped: the one-node cluster runs as root (slurmd starts jobs as their user)")
        return 77
    folder = tempfile.mkdtemp(prefix="cluster-")
    cluster = Cluster(folder, tools)
    failure = None
    try:
        cluster.start_munge()
        cluster.start_slurm()
        data = cluster.path("data.csv")
        with open(data, "wb") as f:
            f.write(grouped_csv(plateau_rows(HOSTILE_NAMES, 6, seed=17)))
        status, _, stderr = fit_whole(BUILD, data, cluster.path("one.csv"))
        assert status == 0, stderr
        with open(cluster.path("many.csv"), "wb") as f:
            f.write(b"earlier\r\n")
        env = dict(cluster.env, CURVEFIT=os.path.join(BUILD, "bin", "curvefit"),
                   PYTHON=sys.executable)
        with open(cluster.path("sbatch.out"), "wb") as out:
            submit = subprocess.Popen(["sh", script("submit.sh"), "-g", "well", "-x", "conc",
                                       "-y", "resp", "-n", "4", "-p", "fit", data,
                                       cluster.path("many.csv")],
                                      env=env, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT, cwd=folder)
        try:
            cluster.wait_for("end of the job array", lambda: submit.poll() is not None, JOB_LIMIT)
        except AssertionError:
            submit.kill()
            submit.wait()
            raise
        assert submit.returncode == 0, "submit.sh ended with %d\n%s" % (submit.returncode,
                                                                         cluster.logs())
        with open(cluster.path("one.csv"), "rb") as f:
            one = f.read()
        with open(cluster.path("many.csv"), "rb") as f:
            many = f.read()
        assert many == one, "the gathered table differs:\n%r\n%r" % (many, one)
        # The job ran under Slurm: the controller saw one array of four tasks.
        cluster.wait_for("empty queue", cluster.no_jobs_left)
        with open(cluster.path("slurmctld.log"), "rb") as f:
            log = f.read()
        assert b"JobId=1_4" in log, "no fourth array task in the log of slurmctld"
        print("gathered table of %d groups from 4 tasks: %d bytes, the same as one run"
              % (len(HOSTILE_NAMES) - 2, len(many)))
    except AssertionError as error:
        failure = str(error)
    finally:
        problems = cluster.stop()
        shutil.rmtree(folder)
    if problems:
        failure = "; ".join(problems) + ("\n" + failure if failure else "")
    if failure:
        print("FAILED: " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
