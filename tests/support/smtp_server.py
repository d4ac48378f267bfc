#!/usr/bin/python3
"""A local SMTP server for the e-mail tests, on a loopback port.

  smtp_server.py PORT FOLDER MODE [CERT KEY USER PASSWORD]

MODE "accept" takes every message (STARTTLS and a login are required when CERT is
given) and writes each one, envelope and content, into FOLDER as mail-N.txt;
"refuse" answers every recipient with 550; "hang" accepts connections and never
says a word. Each try (an EHLO, or a connection in "hang") is counted in
FOLDER/connections. Prints "ready" when
it listens.
"""
import asyncio
import os
import socket
import ssl
import sys
import threading
import time

port, folder, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
count_lock = threading.Lock()


def count_connection():
    with count_lock:
        path = os.path.join(folder, "connections")
        n = int(open(path).read()) if os.path.exists(path) else 0
        with open(path + ".tmp", "w") as f:
            f.write(str(n + 1))
        os.replace(path + ".tmp", path)


if mode == "hang":
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    print("ready", flush=True)
    held = []
    while True:
        conn, _ = server.accept()
        count_connection()
        held.append(conn)  # never answered, never closed

from aiosmtpd.controller import Controller  # noqa: E402
from aiosmtpd.smtp import AuthResult, LoginPassword  # noqa: E402


class Handler:
    def __init__(self):
        self.n = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # Each try of a client greets once (the controller's own start-up look does not).
        count_connection()
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if mode == "refuse":
            return "550 5.7.1 relaying refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        text = "X-Envelope-From: %s\nX-Envelope-To: %s\nX-Tls: %s\nX-Authenticated: %s\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos), session.ssl is not None, session.authenticated)
        body = envelope.original_content.decode("utf-8", "replace")
        tmp = os.path.join(folder, "mail-%d.tmp" % self.n)
        with open(tmp, "w") as f:
            f.write(text + body)
        os.replace(tmp, os.path.join(folder, "mail-%d.txt" % self.n))
        return "250 Message accepted"


kwargs = {}
if len(sys.argv) > 4:
    cert, key, user, password = sys.argv[4:8]
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and \
            auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False)

    kwargs = dict(tls_context=ctx, require_starttls=True, auth_required=True, auth_require_tls=True,
                  authenticator=authenticator)


controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
print("ready", flush=True)
try:
    while True:
        time.sleep(3600)
finally:
    controller.stop()
