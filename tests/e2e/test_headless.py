#!/usr/bin/env python3
"""End-to-end run of `brevio --headless` against the console simulator and local fakes.

Everything listens on 127.0.0.1 only. Checked: the Weather Underground query fields, the
data.csv line, a CWOP report through the real skerra reaching the fake APRS-IS server and
"success" reaching the APRS lamp, the server-list download, a reconnect after the
simulator drops the connection, and an orderly shutdown on SIGTERM.
"""
import argparse
import http.server
import os
import re
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import wait_for

BIN = None
SOFTWARE = None  # "<product> <file version>" of the build, from its version record


class FakeHttp(http.server.BaseHTTPRequestHandler):
    requests = []
    server_list = ""

    def do_GET(self):
        FakeHttp.requests.append(self.path)
        if self.path.startswith("/weatherstation/updateweatherstation.php"):
            body = b"success\n"
        elif self.path.endswith("/ServersCwop.txt") or self.path.endswith("/ServersAprs.txt"):
            body = FakeHttp.server_list.encode()
        else:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class FakeAprsIs(socketserver.BaseRequestHandler):
    reports = []

    def handle(self):
        s = self.request
        s.settimeout(10)
        s.sendall(b"# fake-aprsis 1.0\r\n")
        buf = b""
        try:
            while b"\n" not in buf:
                chunk = s.recv(1024)
                if not chunk:
                    return
                buf += chunk
            login, _, rest = buf.partition(b"\n")
            call = login.split()[1].decode() if len(login.split()) > 1 else "?"
            s.sendall(("# logresp %s unverified, server FAKE\r\n" % call).encode())
            buf = rest
            while b"\n" not in buf:
                chunk = s.recv(1024)
                if not chunk:
                    break
                buf += chunk
            if buf:
                FakeAprsIs.reports.append(buf.decode(errors="replace").strip())
        except OSError:
            pass


