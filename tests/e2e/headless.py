"""Shared helpers for end-to-end tests: run the real binary headless on a
free loopback port, and talk to it with real clients. TAVRIN_FTP_BINARY names
the executable: the window's (served with --headless) or the daemon."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("TAVRIN_FTP_BINARY", "build/tavrin-ftp")
# The command that serves without a window, before its options.
SERVE = [BINARY] if os.path.basename(BINARY) == "tavrin-ftpd" else [BINARY, "--headless"]


# What the daemon puts before each line of a session: "[12] " before logon,
# "[12 alice] " after.
SESSION_PREFIX = re.compile(r"^\[\d+(?: [^\]]+)?\] ")


def message(line):
    """A log line without its session prefix."""
    return SESSION_PREFIX.sub("", line, count=1)


class HeadlessServer:
    """The binary serving without a window, its log lines collected as they come."""

    def __init__(self, users_text=None, extra_args=(), users_file=None, env=None, preexec_fn=None,
                 interface="127.0.0.1"):
        self.folder = tempfile.TemporaryDirectory(prefix="tavrin-e2e-")
        self.users_file = users_file or os.path.join(self.folder.name, "Users.txt")
        if users_text is not None:
            with open(self.users_file, "w", encoding="utf-8") as f:
                f.write(users_text)
        self.lines = []
        self._lock = threading.Lock()
        # The machine's own configuration file (read when none is named) is
        # no business of a test's.
        if "--config" not in extra_args:
            config = os.path.join(self.folder.name, "tavrin-ftpd.conf")
            open(config, "w").close()
            extra_args = ["--config", config, *extra_args]
        self.process = subprocess.Popen(
            [*SERVE, "--interface", interface, "--port", "0", "--users", self.users_file, *extra_args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**os.environ, **(env or {})},
            preexec_fn=preexec_fn)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        listening = rf"^Listening on {re.escape(interface)} port (\d+)$"
        self.port = int(re.match(listening, self.wait_for_line(listening)).group(1))

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def wait_for_line(self, pattern, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                for line in self.lines:
                    if re.search(pattern, message(line)):
                        return message(line)
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError(f"no log line matching {pattern!r}; log: {self.lines}")

    def log(self):
        """The log lines, each without its session prefix."""
        with self._lock:
            return [message(line) for line in self.lines]

    def raw_log(self):
        """The log lines as the binary printed them."""
        with self._lock:
            return list(self.lines)

    def stop(self, sig=signal.SIGTERM):
        """Sends the signal and returns the exit status and standard error."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self._reader.join(timeout=5)
        return status, self.process.stderr.read()

    def close(self):
        self.stop(signal.SIGKILL)
        self.process.stdout.close()
        self.process.stderr.close()
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ServedFolders(unittest.TestCase):
    """A server rooted at a scratch folder for one account, and a local folder
    for what the clients fetch; made by serve(), removed after each test."""

    USER, PASSWORD = "alice", "secret"

    def serve(self, interface="127.0.0.1", host=None, extra_args=()):
        """Serves on the interface; clients reach it at host (the interface
        when not given), an IPv6 one in URLs in brackets."""
        self.server = HeadlessServer(users_text=f"{self.USER}\t{self.PASSWORD}\t{self.root.name}\n",
                                     interface=interface, extra_args=extra_args)
        self.host = host or interface
        self.url_host = f"[{self.host}]" if ":" in self.host else self.host
        self.url = f"ftp://{self.url_host}:{self.server.port}"

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.local = tempfile.TemporaryDirectory(prefix="tavrin-local-")
        self.addCleanup(self.local.cleanup)
        self.addCleanup(self.root.cleanup)

    def tearDown(self):
        self.server.close()

    def in_root(self, *parts):
        return os.path.join(self.root.name, *parts)

    def in_local(self, *parts):
        return os.path.join(self.local.name, *parts)
