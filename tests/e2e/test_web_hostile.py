#!/usr/bin/env python3
"""brevio's web server under hostile clients, while it streams from vpsim (all on 127.0.0.1).

In turn: 200 slow connections sending a byte a second (with /healthz timed while they
are open), a 1 MB request head, malformed request lines, a burst of 10,000 requests,
numbers that overflow, HEAD, Connection: close and HTTP/1.0, ISO times encoded as
browsers and Python encode them, 50 viewers with a browser's connection pattern, a
client that pipelines 4,000 requests and never reads, a push client that sends pings
and never reads, and a raw history request on a generated ten-year store. Checked after
each: brevio still runs, packets keep arriving (data.csv keeps being replaced with new
packet times), its memory stays within the bound stated there, and the page is served
again afterwards. The figures measured are printed.
"""
import argparse
import base64
import json
import os
import sqlite3
import struct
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


def timed_status(port, path="/healthz", method=b"GET"):
    t0 = time.time()
    code = status_of(request(port, method + b" " + path.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
    return code, time.time() - t0


def status_of(reply):
    parts = reply.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def closes_within(port, raw, seconds):
    """Sends raw bytes; True when the answer came and the server closed within seconds."""
    s = socket.create_connection(("127.0.0.1", port), timeout=seconds)
    s.sendall(raw)
    end = time.time() + seconds
    got = b""
    try:
        while time.time() < end:
            chunk = s.recv(65536)
            if not chunk:
                return got.startswith(b"HTTP/1.1 200") or got.startswith(b"HTTP/1.0 200")
            got += chunk
    except OSError:
        return False
    finally:
        s.close()
    return False


def ws_open(port):
    """A WebSocket handshake to /api/live by hand; the socket, or None."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key + b"\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            return None
        head += chunk
    return s if head.startswith(b"HTTP/1.1 101") else None


def ws_frame(opcode, payload):
    mask = os.urandom(4)
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class Sampler:
    """The highest RSS of a process while it runs, sampled every 20 ms."""

    def __init__(self, pid):
        self.pid, self.most, self.stop = pid, rss_kb(pid), threading.Event()
        self.t = threading.Thread(target=self.run)
        self.t.start()

    def run(self):
        while not self.stop.wait(0.02):
            self.most = max(self.most, rss_kb(self.pid))

    def end(self):
        self.stop.set()
        self.t.join()
        return self.most


class Run:
    def __init__(self, data_dir=None):
        self.dir = data_dir or tempfile.mkdtemp(prefix="brevio-hostile-")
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


def read_answer(s):
    """One answer on a keep-alive connection: (status, body)."""
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(65536)
        if not chunk:
            return 0, b""
        got += chunk
    head, _, body = got.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return status_of(head), body


def protocol(run, check):
    for query in ("step=2305843009213693952", "step=4611686018427387904", "to=9223372036854775807",
                  "from=-9223372036854775808&to=0", "to_ms=9223372036854775807"):
        check(status(run.port, "/api/history?" + query) == 400, "history with %s is answered 400" % query)
    check(run.brevio.poll() is None, "brevio still runs after the overflow values")
    check(status_of(request(run.port, b"HEAD /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) == 200,
          "HEAD /healthz is answered 200")
    check(closes_within(run.port, b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1.0),
          "Connection: close is closed at once after the answer")
    check(closes_within(run.port, b"GET /healthz HTTP/1.0\r\n\r\n", 1.0), "HTTP/1.0 is closed at once after the answer")
    frm = "2026-06-15T12%3A00%3A00%2B02%3A00"
    reply = request(run.port, ("GET /api/history?from=%s&to=2026-06-16T00%%3A00%%3A00Z HTTP/1.1\r\nHost: x\r\n"
                               "Connection: close\r\n\r\n" % frm).encode())
    body = reply.partition(b"\r\n\r\n")[2]
    check(status_of(reply) == 200 and json.loads(body).get("from_ms") == 1781517600000,
          "ISO times encoded with %3A and %2B are read")


def viewers(run, check, count=50):
    """count viewers at once, each as a browser opens the page: six connections for the
    page and its files, left open as keep-alives, the three API requests, and the push
    channel, all held open until every viewer is in."""
    files = ["/", "/style.css", "/uPlot.min.css", "/uPlot.iife.min.js", "/app.js", "/favicon.svg"]
    apis = ["/api/current", "/api/stats", "/api/history?step=300&fields=temp_out,dew_point,barometer,wind_speed,"
            "wind_gust,rain"]
    served = [False] * count
    held = []
    lock = threading.Lock()
    go = threading.Event()

    def viewer(i):
        go.wait()
        socks = []
        try:
            ok = True
            for path in files:
                s = socket.create_connection(("127.0.0.1", run.port), timeout=15)
                socks.append(s)
                s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate\r\n\r\n" % path).encode())
            for s in socks:
                ok = read_answer(s)[0] == 200 and ok
            for path in apis:
                # A browser reuses its keep-alives; one closed meanwhile is opened anew.
                for attempt in range(2):
                    try:
                        socks[0].sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
                        code = read_answer(socks[0])[0]
                    except OSError:
                        code = 0
                    if code:
                        break
                    socks[0] = socket.create_connection(("127.0.0.1", run.port), timeout=15)
                    socks.append(socks[0])
                ok = code in (200, 503) and ok
            ws = ws_open(run.port)
            if ws:
                socks.append(ws)
                ok = len(ws.recv(2)) == 2 and ok  # the current values at once
            served[i] = ok and ws is not None
        except OSError:
            pass
        with lock:
            held.extend(socks)

    threads = [threading.Thread(target=viewer, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    go.set()
    for t in threads:
        t.join()
    code, took = timed_status(run.port)
    print("viewers: %d of %d served at once (%d connections opened); /healthz %d in %.3f s" %
          (sum(served), count, len(held), code, took), flush=True)
    check(sum(served) == count, "%d viewers at once are all served" % count)
    check(code == 200 and took < 1.0, "/healthz answers within 1 s while they are open")
    for s in held:
        s.close()

    # 300 clients connecting at the same moment, each asking once.
    answered = [0]
    go = threading.Event()

    def once():
        go.wait()
        if timed_status(run.port)[0] == 200:
            with lock:
                answered[0] += 1

    threads = [threading.Thread(target=once) for _ in range(300)]
    for t in threads:
        t.start()
    go.set()
    for t in threads:
        t.join()
    print("300 clients connecting at once: %d answered" % answered[0], flush=True)
    check(answered[0] == 300, "300 clients connecting at once are all answered")


def never_reads(run, check):
    base = rss_kb(run.brevio.pid)
    # 4,000 pipelined requests on one connection that never reads its answers.
    s = socket.create_connection(("127.0.0.1", run.port), timeout=30)
    many = b"".join(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" if i % 2 else b"GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n"
                    for i in range(4000))
    sampler = Sampler(run.brevio.pid)
    threading.Thread(target=lambda: s.sendall(many), daemon=True).start()
    time.sleep(5)
    code, took = timed_status(run.port)
    most = sampler.end()
    print("pipelined, never read: RSS %d kB before, at most %d kB (+%d kB); /healthz %d in %.3f s" %
          (base, most, most - base, code, took), flush=True)
    check(most - base < 16 * 1024, "4,000 pipelined requests never read: memory grows less than 16 MB")
    check(code == 200, "/healthz answers meanwhile")
    s.close()

    # A push client that sends 20 MB of pings and never reads.
    ws = ws_open(run.port)
    check(ws is not None, "a push client connects")
    if ws:
        ping = ws_frame(0x9, b"p" * 125)
        sampler = Sampler(run.brevio.pid)
        done = threading.Event()

        def flood():
            try:
                ws.sendall(ping * (20 * 1024 * 1024 // len(ping)))
            except OSError:
                pass
            done.set()

        threading.Thread(target=flood, daemon=True).start()
        done.wait(60)
        time.sleep(1)
        most = sampler.end()
        print("pings, never read: 20 MB sent (%s), RSS at most %d kB (+%d kB)" %
              ("all" if done.is_set() else "not all", most, most - base), flush=True)
        check(most - base < 16 * 1024, "20 MB of pings never read: memory grows less than 16 MB")
        ws.close()
    time.sleep(1)


def big_store(check, years=10):
    """A raw history request on a generated store of ten years of 5-minute records."""
    run = Run()
    try:
        db = os.path.join(run.dir, "history.sqlite")
        deadline = time.time() + 30
        while time.time() < deadline and not (os.path.exists(db) and status(run.port) == 200):
            time.sleep(0.3)
        run.stop()
        con = sqlite3.connect(db)
        columns = [r[1] for r in con.execute("PRAGMA table_info(archive)")]
        newest = con.execute("SELECT min(time) FROM archive").fetchone()[0] or int(time.time())
        first = newest - years * 365 * 86400
        values = {"interval": 5, "temp_out": 600, "hum_out": 50, "barometer": 30000, "wind_speed": 5}
        cols = [c for c in columns if c == "time" or c in values]
        rows = ((t,) + tuple(values[c] for c in cols[1:]) for t in range(first, newest - 300, 300))
        with con:
            con.executemany("INSERT OR IGNORE INTO archive (%s) VALUES (%s)" % (",".join(cols), ",".join("?" * len(cols))),
                            rows)
        count = con.execute("SELECT count(*) FROM archive").fetchone()[0]
        con.close()
        run = Run(run.dir)
        deadline = time.time() + 60
        while time.time() < deadline and status(run.port) != 200:
            time.sleep(0.3)
        base = rss_kb(run.brevio.pid)
        sampler = Sampler(run.brevio.pid)
        t0 = time.time()
        reply = request(run.port, b"GET /api/history?from=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                        timeout=60)
        took = time.time() - t0
        most = sampler.end()
        doc = json.loads(reply.partition(b"\r\n\r\n")[2] or b"{}")
        print("raw history on %d records: %d returned, more=%s, %d bytes in %.2f s; RSS %d kB before, at most %d kB "
              "(+%d kB)" % (count, doc.get("count", -1), doc.get("more"), len(reply), took, base, most, most - base),
              flush=True)
        check(doc.get("count") == 10000 and doc.get("more") is True and doc.get("next"),
              "a raw request on a ten-year store gets 10,000 records and the way to the rest")
        check(most - base < 32 * 1024, "memory grows less than 32 MB for it")
        nxt = doc.get("next", "")
        check(status(run.port, nxt) == 200 if nxt else False, "the rest is there at 'next'")
        check(run.brevio.poll() is None, "brevio still runs")
    finally:
        run.stop()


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
        # The page and its health check answer meanwhile, at once.
        times = []
        codes = []
        for _ in range(20):
            code, took = timed_status(run.port)
            codes.append(code)
            times.append(took)
            time.sleep(0.2)
        print("slow-loris: %d of 200 open; /healthz %s, slowest %.3f s" % (len(slow), sorted(set(codes)), max(times)),
              flush=True)
        check(codes == [200] * 20 and max(times) < 1.0, "/healthz answers 200 within 1 s while 200 slow connections are open")
        check(status(run.port, "/") == 200, "the page is served while 200 slow connections are open")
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
        # And, as a scan does too, clients that leave at once without a word, or halfway
        # through a request, or with a reset instead of a close.
        for sent, reset in ((upgrade, False), (b"", False), (b"GET /api/cur", False), (upgrade[:60], False),
                            (upgrade, True)):
            for _ in range(50):
                try:
                    with socket.create_connection(("127.0.0.1", run.port), timeout=2) as s:
                        if reset:
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        s.sendall(sent)
                except OSError:
                    pass
        still_streaming("after 250 clients that left at once, halfway or right after asking for a WebSocket")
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

        protocol(run, check)
        viewers(run, check)
        never_reads(run, check)
        still_streaming("after the clients that never read")
        big_store(check)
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