class ThreadingTCP(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ThreadingHTTP(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class LineReader(threading.Thread):
    """Collects the lines a child process writes to one of its pipes."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = []
        self.start()

    def run(self):
        for raw in iter(self.stream.readline, b""):
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def count(self, text):
        return sum(1 for l in list(self.lines) if text in l)


class HeadlessEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brevio-e2e-")
        self.dir = self.tmp.name
        # The folder brevio is started from: nothing may land there.
        self.start_dir = os.path.join(self.dir, "started-from")
        os.mkdir(self.start_dir)
        self.procs = []
        FakeHttp.requests = []
        FakeAprsIs.reports = []
        self.http = ThreadingHTTP(("127.0.0.1", 0), FakeHttp)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.aprs = ThreadingTCP(("127.0.0.1", 0), FakeAprsIs)
        threading.Thread(target=self.aprs.serve_forever, daemon=True).start()
        FakeHttp.server_list = "127.0.0.1,%d\r\n" % self.aprs.server_address[1]

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.http.shutdown()
        self.aprs.shutdown()
        self.tmp.cleanup()

    def start_vpsim(self, *extra):
        p = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--interval", "250"] + list(extra),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        line = p.stdout.readline().decode().strip()
        m = re.match(r"tcp [\d.]+:(\d+)", line)
        self.assertTrue(m, "vpsim printed %r" % line)
        return int(m.group(1))

    def write_settings(self, port):
        with open(os.path.join(self.dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\nLogBarometer=1\n"
                    "[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=%d\n"
                    "[APRS]\nAprsEnabled=1\nAprsAutoServer=1\nAprsFrequency=1\nAprsCallsign=N0CALL\n"
                    "AprsPasscode=-1\nAprsLatDegs=49\nAprsLatMins=3\nAprsLongDegs=72\nAprsLongMins=1\n"
                    "[WeatherLink]\nWLFrequency=0\n"
                    "[Wunderground]\nWunderEnabled=1\nWunderFrequency=2500\nWunderId=KTEST12\n"
                    "WunderPassword=s3cr&t pw\n" % port)

    def start_brevio(self):
        env = dict(os.environ)
        base = "http://127.0.0.1:%d" % self.http.server_address[1]
        env.update({"BREVIO_WUNDERGROUND_URL": base, "BREVIO_RAPIDFIRE_URL": base,
                    "BREVIO_SERVER_LIST_URL": base, "BREVIO_UPDATE_URL": base,
                    "BREVIO_KEY_FILE": os.path.join(self.dir, "key", "credential.key"),
                    "SKERRA_TIME_SCALE": "0.1"})
        p = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--data-dir", self.dir],
                             cwd=self.start_dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(p)
        return p, LineReader(p.stdout), LineReader(p.stderr)

    def test_streams_uploads_reports_and_recovers(self):
        port = self.start_vpsim("--fault-drop-after", "40")
        self.write_settings(port)
        brevio, out, err = self.start_brevio()

        # Live values reach standard output, one line per packet.
        self.assertTrue(wait_for(lambda: len(out.lines) >= 5, 60), "no live lines; stderr:\n" + "\n".join(err.lines))

        # Weather Underground: RapidFire query with the observation fields.
        wu = lambda: [r for r in FakeHttp.requests if r.startswith("/weatherstation/updateweatherstation.php")]
        self.assertTrue(wait_for(lambda: len(wu()) >= 1, 30), "no Weather Underground upload")
        q = urllib.parse.urlsplit(wu()[0]).query
        fields = urllib.parse.parse_qs(q, keep_blank_values=True)
        self.assertEqual(fields["ID"], ["KTEST12"])
        self.assertEqual(fields["PASSWORD"], ["s3cr&t pw"])
        self.assertRegex(fields["dateutc"][0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        for key in ("tempf", "humidity", "baromin", "windspeedmph", "winddir", "dewptf"):
            self.assertIn(key, fields)
        self.assertEqual(fields["softwaretype"], [SOFTWARE])
        self.assertTrue(q.endswith("&action=updateraw&realtime=1&rtfreq=2.5"), q)

        # data.csv: one line of 39 fields, no line end.
        csv = os.path.join(self.dir, "data.csv")
        self.assertTrue(wait_for(lambda: os.path.exists(csv) and os.path.getsize(csv) > 0, 10))
        with open(csv, "rb") as f:
            line = f.read().decode()
        self.assertNotIn("\n", line)
        parts = line.split(",")
        self.assertEqual(len(parts), 39, line)
        self.assertEqual(parts[0], "1.00")

        # The server list was fetched and stored; the report went through skerra.
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.dir, "ServersCwop.txt")), 20))
        self.assertTrue(wait_for(lambda: len(FakeAprsIs.reports) >= 1, 60), "no APRS report; stderr:\n" +
                        "\n".join(err.lines[-30:]))
        report = FakeAprsIs.reports[0]
        self.assertTrue(report.startswith("N0CALL>APRS,TCPXX*:@"), report)
        self.assertIn("4903.00N/07201.00W_", report)
        self.assertRegex(report, r"BR123\d$")
        self.assertTrue(wait_for(lambda: err.count("APRS lamp: lime") >= 1, 30),
                        "APRS lamp never showed success:\n" + "\n".join(err.lines[-30:]))

        # The simulator drops the link after 40 packets: brevio reconnects by itself.
        self.assertTrue(wait_for(lambda: err.count("Connection interrupted, will try to reconnect in 5 seconds") >= 1,
                                 60), "\n".join(err.lines[-30:]))
        before = len(out.lines)
        self.assertTrue(wait_for(lambda: err.count("Trying to reconnect interrupted connecction") >= 1, 20))
        self.assertTrue(wait_for(lambda: len(out.lines) >= before + 3, 30), "no packets after the reconnect")

        # The password never reaches the log.
        log = open(os.path.join(self.dir, "log.txt"), "rb").read().decode(errors="replace")
        self.assertNotIn("s3cr", log)
        self.assertNotIn("s3cr", "\n".join(err.lines))
        settings = open(os.path.join(self.dir, "Tolvane.ini")).read()
        self.assertNotIn("s3cr", settings)

        brevio.send_signal(signal.SIGTERM)
        self.assertEqual(brevio.wait(20), 0)
        log = open(os.path.join(self.dir, "log.txt"), "rb").read().decode(errors="replace")
        self.assertIn("*** Program shutting down ***", log)
        # skerra ran in the data folder: its files are there, none where brevio was started.
        self.assertTrue(os.path.exists(os.path.join(self.dir, "aprsDiagnostic.txt")))
        self.assertEqual(os.listdir(self.start_dir), [])


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--software", required=True)
    args, rest = ap.parse_known_args()
    BIN = args.bin
    SOFTWARE = args.software
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
