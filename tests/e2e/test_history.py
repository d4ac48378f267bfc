#!/usr/bin/env python3
"""End-to-end run of `brevio --headless` with vpsim: SIGTERM in the middle of the
connect-time archive download keeps the pages already read in history.sqlite.

vpsim holds two days of one-minute records (a full ring of 512 pages) and sends its
replies in small pieces, so that the download lasts minutes. Everything listens on
127.0.0.1 only.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import wait_for

BIN = None


class HistoryEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brevio-history-e2e-")
        self.dir = self.tmp.name
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.tmp.cleanup()

    def test_sigterm_during_the_download_keeps_the_pages_read(self):
        vp = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--archive-interval", "1",
                               "--prefill-days", "2", "--fault-chunk", "16", "--fault-chunk-gap", "15"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(vp)
        m = re.match(r"tcp [\d.]+:(\d+)", vp.stdout.readline().decode().strip())
        self.assertTrue(m)
        with open(os.path.join(self.dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=%s\n"
                    "[WeatherLink]\nWLFrequency=0\n" % m.group(1))
        brevio = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--data-dir", self.dir],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(brevio)
        out = []
        threading.Thread(target=lambda: [out.append(l.decode(errors="replace")) for l in brevio.stdout],
                         daemon=True).start()
        pages = re.compile(r"Reading the console's archive: page (\d+) of 512")

        def read_so_far():
            for line in out:
                p = pages.search(line)
                if p and int(p.group(1)) < 512:
                    return int(p.group(1))
            return 0
        self.assertTrue(wait_for(lambda: read_so_far() > 0, 180), "".join(out[-20:]))
        read = read_so_far()
        brevio.send_signal(signal.SIGTERM)
        self.assertEqual(brevio.wait(30), 0)
        text = "".join(out)
        self.assertIn("new console archive records kept (download broken off)", text)
        self.assertNotIn("page 512 of 512", text, "the download was not cut short")

        r = subprocess.run([os.path.join(BIN, "vpctl"), "history", "--csv", "--db",
                            os.path.join(self.dir, "history.sqlite")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        records = len(r.stdout.splitlines()) - 1  # the heading line
        self.assertGreaterEqual(records, 5 * read - 5, text[-2000:])


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args, rest = ap.parse_known_args()
    BIN = args.bin
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
