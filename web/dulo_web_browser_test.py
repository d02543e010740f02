#!/usr/bin/python3
"""dulo_web in a real browser: headless chromium, driven through its DevTools
protocol, opens the page of dulo_web, which watches the real server with the
default configuration and a moving tracker. Checks that the tracker panel
shows moving values, an analog trace grows, a button light changes, and that
the header shows the link lost and back when the server is restarted. Leaves
a screenshot of the page in the build tree (dulo_web_page.png).

Skips (status 77) when chromium is not installed.

usage: dulo_web_browser_test.py DULO_WEB DULO DULO_CFG SCREENSHOT
"""
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

DULO_WEB, DULO, DULO_CFG, SCREENSHOT = sys.argv[1:5]
WAIT = 20
START = time.time()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevTools:
    """One DevTools WebSocket session with a page."""

    def __init__(self, url):
        m = re.match(r"ws://([^/:]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n\r\n"
                           % (m.group(3), m.group(1), m.group(2), key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 101"), head
        self.next_id = 0

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0xfe]) + struct.pack(">H", n))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _frame(self):
        while True:
            if len(self.buf) >= 2:
                n, h = self.buf[1] & 0x7f, 2
                if n == 126 and len(self.buf) >= 4:
                    n, h = struct.unpack(">H", self.buf[2:4])[0], 4
                elif n == 127 and len(self.buf) >= 10:
                    n, h = struct.unpack(">Q", self.buf[2:10])[0], 10
                if n < 126 or h > 2:
                    if len(self.buf) >= h + n:
                        payload, self.buf = self.buf[h:h + n], self.buf[h + n:]
                        return payload
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise AssertionError("DevTools closed")
            self.buf += chunk

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            m = json.loads(self._frame())
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise AssertionError("%s: %s" % (method, m["error"]))
                return m["result"]

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r["result"].get("value")

    def wait(self, expression, what, seconds=WAIT):
        if os.environ.get("DULO_WEB_TEST_TIMES"):
            print("%.2f s: waiting for %s" % (time.time() - START, what))
        end = time.time() + seconds
        while time.time() < end:
            v = self.js(expression)
            if v:
                return v
            time.sleep(0.1)
        raise AssertionError("the page did not show " + what)


def main():
    chromium = shutil.which("chromium")
    if chromium is None:
        print("SKIP: chromium is not installed (scripts/setup.sh installs it)")
        return 77
    tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    cfg = os.path.join(tmp.name, "web.cfg")
    with open(DULO_CFG) as f, open(cfg, "w") as out:
        out.write(f.read() + "\ndulo_ForceDevice_Example_Server Arm0 60\n")
    dulo_port = free_port()
    procs = []

    def start_server():
        p = subprocess.Popen([DULO, "-f", cfg, str(dulo_port)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        procs.append(p)
        return p

    server = start_server()
    web = subprocess.Popen([DULO_WEB, "-port", "0", "-server", "localhost:%d" % dulo_port],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(web)
    browser = None
    try:
        url = re.search(r"(http://\S+/)", web.stdout.readline()).group(1)
        browser = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                                    "--no-first-run", "--disable-extensions", "--remote-debugging-port=0",
                                    "--user-data-dir=" + os.path.join(tmp.name, "profile"),
                                    "--window-size=1400,900", "about:blank"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        procs.append(browser)
        devtools_port = None
        end = time.time() + WAIT
        while devtools_port is None and time.time() < end:
            line = browser.stderr.readline()
            m = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if m:
                devtools_port = int(m.group(1))
        assert devtools_port, "chromium did not start"
        if os.environ.get("DULO_WEB_TEST_TIMES"):
            print("%.2f s: chromium is up" % (time.time() - START))
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % devtools_port))
        page = next(t for t in targets if t["type"] == "page")
        dt = DevTools(page["webSocketDebuggerUrl"])
        dt.call("Page.enable")
        dt.call("Page.navigate", url=url)
        where = "@localhost:%d" % dulo_port
        panel = lambda kind, dev: "document.getElementById('panel-%s-%s%s')" % (kind, dev, where)

        # Every default device gets its panel.
        for kind, dev in [("tracker", "Tracker0"), ("analog", "Analog0"), ("button", "Button0"),
                          ("dial", "Dial0"), ("tracker", "Arm0")]:
            dt.wait(panel(kind, dev) + " !== null", "the %s panel of %s" % (kind, dev))
        dt.wait(panel("tracker", "Tracker0") + ".querySelectorAll('tr[data-sensor]').length == 2",
                "both sensors of Tracker0")
        # The tracker's numbers move.
        position = panel("tracker", "Arm0") + ".querySelector('tr[data-sensor=\"0\"]').innerText"
        first = dt.js(position)
        dt.wait(position + " !== %s" % json.dumps(first), "Arm0's position moving")
        # The analog trace grows.
        samples = "Number(%s.dataset.samples || 0)" % panel("analog", "Analog0")
        count = dt.js(samples)
        dt.wait("%s > %d + 20" % (samples, count), "the analog trace growing")
        # A button light changes.
        lights = "[...%s.querySelectorAll('.light')].map(l => l.classList.contains('lit')).join()" % \
                 panel("button", "Button0")
        was = dt.js(lights)
        dt.wait("%s !== %s" % (lights, json.dumps(was)), "a button light changing")
        dt.wait("document.querySelector('#links .state.up') !== null", "the link connected")
        time.sleep(1.0)  # a few seconds of paths in the views for the picture
        shot = dt.call("Page.captureScreenshot", format="png")
        with open(SCREENSHOT, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

        # The server restarts: the header shows the link lost, then back.
        server.send_signal(signal.SIGTERM)
        server.wait(WAIT)
        dt.wait("document.querySelector('#links .state.down') !== null", "the link reconnecting")
        start_server()
        dt.wait("document.querySelector('#links .state.up') !== null", "the link connected again")
        count = dt.js(samples)
        dt.wait("%s > %d + 5" % (samples, count), "analog values after the restart")
        print("ok: the page shows every device live and the link coming back; screenshot in " + SCREENSHOT)
        return 0
    finally:
        # Chromium is asked to end, so that it takes its helper processes along.
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        tmp.cleanup()


if __name__ == "__main__":
    sys.exit(main())
