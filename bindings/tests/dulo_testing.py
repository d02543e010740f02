"""Helpers for the module's tests: built programs, free ports, servers run as
child processes (always stopped), and loops that run mainloop() until
something has happened."""

import os
import signal
import socket
import subprocess
import tempfile
import time

BUILD_DIR = os.environ.get("DULO_BUILD_DIR", ".")
SOURCE_DIR = os.environ.get("DULO_SOURCE_DIR", ".")

_next_port = 20000 + (os.getpid() * 53) % 20000


def program(name):
    """Path of a program built by the project."""
    return os.path.join(BUILD_DIR, "bin", name)


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago. Ports rotate from a
    place that depends on the process id, away from the ephemeral range, so
    parallel tests rarely meet."""
    global _next_port
    for _ in range(2000):
        port = _next_port
        _next_port = 20000 if _next_port >= 39999 else _next_port + 1
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no free port")


def _listening(port):
    """True when a socket listens on `port`. Read from the kernel's table, not
    by connecting: a probe would be a client to the server (and take the
    first client's log file)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                return True
    return False


class Child:
    """A program run with its output captured to files; stopped (SIGINT, then
    SIGKILL) by stop() or when used as a context manager."""

    def __init__(self, args, env=None):
        """`env`: the environment (default: this one, without the sanitizer
        runtime, which is preloaded for the interpreter only)."""
        self.dir = tempfile.TemporaryDirectory(prefix="dulo_py_")
        self._out = open(os.path.join(self.dir.name, "stdout"), "wb")
        self._err = open(os.path.join(self.dir.name, "stderr"), "wb")
        if env is None:
            env = dict(os.environ)
            env.pop("LD_PRELOAD", None)
        self.process = subprocess.Popen(args, stdout=self._out, stderr=self._err,
                                        stdin=subprocess.DEVNULL, env=env)

    def out(self):
        with open(self._out.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def err(self):
        with open(self._err.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def wait_for_output(self, needle, timeout=10.0, in_stderr=False):
        text = self.err if in_stderr else self.out
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in text():
                return True
            if not self.running():
                return needle in text()
            time.sleep(0.01)
        return False

    def stop(self, timeout=10.0):
        """Ends the program with SIGINT (SIGKILL after `timeout`); returns its
        exit status."""
        if self.running():
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def close(self):
        self.stop()
        self._out.close()
        self._err.close()
        self.dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Server(Child):
    """A program that listens on a free port of 127.0.0.1, given as the last
    argument; started again on another port when the one chosen was taken
    in between."""

    def __init__(self, args, timeout=10.0):
        for _ in range(5):
            self.port = free_port()
            super().__init__(list(args) + [str(self.port)])
            deadline = time.monotonic() + timeout
            while self.running() and time.monotonic() < deadline:
                if _listening(self.port):
                    return
                time.sleep(0.02)
            Child.close(self)
        raise RuntimeError("server did not start: " + " ".join(args))

    def name(self, device):
        return "%s@127.0.0.1:%d" % (device, self.port)


class Dulo(Server):
    """The server program `dulo` with a configuration text."""

    def __init__(self, config, args=()):
        self.config_dir = tempfile.TemporaryDirectory(prefix="dulo_cfg_")
        self.cfg = os.path.join(self.config_dir.name, "test.cfg")
        with open(self.cfg, "w") as f:
            f.write(config)
        super().__init__([program("dulo"), "-f", self.cfg] + list(args))

    def close(self):
        super().close()
        self.config_dir.cleanup()


def fixture_server():
    """The script fixture server (texts, a poser, a text listener)."""
    return Server([program("script_fixture_server")])


def loop_until(objects, done, timeout=10.0):
    """Calls mainloop() of every object until done() is true; False when
    `timeout` seconds pass first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for o in objects:
            o.mainloop()
        if done():
            return True
        time.sleep(0.005)
    return False


def loop_for(objects, seconds):
    """Calls mainloop() of every object for `seconds`."""
    loop_until(objects, lambda: False, seconds)


class Recorder:
    """A callable that keeps every (userdata, report) it is called with."""

    def __init__(self):
        self.calls = []

    def __call__(self, userdata, report):
        self.calls.append((userdata, report))

    def reports(self):
        return [r for _, r in self.calls]
