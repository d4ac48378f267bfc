#!/usr/bin/env python3
"""The alarms end to end: brevio headless streams from vpsim with a frost level above
any temperature the simulator makes (all on 127.0.0.1).

With a local SMTP server (python3-aiosmtpd, STARTTLS on a throw-away certificate and a
login whose password was set with --set): the page's /api/alarms shows the frost alarm,
the log has its Warning, and the server receives the e-mail naming the alarm, the value,
the threshold and the station; the password is in no file brevio wrote. With a server
that accepts the connection and never answers: brevio keeps streaming while the e-mail
hangs.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import free_port, wait_for

BIN = None
HERE = os.path.dirname(os.path.abspath(__file__))
SMTP = os.path.join(HERE, "..", "support", "smtp_server.py")
PASSWORD = "Mail-pw-7731"


def python_with_aiosmtpd():
    for p in ("/usr/bin/python3", sys.executable):
        if subprocess.call([p, "-c", "import aiosmtpd.controller"], stderr=subprocess.DEVNULL) == 0:
            return p
    return None


class Run:
    def __init__(self, mode):
        self.dir = tempfile.mkdtemp(prefix="brevio-alarms-")
        self.mail = os.path.join(self.dir, "smtp")
        os.mkdir(self.mail)
        cert, key = os.path.join(self.mail, "cert.pem"), os.path.join(self.mail, "key.pem")
        subprocess.check_call(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days",
                               "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.smtp_port = free_port()
        args = [PYTHON, SMTP, str(self.smtp_port), self.mail, mode]
        if mode == "accept":
            args += [cert, key, "owner", PASSWORD]
        self.smtp = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert self.smtp.stdout.readline().strip() == "ready"
        self.vpsim = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--interval", "500"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        console_port = int(self.vpsim.stdout.readline().split()[1].rsplit(":", 1)[1])
        self.web = free_port()
        with open(os.path.join(self.dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\nWriteDataCSV=1\nCsvFrequency=0\n[COM]\nComMode=0\n"
                    "TcpAddress=127.0.0.1\nTcpPort=%d\nAutoConnect=1\n[APRS]\nAprsCallsign=CW0001\n"
                    "[Web]\nWebPort=%d\n" % (console_port, self.web))
        self.env = dict(os.environ, BREVIO_KEY_FILE=os.path.join(self.dir, "key", "credential.key"))
        subprocess.check_call([os.path.join(BIN, "brevio"), "--data-dir", self.dir, "--set",
                               "Alarms.FrostEnabled=1", "Alarms.FrostBelow=200", "Alarms.FrostMail=1",
                               "Alarms.MailHost=127.0.0.1", "Alarms.MailPort=%d" % self.smtp_port,
                               "Alarms.MailSecurity=1", "Alarms.MailCaFile=" + cert, "Alarms.MailUser=owner",
                               "Alarms.MailPassword=" + PASSWORD, "Alarms.MailFrom=station@example.org",
                               "Alarms.MailTo=owner@example.org"], env=self.env, stdout=subprocess.DEVNULL)
        self.err = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.brevio = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", self.dir],
                                       stdout=subprocess.DEVNULL, stderr=self.err, env=self.env)

    def get(self, path):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.web, path), timeout=5) as r:
                return json.loads(r.read())
        except (OSError, ValueError):
            return None

    def text(self, name):
        try:
            with open(name, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        for p in (self.brevio, self.vpsim, self.smtp):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    failures = []

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            failures.append(what)

    run = Run("accept")
    try:
        def frost_active():
            doc = run.get("/api/alarms")
            return doc is not None and any(a["key"] == "Frost" for a in doc["active"])
        check(wait_for(frost_active, 60), "the page lists the frost alarm as active")
        mail_file = os.path.join(run.mail, "mail-1.txt")
        check(wait_for(lambda: os.path.exists(mail_file), 60), "the SMTP server received the e-mail")
        mail = run.text(mail_file)
        for want in ("X-Tls: True", "X-Authenticated: True", "X-Envelope-To: owner@example.org",
                     "Subject: CW0001: Frost", "Alarm: Frost", "Threshold: at or below 200 °F", "Value: ",
                     "Station: CW0001"):
            check(want in mail, "the e-mail has %r" % want)
        log = run.text(os.path.join(run.dir, "log.txt"))
        check("Alarm: Frost: " in log and "Warning" in log, "the log has the alarm's Warning")
        check(wait_for(lambda: "Alarm e-mail sent to owner@example.org" in run.text(os.path.join(run.dir, "stderr.txt")),
                       10), "the log says the e-mail went")
        for name in ("Tolvane.ini", "log.txt", "stderr.txt"):
            check(PASSWORD not in run.text(os.path.join(run.dir, name)), "the password is not in " + name)
    finally:
        run.stop()

    run = Run("hang")
    try:
        check(wait_for(lambda: run.text(os.path.join(run.mail, "connections")).strip() != "", 60),
              "brevio tried the server that never answers")
        before = run.text(os.path.join(run.dir, "data.csv"))
        check(wait_for(lambda: run.text(os.path.join(run.dir, "data.csv")) != before, 10) and run.brevio.poll() is None,
              "packets keep arriving while the e-mail hangs")
        doc = run.get("/healthz")
        check(doc is not None and doc.get("healthy", True), "the page answers while the e-mail hangs")
    finally:
        run.stop()

    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    BIN = parser.parse_args().bin
    PYTHON = python_with_aiosmtpd()
    if PYTHON is None:
        print("python3-aiosmtpd is not installed (scripts/setup installs it): the alarm e-mail test is skipped")
        sys.exit(0)
    sys.exit(main())
