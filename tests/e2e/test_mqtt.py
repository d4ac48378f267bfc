#!/usr/bin/env python3
"""End-to-end run of `brevio --headless` with vpsim and a real mosquitto broker.

Everything listens on 127.0.0.1 only. Checked: the outside temperature of a packet in
`<base>/state` is the one data.csv shows for the same packet, Home Assistant finds a
retained discovery configuration, availability is "online" while brevio runs and
"offline" after SIGTERM, and the broker password is in no file and no log line.
"""
import argparse
import getpass
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
from e2esupport import free_port, wait_for

BIN = None
USER, PASSWORD = "station", "br0ker pw&"


def find_mosquitto():
    return shutil.which("mosquitto") or next(
        (p for p in ("/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto") if os.path.exists(p)), None)


class Subscriber(threading.Thread):
    """mosquitto_sub on every topic; keeps (topic, payload) in arrival order."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.messages = []
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", USER, "-P",
                                      PASSWORD, "-t", "#", "-v", "-N", "-F", "%t\t%p\n"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.start()

    def run(self):
        for raw in iter(self.proc.stdout.readline, b""):
            topic, _, payload = raw.decode(errors="replace").rstrip("\n").partition("\t")
            self.messages.append((topic, payload))

    def on(self, topic):
        return [p for t, p in list(self.messages) if t == topic]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class MqttEndToEnd(unittest.TestCase):
    def setUp(self):
        if not find_mosquitto() or not shutil.which("mosquitto_sub") or not shutil.which("mosquitto_passwd"):
            self.skipTest("mosquitto, mosquitto_sub or mosquitto_passwd is not installed (scripts/setup installs them)")
        self.tmp = tempfile.TemporaryDirectory(prefix="brevio-mqtt-e2e-")
        self.dir = self.tmp.name
        self.procs = []
        self.port = free_port()
        passwd = os.path.join(self.dir, "passwd")
        subprocess.run(["mosquitto_passwd", "-b", "-c", passwd, USER, PASSWORD], check=True)
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            # As root, mosquitto would switch to its own user, who cannot read our private folder.
            f.write("user %s\nallow_anonymous false\npersistence false\npassword_file %s\n"
                    "listener %d 127.0.0.1\n" % (getpass.getuser(), passwd, self.port))
        broker = subprocess.Popen([find_mosquitto(), "-c", conf], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.procs.append(broker)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False
        self.assertTrue(wait_for(listening, 10), "mosquitto did not start")

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.tmp.cleanup()

    def start_vpsim(self):
        p = subprocess.Popen([os.path.join(BIN, "vpsim"), "--tcp", "127.0.0.1:0", "--interval", "2000"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        m = re.match(r"tcp [\d.]+:(\d+)", p.stdout.readline().decode().strip())
        self.assertTrue(m)
        return int(m.group(1))

    def test_state_matches_data_csv_and_availability_follows_brevio(self):
        vp = self.start_vpsim()
        with open(os.path.join(self.dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=%d\n"
                    "[WeatherLink]\nWLFrequency=0\n[Wunderground]\nWunderId=KTEST12\n"
                    "[MQTT]\nMqttEnabled=1\nMqttHost=127.0.0.1\nMqttPort=%d\nMqttUser=%s\nMqttPassword=%s\n"
                    "MqttInterval=0\n" % (vp, self.port, USER, PASSWORD))
        sub = Subscriber(self.port)
        env = dict(os.environ, BREVIO_KEY_FILE=os.path.join(self.dir, "key", "credential.key"))
        brevio = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", self.dir],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(brevio)
        err = []
        threading.Thread(target=lambda: [err.append(l.decode(errors="replace")) for l in brevio.stderr],
                         daemon=True).start()

        base = "brevio/ktest12"
        # Outside temperature by packet time, from data.csv (local time is UTC here) and from MQTT.
        csv_temps = {}
        csv = os.path.join(self.dir, "data.csv")

        def read_csv():
            try:
                with open(csv) as f:
                    parts = f.read().split(",")
            except OSError:
                return
            if len(parts) > 13:
                stamp = "%04d-%02d-%02dT%02d:%02d:%02d" % tuple(int(x) for x in parts[1:7])
                csv_temps[stamp] = float(parts[13])

        def matched():
            read_csv()
            for payload in sub.on(base + "/state"):
                state = json.loads(payload)
                stamp = state["time"].replace("+00:00", "")
                if stamp in csv_temps:
                    return stamp, state["temp_out"], csv_temps[stamp]
            return None

        self.assertTrue(wait_for(lambda: matched() is not None, 60, 0.2),
                        "no state message matched a data.csv line; stderr:\n" + "".join(err[-30:]))
        stamp, mqtt_temp, csv_temp = matched()
        self.assertEqual(mqtt_temp, csv_temp, "packet at " + stamp)

        self.assertIn("online", sub.on(base + "/availability"))
        config = sub.on("homeassistant/sensor/brevio_ktest12/temp_out/config")
        self.assertTrue(config)
        self.assertEqual(json.loads(config[-1])["device_class"], "temperature")

        brevio.send_signal(signal.SIGTERM)
        self.assertEqual(brevio.wait(20), 0)
        self.assertTrue(wait_for(lambda: sub.on(base + "/availability")[-1:] == ["offline"], 10))
        sub.stop()

        for name in ("Tolvane.ini", "log.txt"):
            with open(os.path.join(self.dir, name), errors="replace") as f:
                self.assertNotIn("br0ker", f.read(), name)
        self.assertNotIn("br0ker", "".join(err))

    def start_brevio(self, data_dir, vp_port, extra=""):
        os.makedirs(data_dir, exist_ok=True)
        with open(os.path.join(data_dir, "Tolvane.ini"), "w") as f:
            f.write("[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=%d\n"
                    "[WeatherLink]\nWLFrequency=0\n[Wunderground]\nWunderId=KTEST12\n[Web]\nWebEnabled=0\n"
                    "[MQTT]\nMqttEnabled=1\nMqttHost=127.0.0.1\nMqttPort=%d\nMqttUser=%s\nMqttPassword=%s\n"
                    "MqttInterval=0\n%s" % (vp_port, self.port, USER, PASSWORD, extra))
        env = dict(os.environ, BREVIO_KEY_FILE=os.path.join(self.dir, "key", "credential.key"))
        p = subprocess.Popen([os.path.join(BIN, "brevio"), "--headless", "--quiet", "--data-dir", data_dir],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(p)
        lines = []
        threading.Thread(target=lambda: [lines.append(l.decode(errors="replace")) for l in p.stderr],
                         daemon=True).start()
        return p, lines

    def test_two_brevios_with_default_settings_both_stay_connected(self):
        # Two data folders with the same station name (a second computer, or a test copy
        # beside the service): each gets a client id of its own, so the broker keeps both.
        vp1, vp2 = self.start_vpsim(), self.start_vpsim()
        first, log1 = self.start_brevio(os.path.join(self.dir, "one"), vp1)
        second, log2 = self.start_brevio(os.path.join(self.dir, "two"), vp2)
        connected = lambda lines: any("MQTT: connected to broker" in l for l in lines)
        self.assertTrue(wait_for(lambda: connected(log1) and connected(log2), 30),
                        "".join(log1[-20:] + log2[-20:]))
        # Long enough for a broker that drops one of two equal ids to have done it twice.
        wait_for(lambda: False, 12)
        for lines in (log1, log2):
            text = "".join(lines)
            self.assertEqual(text.count("MQTT: connected to broker"), 1, text)
            self.assertNotIn("lost", text)
            self.assertNotIn("same client id", text)
        for p in (first, second):
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(20), 0)

    def test_a_client_id_taken_over_is_one_error(self):
        vp1, vp2 = self.start_vpsim(), self.start_vpsim()
        same = "MqttClientId=shared-id\n"
        first, log1 = self.start_brevio(os.path.join(self.dir, "one"), vp1, same)
        self.assertTrue(wait_for(lambda: any("MQTT: connected to broker" in l for l in log1), 30), "".join(log1))
        second, log2 = self.start_brevio(os.path.join(self.dir, "two"), vp2, same)
        self.assertTrue(wait_for(lambda: any("same client id" in l for l in log1 + log2), 30),
                        "".join(log1[-20:] + log2[-20:]))
        wait_for(lambda: False, 8)
        errors = [l for l in log1 + log2 if "same client id" in l]
        # Each program says it at most once, however often the two knock each other off.
        self.assertLessEqual(sum("same client id" in l for l in log1), 1, "".join(log1))
        self.assertLessEqual(sum("same client id" in l for l in log2), 1, "".join(log2))
        self.assertTrue(all(l.startswith("Error") for l in errors), errors)
        for p in (first, second):
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(20), 0)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    args, rest = ap.parse_known_args()
    BIN = args.bin
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
