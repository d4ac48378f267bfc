#!/usr/bin/env python3
"""brevio's weather-network uploads against hostile servers, while it streams from vpsim
(all on 127.0.0.1).

Three networks point at three bad servers at once: PWSweather's answers without end and
without a length, WeatherCloud's accepts the request and never answers, WOW-BE's trickles
a byte at a time for ever. Windy's is a good server. Checked: packets keep arriving
(data.csv keeps being replaced with new packet times), memory stays bounded, each bad
server costs exactly one line in the log, Windy's upload goes through with the station
password as a bearer token, and /api/current's lamps say which network works.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import free_port, wait_for

BIN = None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class BadServer:
    """Takes each request's head and then misbehaves as told: 'huge', 'silent', 'trickle' or 'good'."""

    def __init__(self, mode):
        self.mode = mode
        self.heads = []
        self.sent = 0
        self.stop = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        conn.settimeout(1.0)
        head = b""
        try:
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            self.heads.append(head.decode(errors="replace"))
            if self.mode == "good":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK")
            elif self.mode == "huge":
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                block = b"x" * 65536
                while not self.stop.is_set():
                    conn.sendall(block)
                    self.sent += len(block)
            elif self.mode == "trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                while not self.stop.is_set():
                    conn.sendall(b"s")
                    self.sent += 1
                    time.sleep(0.2)
            else:  # silent
                self.stop.wait(120)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.sock.close()


def api_current(port):
    """The /api/current document, or {"error": why}."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET /api/current HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
            head, _, body = out.partition(b"\r\n\r\n")
            length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
            if length and len(body) >= length[0]:
                break
        s.close()
        return json.loads(out.partition(b"\r\n\r\n")[2] or b"{}")
    except (OSError, ValueError) as e:
        return {"error": repr(e)[:200]}


def main():
    servers = {"pws": BadServer("huge"), "wcloud": BadServer("silent"), "wowbe": BadServer("trickle"),
               "windy": BadServer("good")}
    folder = tempfile.mkdtemp(prefix="brevio-networks-")
    vpsim = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--interval", "500"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    console_port = int(vpsim.stdout.readline().split()[1].rsplit(":", 1)[1])
    web_port = free_port()
    with open(os.path.join(folder, "Tolvane.ini"), "w") as f:
        f.write("[Preferences]\nReadMeAtStart=0\nWriteDataCSV=1\nCsvFrequency=0\n[COM]\nComMode=0\n"
                "TcpAddress=127.0.0.1\nTcpPort=%d\nAutoConnect=1\n[Web]\nWebPort=%d\n"
                "[Networks]\nPwsEnabled=1\nPwsId=KPWS1\nPwsInterval=1\n"
                "WcloudEnabled=1\nWcloudId=WC1\nWcloudInterval=1\n"
                "WowBeEnabled=1\nWowBeSiteId=site-1\n"
                "WindyEnabled=1\nWindyStationId=f07f453a\n" % (console_port, web_port))
    env = dict(os.environ)
    env.update({"BREVIO_PWSWEATHER_URL": "http://127.0.0.1:%d" % servers["pws"].port,
                "BREVIO_WEATHERCLOUD_URL": "http://127.0.0.1:%d" % servers["wcloud"].port,
                "BREVIO_WOWBE_URL": "http://127.0.0.1:%d" % servers["wowbe"].port,
                "BREVIO_WINDY_URL": "http://127.0.0.1:%d" % servers["windy"].port,
                "BREVIO_KEY_FILE": os.path.join(folder, "credential.key")})
    # The secrets go in as the owner would set them: sealed by the settings store.
    subprocess.run([os.path.join(BIN, "brevio"), "--data-dir", folder, "--set", "Networks.PwsPassword=pw-huge",
                    "Networks.WcloudKey=key-silent", "Networks.WowBeAuthKey=key-trickle",
                    "Networks.WindyPassword=windy-pw"], env=env, check=True, stdout=subprocess.DEVNULL)
    err = open(os.path.join(folder, "stderr.txt"), "w")
    brevio = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", folder],
                              stdout=subprocess.DEVNULL, stderr=err, env=env)
    failures = []

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            failures.append(what)

    def csv():
        try:
            with open(os.path.join(folder, "data.csv")) as f:
                return f.read()
        except OSError:
            return ""

    def log():
        try:
            return open(os.path.join(folder, "log.txt"), "rb").read().decode(errors="replace")
        except OSError:
            return ""

    try:
        check(wait_for(lambda: csv() != "", 30), "brevio streams")
        base_rss = rss_kb(brevio.pid)
        check(wait_for(lambda: all(s.heads for s in servers.values()), 30), "every network was sent a request")
        windy = servers["windy"].heads[0] if servers["windy"].heads else ""
        check("Authorization: Bearer windy-pw" in windy and "windy-pw" not in windy.split("\r\n")[0],
              "Windy gets the station password as a bearer token, not in the address")
        # Until the bad requests are given up (a minute at most), streaming goes on.
        end = time.time() + 70
        last = csv()
        changes = 0
        peak = base_rss
        while time.time() < end and brevio.poll() is None:
            time.sleep(1)
            now = csv()
            changes += now != last
            last = now
            peak = max(peak, rss_kb(brevio.pid))
        check(brevio.poll() is None, "brevio still runs")
        check(changes >= 50, "packets kept arriving in data.csv (%d changes in 70 s)" % changes)
        check(peak - base_rss < 50 * 1024, "memory stayed bounded (%d kB more at the peak)" % (peak - base_rss))
        check(servers["pws"].sent > 16384, "the huge answer was on its way (%d bytes)" % servers["pws"].sent)
        text = log()
        for name, said in (("PWSweather", "reply larger than 16384 bytes"), ("WeatherCloud", "timed out"),
                           ("WOW-BE", "timed out")):
            lines = [l for l in text.splitlines() if name + " " in l]
            check(len(lines) == 1 and said in lines[0], "%s: one line, %r (%r)" % (name, said, lines))
        for secret in ("pw-huge", "key-silent", "key-trickle", "windy-pw"):
            check(secret not in text, "%s is in no log line" % secret)
        raw = {}
        wait_for(lambda: raw.update(api_current(web_port)) or "lamps" in raw, 10)
        lamps = raw.get("lamps", {})
        check(lamps.get("windy") == "lime" and lamps.get("pwsweather") == "red"
              and lamps.get("weathercloud") == "red" and lamps.get("wowbe") == "red",
              "the lamps say which network works (%s)" % (lamps or raw))
    finally:
        for p in (brevio, vpsim):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        for s in servers.values():
            s.close()
    if failures:
        print("stderr:", open(os.path.join(folder, "stderr.txt")).read()[-2000:])
        print("log:", log()[-3000:])
    return 1 if failures else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    BIN = parser.parse_args().bin
    sys.exit(main())
