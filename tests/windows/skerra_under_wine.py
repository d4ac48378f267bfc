#!/usr/bin/env python3
"""skerra built for Windows, run under Wine against a fake APRS-IS server on 127.0.0.1.

skerra's own tests drive it through POSIX (posix_spawn, poll, rlimits), so under Wine the
program itself is run: its Windows socket code connects (first to a closed port, which it
must pass over, then to the fake server), logs in, sends the report and writes its result
file; a second run with no server that answers ends with status 1 and says so. Usage:
skerra_under_wine.py SKERRA_EXE. Prints one line per case.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True

DATA = "N0CALL>APRS,TCPIP*:@141200z4903.50N/07201.75W_225/000g000t050BR1232"


class FakeAprsServer:
    """Greets, reads the login line, answers it, reads the report, and closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(60)
        self.received = b""
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def port(self):
        return self.sock.getsockname()[1]

    def read_lines(self, conn, n):
        """Reads until n lines in all have arrived (or the peer closes)."""
        while self.received.count(b"\n") < n:
            chunk = conn.recv(4096)
            if not chunk:
                return
            self.received += chunk

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(60)
            conn.sendall(b"# aprsc 2.1.10-fake\r\n")
            self.read_lines(conn, 1)
            conn.sendall(b"# logresp N0CALL verified, server FAKE1\r\n")
            self.read_lines(conn, 2)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(skerra, work, args):
    p = subprocess.run(["wine", skerra] + args, cwd=work, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout.replace("\r\n", "\n")


def main():
    skerra = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        server = FakeAprsServer()
        unreachable = f"127.0.0.1,{closed_port()}"
        with open(os.path.join(work, "ServersCwop.txt"), "w", newline="") as f:
            f.write(f"{unreachable}\r\n127.0.0.1,{server.port()}\r\n")
        code, out = run(skerra, work, ["N0CALL", "13579", DATA, "ServersCwop.txt"])
        server.thread.join(10)
        result = open(os.path.join(work, "aprsResult.txt")).read() if os.path.exists(
            os.path.join(work, "aprsResult.txt")) else ""
        expected = f"user N0CALL pass 13579 vers brevio 1.2.3\r\n{DATA}\r\n".encode()
        if code == 0 and out == "" and result.strip() == "success" and server.received == expected:
            print("skerra under Wine: past a closed port, logged in and sent the report: success")
        else:
            failures += 1
            print(f"FAIL: skerra under Wine: status {code}, output {out!r}, result {result!r}, "
                  f"server got {server.received!r}")

        with open(os.path.join(work, "ServersCwop.txt"), "w", newline="") as f:
            f.write(f"{unreachable}\r\n")
        code, out = run(skerra, work, ["N0CALL", "-1", DATA, "ServersCwop.txt"])
        if code == 1 and out == "Error: could not connect to any APRS servers\n":
            print("skerra under Wine: no server takes it: status 1 and the reason")
        else:
            failures += 1
            print(f"FAIL: skerra under Wine, no server: status {code}, output {out!r}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
