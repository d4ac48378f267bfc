#!/usr/bin/env python3
"""brevio --headless started by root on a data folder that belongs to another user.

The natural mistake `sudo brevio --headless --data-dir /var/lib/brevio`: brevio acts as
the folder's owner, so every file it makes there (the history store, the log, data.csv,
the lock) is the owner's, and a later run as that user keeps the history and writes its
log. Needs root (skipped otherwise, exit 77); the other user is the system's "nobody".
Everything listens on 127.0.0.1 only.
"""
import argparse
import os
import pwd
import signal
import sqlite3
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import free_port, wait_for

BIN = None


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class RootRun(unittest.TestCase):
    def setUp(self):
        self.owner = pwd.getpwnam("nobody")
        self.tmp = tempfile.TemporaryDirectory()
        os.chmod(self.tmp.name, 0o755)  # nobody must reach the folder below
        self.data = os.path.join(self.tmp.name, "station")
        os.mkdir(self.data, 0o750)
        self.port = free_port()
        ini = os.path.join(self.data, "Tolvane.ini")
        with open(ini, "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\n[COM]\nAutoConnect=1\nComMode=0\n"
                    f"TcpAddress=127.0.0.1\nTcpPort={self.port}\n[Web]\nWebEnabled=0\n")
        for p in (self.data, ini):
            os.chown(p, self.owner.pw_uid, self.owner.pw_gid)
        self.sim = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", f"127.0.0.1:{self.port}",
                                     "--prefill-days", "1"], stdout=subprocess.DEVNULL)

    def tearDown(self):
        self.sim.terminate()
        self.sim.wait(10)
        self.tmp.cleanup()

    def run_brevio(self, as_owner):
        """Runs brevio headless until the console's archive is in the history and a live
        packet has written data.csv; its stderr."""
        log = os.path.join(self.data, "log.txt")
        csv = os.path.join(self.data, "data.csv")
        starts = read(log).count("Program starting up")
        csv_before = os.stat(csv).st_mtime_ns if os.path.exists(csv) else 0

        def drop():
            os.setgid(self.owner.pw_gid)
            os.setgroups([])
            os.setuid(self.owner.pw_uid)

        env = dict(os.environ, HOME=self.owner.pw_dir) if as_owner else dict(os.environ)
        p = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", self.data],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env,
                             preexec_fn=drop if as_owner else None)
        try:
            started = wait_for(lambda: read(log).count("Program starting up") > starts, 20)
            live = wait_for(lambda: self.records() > 0 and os.path.exists(csv) and
                            os.stat(csv).st_mtime_ns != csv_before, 60)
        finally:
            p.send_signal(signal.SIGTERM)
            err = p.communicate(timeout=20)[1]
        self.assertTrue(started, err)
        self.assertTrue(live, err[-3000:])
        self.assertEqual(p.returncode, 0, err)
        return err

    def records(self):
        """The history store's archive records; 0 while it is not there (or busy)."""
        path = os.path.join(self.data, "history.sqlite")
        if not os.path.exists(path):
            return 0
        try:
            db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)
            try:
                return db.execute("SELECT COUNT(*) FROM archive").fetchone()[0]
            finally:
                db.close()
        except sqlite3.Error:
            return 0

    def test_root_acts_as_the_owner_and_the_owner_keeps_the_history(self):
        err = self.run_brevio(as_owner=False)
        self.assertIn("brevio: running as nobody, the owner of the data folder", err)
        made = []
        for folder, dirs, files in os.walk(self.data):
            for name in dirs + files:
                path = os.path.join(folder, name)
                made.append(name)
                st = os.lstat(path)
                self.assertEqual((st.st_uid, st.st_gid), (self.owner.pw_uid, self.owner.pw_gid),
                                 f"{path} is not the owner's")
        for name in ("history.sqlite", "log.txt", "Tolvane.ini"):
            self.assertIn(name, made)
        first = self.records()
        self.assertGreater(first, 0)

        # The owner's own run (the service) can write everything root's run left.
        err = self.run_brevio(as_owner=True)
        self.assertNotIn("running as", err)
        self.assertGreaterEqual(self.records(), first)
        log = read(os.path.join(self.data, "log.txt"))
        self.assertEqual(log.count("Program starting up"), 2, log[-3000:])
        for fault in ("readonly database", "Permission denied", "cannot be written"):
            self.assertNotIn(fault, log + err)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args, rest = ap.parse_known_args()
    BIN = args.bin
    if os.geteuid() != 0:
        print("SKIP: starting brevio as root needs root")
        sys.exit(77)
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        print("SKIP: no user nobody to own the data folder")
        sys.exit(77)
    # The build may lie below a folder only root can enter (a clone in a mktemp -d folder):
    # then the owner runs a copy of the program from a folder it can reach.
    def others_reach(path):
        parts = os.path.abspath(path).split(os.sep)
        for i in range(2, len(parts) + 1):
            mode = os.stat(os.sep.join(parts[:i]) or os.sep).st_mode
            if not mode & 0o001:
                return False
        return True
    reachable = tempfile.TemporaryDirectory()
    if not others_reach(os.path.join(BIN, "brevio")):
        os.chmod(reachable.name, 0o755)
        for name in ("brevio", "vpsim"):
            shutil.copy2(os.path.join(BIN, name), reachable.name)
        BIN = reachable.name
    unittest.main(argv=[sys.argv[0]] + rest)
