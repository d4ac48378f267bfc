#!/usr/bin/env python3
"""The demo (scripts/demo, what scripts/run starts after building) when ports are taken.

- the simulator's port is taken: the demo fails at once, names the port and the way out
  (BREVIO_DEMO_PORT), and starts no brevio that would talk to whatever holds the port;
- the page's port is taken: the demo prints what brevio reports (no page, and why), not
  a link that would open the other program;
- a later run on another BREVIO_DEMO_PORT, over a settings file that holds only a [Web]
  section: brevio is pointed at the new simulator and receives packets, and the printed
  link is the page brevio serves.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2esupport import free_port, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Demo:
    """scripts/demo in a session of its own, its output collected in files."""

    def __init__(self, build, data, port):
        self.out_name = os.path.join(data, "demo.out")
        self.err_name = os.path.join(data, "demo.err")
        env = dict(os.environ, BREVIO_BUILD_DIR=build, BREVIO_DEMO_DIR=data, BREVIO_DEMO_PORT=str(port),
                   BREVIO_KEY_FILE=os.path.join(data, "key"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.out = open(self.out_name, "w")
        self.err = open(self.err_name, "w")
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "demo"), "--quiet"], env=env,
                                     stdout=self.out, stderr=self.err, start_new_session=True)

    def text(self):
        with open(self.out_name) as f, open(self.err_name) as g:
            return f.read() + g.read()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.out.close()
        self.err.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    build = os.path.abspath(ap.parse_args().build)
    failures = []
    passed = []

    def check(cond, what, detail=""):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if cond:
            passed.append(what)
        else:
            failures.append(what)
            if detail:
                print(detail, flush=True)

    with tempfile.TemporaryDirectory(prefix="brevio-demo-test-") as data:
        # The simulator's port is held by another program.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        demo = Demo(build, data, taken)
        ended = wait_for(lambda: demo.proc.poll() is not None, 30)
        text = demo.text()
        demo.stop()
        check(ended and demo.proc.returncode != 0, "a taken simulator port ends the demo with an error", text)
        check("cannot listen on 127.0.0.1:%d" % taken in text and "BREVIO_DEMO_PORT" in text,
              "the demo names the taken port and BREVIO_DEMO_PORT", text)
        check("brevio --headless" not in text and not os.path.exists(os.path.join(data, "Tolvane.ini")),
              "no brevio is started against the other program", text)
        holder.close()

        # A settings file with only a [Web] section, on a page port that is taken.
        web_holder = socket.socket()
        web_holder.bind(("127.0.0.1", 0))
        web_holder.listen(1)
        web_taken = web_holder.getsockname()[1]
        with open(os.path.join(data, "Tolvane.ini"), "w") as f:
            f.write("[Web]\nWebPort=%d\n" % web_taken)
        demo = Demo(build, data, free_port())
        said = wait_for(lambda: "run: no web page:" in demo.text() or "run: the web page:" in demo.text(), 40)
        text = demo.text()
        demo.stop()
        web_holder.close()
        check(said and "run: no web page: cannot listen on 127.0.0.1:%d" % web_taken in text,
              "a taken page port is reported as brevio reports it", text)
        check("http://127.0.0.1:%d/" % web_taken not in text, "no link to the other program is printed", text)

        # A later run on another simulator port, the page on a free port.
        web_port = free_port()
        settings_file = os.path.join(data, "Tolvane.ini")
        with open(settings_file) as f:
            settings = f.read()
        with open(settings_file, "w") as f:
            f.write(re.sub(r"(?m)^WebPort=\d+$", "WebPort=%d" % web_port, settings))
        sim_port = free_port()
        demo = Demo(build, data, sim_port)
        csv = os.path.join(data, "data.csv")
        start = time.time()
        fresh = wait_for(lambda: os.path.exists(csv) and os.stat(csv).st_mtime > start, 60)
        linked = wait_for(lambda: "run: the web page: http://127.0.0.1:%d/" % web_port in demo.text(), 20)
        served = False
        if linked:
            try:
                # Straight to loopback, whatever proxy the environment names.
                opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                with opener.open("http://127.0.0.1:%d/" % web_port, timeout=5) as r:
                    served = r.status == 200
            except OSError as e:
                print("the page: %s" % e, flush=True)
        text = demo.text()
        demo.stop()
        check(fresh, "a run on a new BREVIO_DEMO_PORT receives packets from its own simulator", text)
        with open(os.path.join(data, "Tolvane.ini")) as f:
            settings = f.read()
        check("TcpPort=%d\n" % sim_port in settings and "ComMode=0\n" in settings,
              "the demo's settings follow the simulator it starts", settings)
        check(linked and served, "the printed link is the page brevio serves", text)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
