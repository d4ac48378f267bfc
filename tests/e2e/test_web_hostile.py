#!/usr/bin/env python3
"""brevio's web server under hostile clients, while it streams from vpsim (all on 127.0.0.1).

In turn: 200 slow connections sending a byte a second, a 1 MB request head, malformed
request lines, and a burst of 10,000 requests. Checked after each: brevio still runs,
packets keep arriving (data.csv keeps being replaced with new packet times), its
memory stays bounded, and the page is served again afterwards.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import free_port

BIN = None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def request(port, raw, timeout=5.0):
    """Sends raw bytes, returns what came back before the server closed or timeout."""
    out = b""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError:
        return out
    try:
        s.sendall(raw)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            out += chunk
            if b"\r\n\r\n" in out:
                head, _, body = out.partition(b"\r\n\r\n")
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:") and len(body) >= int(line.split(b":")[1]):
                        return out
    except OSError:
        pass
    finally:
        s.close()
    return out


def status(port, path="/healthz"):
    reply = request(port, b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    parts = reply.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


class Run:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="brevio-hostile-")
        self.vpsim = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--interval", "500"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.vpsim.stdout.readline().split()
        console_port = int(line[1].rsplit(":", 1)[1])
        self.port = free_port()
        with open(os.path.join(self.dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\nWriteDataCSV=1\nCsvFrequency=0\n[COM]\nComMode=0\n"
                    "TcpAddress=127.0.0.1\nTcpPort=%d\nAutoConnect=1\n[Web]\nWebPort=%d\n" % (console_port, self.port))
        self.err = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.brevio = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", self.dir],
                                       stdout=subprocess.DEVNULL, stderr=self.err)

    def csv(self):
        try:
            with open(os.path.join(self.dir, "data.csv")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        for p in (self.brevio, self.vpsim):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


def main():
    run = Run()
    failures = []

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            failures.append(what)

    def still_streaming(what):
        before = run.csv()
        deadline = time.time() + 10
        while time.time() < deadline and run.csv() == before:
            time.sleep(0.2)
        check(run.brevio.poll() is None and run.csv() != before, "packets keep arriving in data.csv " + what)

    try:
        deadline = time.time() + 30
        while time.time() < deadline and status(run.port) != 200:
            time.sleep(0.3)
        check(status(run.port) == 200, "brevio streams and serves")
        base_rss = rss_kb(run.brevio.pid)

        # 200 slow connections, a byte a second each.
        slow = []
        for _ in range(200):
            try:
                slow.append(socket.create_connection(("127.0.0.1", run.port), timeout=2))
            except OSError:
                pass
        stop = threading.Event()

        def trickle():
            while not stop.is_set():
                for s in list(slow):
                    try:
                        s.send(b"G")
                    except OSError:
                        slow.remove(s)
                stop.wait(1.0)

        t = threading.Thread(target=trickle)
        t.start()
        still_streaming("during 200 slow connections")
        time.sleep(3)
        still_streaming("after a few more seconds of them")
        stop.set()
        t.join()
        for s in slow:
            s.close()
        time.sleep(0.5)

        # A 1 MB request head and malformed request lines.
        reply = request(run.port, b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1024 * 1024) + b"\r\n\r\n")
        check(reply.startswith(b"HTTP/1.1 431"), "a 1 MB request head is refused with 431")
        for raw in (b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"\x00\xff\x10\x13\r\n\r\n", b"GET / HTTP/1.1\r\n" * 600,
                    b"GET /" + b"%" * 7000 + b" HTTP/1.1\r\n\r\n", b"\r\n" * 5000):
            request(run.port, raw, timeout=2)
        still_streaming("after a 1 MB head and malformed request lines")

        # Clients that ask for a WebSocket and leave at once, as a port scan does.
        upgrade = (b"GET /api/live HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        for _ in range(50):
            try:
                with socket.create_connection(("127.0.0.1", run.port), timeout=2) as s:
                    s.sendall(upgrade)
            except OSError:
                pass
        still_streaming("after 50 clients that left right after asking for a WebSocket")
        with open(os.path.join(run.dir, "stderr.txt")) as f:
            check("device not open" not in f.read(), "clients that leave early leave nothing on standard error")

        # A burst of 10,000 requests from 16 clients, a connection each.
        done = [0] * 16

        def burst(i):
            for _ in range(625):
                if status(run.port, "/api/current") in (200, 503):
                    done[i] += 1

        threads = [threading.Thread(target=burst, args=(i,)) for i in range(16)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        print("burst: %d of 10000 requests answered" % sum(done), flush=True)
        check(sum(done) > 9000, "the burst of 10,000 requests is answered")
        still_streaming("after the burst")
        rss = rss_kb(run.brevio.pid)
        print("RSS: %d kB at the start, %d kB after everything" % (base_rss, rss), flush=True)
        check(rss - base_rss < 20 * 1024, "memory stays bounded (less than 20 MB more)")
        deadline = time.time() + 40
        while time.time() < deadline and status(run.port) != 200:
            time.sleep(0.5)
        check(status(run.port) == 200, "the page is served again")
    finally:
        run.stop()
    if failures:
        run.err.close()
        with open(os.path.join(run.dir, "stderr.txt")) as f:
            sys.stderr.write(f.read()[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    BIN = ap.parse_args().bin
    sys.exit(main())
