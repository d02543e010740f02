#!/usr/bin/python3
"""dulo_web end to end: the real server with the default configuration (and
a moving tracker) on a free port, dulo_web on another, a page played by a
small HTTP and WebSocket client. Checks the page's files and refusals, the
live data of every default device, the thinning to about one update per
frame, a page that does not read being dropped without slowing the rest,
the link coming back when the server is restarted, and what a wide bind
still refuses.

usage: dulo_web_e2e_test.py DULO_WEB DULO DULO_CFG
"""
import base64
import json
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

DULO_WEB, DULO, DULO_CFG = sys.argv[1:4]
WAIT = 15  # seconds for anything that should happen at once


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline):
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def http(port, request):
    """Sends raw request bytes; returns the whole answer (the server closes)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(request)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return got
            got += chunk


def get(port, path, host="127.0.0.1"):
    answer = http(port, ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split()[1]), head.decode(), body


class Page:
    """The page's side of the WebSocket."""

    def __init__(self, port, receive_buffer=0):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Key: %s\r\n\r\n" % (port, port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 101"), head
        self.closed = False

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        assert len(data) < 126
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(bytes([0x81, 0x80 | len(data)]) + mask + masked)

    def messages(self, seconds):
        """Every JSON message that arrives within `seconds`."""
        out = []
        end = time.time() + seconds
        while not self.closed:
            left = end - time.time()
            if left <= 0:
                break
            if select.select([self.sock], [], [], left)[0]:
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.closed = True
                self.buf += chunk
            while len(self.buf) >= 2:
                n, header = self.buf[1] & 0x7f, 2
                if n == 126:
                    n, header = struct.unpack(">H", self.buf[2:4])[0], 4
                elif n == 127:
                    n, header = struct.unpack(">Q", self.buf[2:10])[0], 10
                if len(self.buf) < header + n:
                    break
                opcode, payload = self.buf[0] & 0x0f, self.buf[header:header + n]
                self.buf = self.buf[header + n:]
                if opcode == 1:
                    out.append(json.loads(payload.decode()))
                elif opcode == 8:
                    self.closed = True
        return out

    def wait_for(self, predicate, seconds=WAIT):
        """Reads messages until one satisfies `predicate`; returns those read."""
        seen = []
        end = time.time() + seconds
        while time.time() < end and not self.closed:
            for m in self.messages(0.1):
                seen.append(m)
                if predicate(m):
                    return seen
        raise AssertionError("not seen within %ss; last: %s" % (seconds, seen[-3:]))

    def close(self):
        self.sock.close()


