#!/usr/bin/env python3
"""tools/idlecost, run short: it measures the configuration it says it does and prints
every floor beside brevio's figure.

- brevio received packets to the end (data.csv was rewritten within the last seconds);
- data.csv was two files taking turns, never a new file per packet;
- brevio's figure and each floor (socat, the Qt reader, the Qt reader keeping a data.csv
  whole) are printed.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args = ap.parse_args()
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "idlecost"), "--bin", args.bin,
                           "--minutes", "0.3", "--settle", "8", "--interval", "500"],
                          capture_output=True, text=True, timeout=150)
    out = done.stdout
    print(out)
    print(done.stderr, file=sys.stderr)
    failures = []
    if done.returncode != 0:
        failures.append("idlecost exited with %d" % done.returncode)
    age = re.search(r"data\.csv last written ([0-9.]+) s before the end", out)
    if not age or float(age.group(1)) > 5:
        failures.append("brevio did not write data.csv to the end of the span")
    files = re.search(r"data\.csv: (\d+) different files seen in (\d+) looks", out)
    if not files or not 1 <= int(files.group(1)) <= 2 or int(files.group(2)) < 20:
        failures.append("data.csv was not two files taking turns")
    own = re.search(r"scheduler run time: ([0-9.]+) s in the span: ([0-9.]+) s of CPU per hour", out)
    if not own or float(own.group(1)) <= 0:
        failures.append("no figure for brevio")

    def floor(label):
        m = re.search(r"floor \(%s\): ([0-9.]+) s: ([0-9.]+) s of CPU per hour" % re.escape(label), out)
        return float(m.group(1)) if m else None

    socat = floor("socat woken by 99 bytes over loopback TCP every 500 ms")
    reader = floor("a Qt program reading the same bytes")
    keeper = floor("the same, also keeping a data.csv whole as brevio does")
    for name, value in (("socat", socat), ("Qt reader", reader), ("Qt reader keeping a file", keeper)):
        if value is None or value <= 0:
            failures.append("no %s floor" % name)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
