"""The transfer log: one xferlog line per finished transfer and file action,
with the fields log analysers read, and its rotation."""

import ftplib
import io
import os
import re
import signal
import time
import unittest

from ftpclient import reset
from headless import HeadlessServer, ServedFolders

# current-time (five words), then the thirteen fields of the format.
LINE = re.compile(r"^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
                  r"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ \d]\d \d\d:\d\d:\d\d \d{4} "
                  r"(\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+) (\S+)$")
FIELDS = ("seconds", "host", "size", "filename", "type", "flag", "direction", "access", "user", "service",
          "method", "userid", "status")


def read_entries(path):
    """Each line of the log as its fields; a line that does not fit fails."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    entries = []
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            raise AssertionError(f"not an xferlog line: {line!r}")
        entries.append(dict(zip(FIELDS, match.groups())))
    return entries


class TransferLogTest(ServedFolders):

    def setUp(self):
        super().setUp()
        self.log_path = self.in_local("xfer.log")

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=15)
        ftp.login(self.USER, self.PASSWORD)
        self.addCleanup(ftp.close)
        return ftp

    def expect(self, entry, **fields):
        self.assertEqual({k: entry[k] for k in fields}, fields, entry)

    def test_each_action_writes_one_line_with_its_fields(self):
        self.serve(extra_args=["--transfer-log", self.log_path])
        content = os.urandom(300000)
        ftp = self.connect()
        ftp.storbinary("STOR up load.bin", io.BytesIO(content))
        received = io.BytesIO()
        ftp.retrbinary("RETR up load.bin", received.write)
        self.assertEqual(received.getvalue(), content)
        ftp.rename("up load.bin", "moved.bin")
        ftp.mkd("new folder")
        ftp.rmd("new folder")
        ftp.delete("moved.bin")
        entries = read_entries(self.log_path)
        self.assertEqual([e["direction"] for e in entries], ["i", "o", "r", "m", "x", "d"], entries)
        common = dict(host="127.0.0.1", type="b", flag="_", access="r", user="alice", service="ftp",
                      method="0", userid="*", status="c")
        for entry in entries:
            self.expect(entry, **common)
        self.expect(entries[0], size="300000", filename="/up\\x20load.bin")
        self.expect(entries[1], size="300000", filename="/up\\x20load.bin")
        self.expect(entries[2], size="0", seconds="0", filename="/up\\x20load.bin->/moved.bin")
        self.expect(entries[3], filename="/new\\x20folder")
        self.expect(entries[4], filename="/new\\x20folder")
        self.expect(entries[5], filename="/moved.bin")
        for entry in entries[:2]:
            self.assertGreaterEqual(int(entry["seconds"]), 1)

    def test_an_upload_cut_short_is_incomplete(self):
        self.serve(extra_args=["--transfer-log", self.log_path])
        ftp = self.connect()
        ftp.voidcmd("TYPE I")
        sent = b"x" * 100000
        for name, end in (("aborted.bin", "abort"), ("reset.bin", "reset")):
            with self.subTest(end):
                data = ftp.transfercmd(f"STOR {name}")
                data.sendall(sent)
                if end == "abort":
                    self.assertTrue(ftp.abort().startswith("426 "))
                    self.assertTrue(ftp.getresp().startswith("226 "))
                    data.close()
                else:
                    time.sleep(0.2)
                    reset(data)
                    with self.assertRaises(ftplib.error_temp):
                        ftp.voidresp()
        entries = read_entries(self.log_path)
        self.assertEqual([(e["filename"], e["direction"], e["status"]) for e in entries],
                         [("/aborted.bin", "i", "i"), ("/reset.bin", "i", "i")], entries)
        for entry in entries:
            self.assertLessEqual(int(entry["size"]), len(sent))

    def test_anonymous_logons_are_marked_anonymous(self):
        with open(self.in_root("pub.txt"), "wb") as f:
            f.write(b"hello\n")
        self.serve(extra_args=["--transfer-log", self.log_path, "--anonymous-root", self.root.name])
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=15)
        self.addCleanup(ftp.close)
        ftp.login("anonymous", "guest@example.org")
        ftp.retrbinary("RETR pub.txt", io.BytesIO().write)
        entries = read_entries(self.log_path)
        self.assertEqual(len(entries), 1, entries)
        self.expect(entries[0], access="a", user="anonymous", direction="o", size="6", filename="/pub.txt")

    def test_sighup_after_a_move_starts_a_new_file_and_the_old_keeps_its_lines(self):
        config = self.in_local("tavrin.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"transfer-log = {self.log_path}\n")
        self.serve(extra_args=["--config", config])
        ftp = self.connect()
        ftp.storbinary("STOR first.bin", io.BytesIO(b"1"))
        os.rename(self.log_path, self.log_path + ".1")
        reloaded = len([line for line in self.server.log() if "Settings reloaded" in line])
        self.server.process.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while len([line for line in self.server.log() if "Settings reloaded" in line]) == reloaded:
            self.assertLess(time.monotonic(), deadline, self.server.log())
            time.sleep(0.02)
        ftp.storbinary("STOR second.bin", io.BytesIO(b"22"))
        self.assertEqual([e["filename"] for e in read_entries(self.log_path + ".1")], ["/first.bin"])
        self.assertEqual([e["filename"] for e in read_entries(self.log_path)], ["/second.bin"])


if __name__ == "__main__":
    unittest.main()
