"""A short soak of the real binary: 2,000 sessions, 25 at a time, each logging
on, listing, downloading and uploading a small file and quitting. Afterwards
the server holds as many descriptors as before, its resident memory is back
near where it was, and every byte moved is the byte expected."""

import ftplib
import hashlib
import io
import os
import tempfile
import threading
import unittest

from ftpclient import descriptor_count, digest, file_digest, open_descriptors, resident_kib, settle
from headless import HeadlessServer

SESSIONS = 2000
AT_ONCE = 25  # the server's own limit of sessions
WARM_UP = 2 * AT_ONCE
MEMORY_SLACK_KIB = 4 * 1024
FILES = 8

# "soak", hashed at the lowest cost the hash allows: the soak is about what
# sessions leave behind, and a logon still runs the real verification.
CHEAP_HASH = "$argon2id$v=19$m=8,t=1,p=1$uK4YIt7AoMJzk7knKvoFog$nBnK824iKmPsT3OvbqImvwhGAagpaThc38GMh1KdAmM"


def upload_content(number):
    """4 KiB that differ from one session to the next."""
    return hashlib.sha256(str(number).encode()).digest() * 128


class SoakTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-soak-")
        os.makedirs(self.in_root("files"))
        os.makedirs(self.in_root("up"))
        self.digests = {}
        for index in range(FILES):
            content = os.urandom(index * 4096 + 17)
            with open(self.in_root("files", f"f{index}.bin"), "wb") as f:
                f.write(content)
            self.digests[f"f{index}.bin"] = digest(content)
        # All 25 clients come from one address.
        self.server = HeadlessServer(users_text=f"soak\t{CHEAP_HASH}\t{self.root.name}\n",
                                     extra_args=["--max-per-address", str(AT_ONCE)])
        self.pid = self.server.process.pid

    def tearDown(self):
        self.server.close()
        self.root.cleanup()

    def in_root(self, *names):
        return os.path.join(self.root.name, *names)

    def sockets(self):
        return sum(target.startswith("socket:") for target in open_descriptors(self.pid))

    def session(self, number):
        """One client's visit; returns what went wrong, or None."""
        name = f"f{number % FILES}.bin"
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=30)
        try:
            ftp.login("soak", "soak")
            listing = []
            ftp.retrlines("LIST files", listing.append)
            if len(listing) != FILES:
                return f"session {number}: listed {listing}"
            received = io.BytesIO()
            reply = ftp.retrbinary(f"RETR files/{name}", received.write)
            if reply != "226 The service has closed the data connection." or digest(received.getvalue()) != self.digests[name]:
                return f"session {number}: download of {name} ended {reply!r} with other bytes"
            reply = ftp.storbinary(f"STOR up/s{number}.bin", io.BytesIO(upload_content(number)))
            if reply != "226 Upload complete":
                return f"session {number}: upload ended {reply!r}"
            ftp.quit()
        except (OSError, EOFError, ftplib.Error) as error:
            return f"session {number}: {error!r}"
        finally:
            ftp.close()
        return None

    def run_sessions(self, numbers):
        """The sessions, AT_ONCE of them at a time; the failures."""
        pending = iter(numbers)
        lock = threading.Lock()
        failures = []

        def worker():
            while True:
                with lock:
                    number = next(pending, None)
                if number is None:
                    return
                failure = self.session(number)
                if failure:
                    with lock:
                        failures.append(failure)

        workers = [threading.Thread(target=worker) for _ in range(AT_ONCE)]
        for thread in workers:
            thread.start()
        for thread in workers:
            thread.join()
        return failures

    def test_two_thousand_sessions(self):
        idle_sockets = self.sockets()
        # The first sessions bring the logon workers (each with an event
        # descriptor while it lives) and the allocator's pools into being;
        # what stays after that is what the soak must not grow.
        self.assertEqual(self.run_sessions(range(SESSIONS, SESSIONS + WARM_UP)), [])
        self.assertEqual(settle(self.sockets, idle_sockets), idle_sockets)
        descriptors = descriptor_count(self.pid)
        memory = resident_kib(self.pid)

        self.assertEqual(self.run_sessions(range(SESSIONS)), [])

        self.assertEqual(settle(self.sockets, idle_sockets), idle_sockets)
        self.assertEqual(settle(lambda: descriptor_count(self.pid), descriptors), descriptors)
        grown = resident_kib(self.pid) - memory
        self.assertLess(grown, MEMORY_SLACK_KIB, f"{memory} KiB resident after the warm-up, {grown} KiB more after")
        stored = sorted(os.listdir(self.in_root("up")))
        self.assertEqual(stored, sorted(f"s{number}.bin" for number in range(SESSIONS + WARM_UP)))
        for number in range(SESSIONS + WARM_UP):
            self.assertEqual(file_digest(self.in_root("up", f"s{number}.bin")), digest(upload_content(number)))
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main()