def start_server(port, cfg, err):
    with open(err, "w") as f:
        return subprocess.Popen([DULO, "-f", cfg, str(port)], stdout=subprocess.DEVNULL, stderr=f)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class DuloWebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # The default devices and a tracker that moves.
        with open(DULO_CFG) as f:
            text = f.read()
        cls.cfg = os.path.join(cls.tmp.name, "web.cfg")
        with open(cls.cfg, "w") as f:
            f.write(text + "\ndulo_ForceDevice_Example_Server Arm0 60\n")
        cls.dulo_port = free_port()
        cls.server_err = os.path.join(cls.tmp.name, "dulo.err")
        cls.server = start_server(cls.dulo_port, cls.cfg, cls.server_err)
        assert wait_for_port(cls.dulo_port, time.time() + WAIT), "dulo did not start"
        cls.web_err = os.path.join(cls.tmp.name, "dulo_web.err")
        with open(cls.web_err, "w") as f:
            cls.web = subprocess.Popen([DULO_WEB, "-port", "0", "-server", "localhost:%d" % cls.dulo_port],
                                       stdout=subprocess.PIPE, stderr=f, text=True)
        line = cls.web.stdout.readline()
        m = re.search(r"at http://127\.0\.0\.1:(\d+)/", line)
        assert m, line
        cls.port = int(m.group(1))
        cls.where = "localhost:%d" % cls.dulo_port

    @classmethod
    def tearDownClass(cls):
        for p in (cls.web, cls.server):
            if p.poll() is None:
                p.kill()
            p.wait()
        cls.web.stdout.close()
        cls.tmp.cleanup()

    def name(self, device):
        return "%s@%s" % (device, self.where)

    def subscribed_page(self, devices, receive_buffer=0):
        page = Page(self.port, receive_buffer)
        wanted = {self.name(d) for d in devices}
        page.wait_for(lambda m: m["t"] == "state" and wanted <= {d["name"] for d in m["devices"]})
        for name in sorted(wanted):
            page.send("subscribe " + name)
        return page

    def test_1_page_files_and_refusals(self):
        status, head, body = get(self.port, "/")
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: text/html", head)
        self.assertIn(b"<title>dulo live view</title>", body)
        self.assertNotIn(b"http", body.replace(b"http-equiv", b""), "the page loads nothing from elsewhere")
        status, head, body = get(self.port, "/app.js")
        self.assertEqual(status, 200)
        self.assertIn(b"new WebSocket", body)
        for path in ["/../../etc/passwd", "/%2e%2e/etc/passwd", "/web/page/app.js", "/app.js/..", "/nope"]:
            self.assertEqual(get(self.port, path)[0], 404, path)
        self.assertEqual(get(self.port, "/", host="rebound.example")[0], 403)
        self.assertTrue(http(self.port, b"\x00\x01garbage\r\n\r\n").startswith(b"HTTP/1.1 400"))

    def test_2_every_default_device_is_live(self):
        devices = ["Tracker0", "Button0", "Dial0", "Analog0", "Text0", "Arm0"]
        page = self.subscribed_page(devices)
        msgs = page.messages(3.0)
        updates = {}
        for m in msgs:
            if m["t"] == "dev" and not m.get("snapshot"):
                updates.setdefault(m["name"], []).append(m)
        states = [m for m in msgs if m["t"] == "state"]
        self.assertTrue(states and all(l["up"] for l in states[-1]["links"]), states[-1:])
        rates = {d["name"]: d["rate"] for d in states[-1]["devices"]}
        # Tracker0: two sensors at 60 reports a second each, at most one
        # update a frame, each counting what it folds.
        tracker = [m for m in updates[self.name("Tracker0")] if "tracker" in m]
        self.assertGreater(len(tracker), 30)
        self.assertLessEqual(len(tracker), 3.0 * 62 + 5)
        # The counts carried add up to the device's rate (the same run's
        # figure, as a busy machine may not keep 120 a second).
        folded = sum(s["n"] for m in tracker for s in m["tracker"])
        rate = [d["rate"] for s in states[4:] for d in s["devices"] if d["name"] == self.name("Tracker0")]
        expected = 3.0 * sum(rate) / len(rate)
        self.assertTrue(0.7 * expected < folded < 1.3 * expected, (folded, rate))
        self.assertEqual({s["s"] for m in tracker for s in m["tracker"]}, {0, 1})
        # The moving tracker moves.
        arm = [s["p"] for m in updates[self.name("Arm0")] if "tracker" in m for s in m["tracker"] if s["s"] == 0]
        self.assertGreater(len({tuple(p) for p in arm}), 30)
        # The analog trace grows with changing values.
        analog = [m["analog"]["v"] for m in updates[self.name("Analog0")] if "analog" in m]
        self.assertGreater(len(analog), 30)
        self.assertEqual(len(analog[0]), 4)
        self.assertGreater(len({tuple(v) for v in analog}), 10)
        # The buttons flip twice a second: lights change and presses count.
        buttons = [m["button"] for m in updates[self.name("Button0")] if "button" in m]
        self.assertGreater(len({tuple(b["lit"]) for b in buttons}), 1, buttons)
        self.assertGreater(max(b["presses"][0] for b in buttons), 0)
        # The dials turn half a turn a second.
        dials = [m["dial"]["turns"][0] for m in updates[self.name("Dial0")] if "dial" in m]
        self.assertGreater(dials[-1] - dials[0], 0.5)
        page.close()

    def test_3_named_devices_only(self):
        web = subprocess.Popen([DULO_WEB, "-port", "0", self.name("Analog0"), self.name("Dial0")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            port = int(re.search(r":(\d+)/", web.stdout.readline()).group(1))
            page = Page(port)
            state = page.wait_for(lambda m: m["t"] == "state")[-1]
            self.assertEqual([d["name"] for d in state["devices"]], [self.name("Analog0"), self.name("Dial0")])
            page.send("subscribe " + self.name("Tracker0"))
            page.messages(1.0)
            self.assertTrue(page.closed, "a device not shown is refused")
            page.close()
        finally:
            web.send_signal(signal.SIGINT)
            self.assertEqual(web.wait(WAIT), 0)
            web.stdout.close()
        with web.stderr:
            self.assertIn("no such device; closed", web.stderr.read())

    def test_4_a_page_that_does_not_read_is_dropped(self):
        reader = self.subscribed_page(["Tracker0"])

        def tracker_rates(messages):
            return [d["rate"] for m in messages if m["t"] == "state" for d in m["devices"]
                    if d["name"] == self.name("Tracker0")]

        messages = reader.messages(2.0)
        before = tracker_rates(messages)[4:]
        updates_before = len([m for m in messages if m["t"] == "dev" and "tracker" in m]) / 2.0
        # Subscribed to everything, never read again, with little room to
        # hold what it does not read.
        slow = self.subscribed_page(["Tracker0", "Button0", "Dial0", "Analog0", "Text0", "Arm0"], 2048)
        start = time.time()
        tracker_updates = 0
        during = []
        while time.time() - start < 60:
            messages = reader.messages(1.0)
            tracker_updates += len([m for m in messages if m["t"] == "dev" and "tracker" in m])
            during += tracker_rates(messages)
            if "does not read" in read(self.web_err):
                break
        elapsed = time.time() - start
        self.assertIn("does not read", read(self.web_err))
        # Meanwhile the page that reads got its updates as often as before,
        # and the device's rate stayed what it was (the same run's figures
        # before, as the machine may be busy).
        self.assertGreater(tracker_updates / elapsed, 0.7 * updates_before,
                           (tracker_updates, elapsed, updates_before))
        mean = lambda v: sum(v) / len(v)
        self.assertGreater(mean(during), 0.75 * mean(before), (before, during))
        slow.close()
        reader.close()

    def test_5_the_page_sees_the_server_restart(self):
        page = self.subscribed_page(["Analog0"])
        page.wait_for(lambda m: m["t"] == "dev" and "analog" in m and not m.get("snapshot"))
        server = self.__class__.server
        server.send_signal(signal.SIGTERM)
        server.wait(WAIT)
        self.assertNotIn("dropped", read(self.server_err), "dulo_web kept up with the server")
        page.wait_for(lambda m: m["t"] == "state" and not m["links"][0]["up"])
        self.__class__.server = start_server(self.dulo_port, self.cfg, self.server_err + "2")
        page.wait_for(lambda m: m["t"] == "state" and m["links"][0]["up"])
        page.wait_for(lambda m: m["t"] == "dev" and "analog" in m)
        page.close()

    def test_6_bound_wide_it_says_so_and_still_checks_origins(self):
        web = subprocess.Popen([DULO_WEB, "-port", "0", "-bind", "0.0.0.0", self.name("Analog0")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(re.search(r":(\d+)/", web.stdout.readline()).group(1))
            self.assertIn("every host that reaches it can see these devices", web.stdout.readline())
            self.assertEqual(get(port, "/", host="lab-pc")[0], 200)
            answer = http(port, ("GET /ws HTTP/1.1\r\nHost: lab-pc:%d\r\nOrigin: http://evil.example\r\n"
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" % port).encode())
            self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer)
        finally:
            web.kill()
            web.wait()
            web.stdout.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
