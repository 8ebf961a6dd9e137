"""Hostile clients against the real binary: floods, password guessing, slow
logons, connection limits and resets. The server must keep serving others,
answer exactly, and keep its memory bounded."""

import os
import select
import socket
import struct
import tempfile
import time
import unittest

from headless import HeadlessServer

# "slow secret", hashed with a deliberately high cost (about a second here),
# so that a logon's verdict is pending long enough to watch.
SLOW_HASH = "$argon2id$v=19$m=262144,t=4,p=1$OTNiXBZeDuzIIizxbzzJ0Q$dsH1Ga/hmUY3nXSgQQAS/lpmRUX0NBBcRv/CbWBhte0"


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Client:
    """A raw control connection that reads reply lines."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.buffer = b""

    def line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def send(self, data):
        self.sock.sendall(data)

    def command(self, text):
        self.send(text.encode() + b"\r\n")
        return self.line()

    def close(self):
        self.sock.close()


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tavrin-hostile-")
        users = f"alice\tright\t{cls.root.name}\nslow\t{SLOW_HASH}\t{cls.root.name}\n"
        cls.server = HeadlessServer(users_text=users)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.root.cleanup()

    def connect(self):
        client = Client(self.server.port)
        self.assertEqual(client.line(), "220 Welcome to Corvane!")
        return client

    def test_flood_without_line_end(self):
        client = self.connect()
        before = resident_kib(self.server.process.pid)
        block = b"A" * (1024 * 1024)
        for _ in range(10):
            client.send(block)
        client.send(b"\r\nNOOP\r\n")
        self.assertEqual(client.line(), "500 Command line too long.")
        self.assertEqual(client.line(), "530 You are not logged in.")
        self.assertLess(resident_kib(self.server.process.pid) - before, 4 * 1024)
        client.close()

    def test_password_guessing(self):
        client = self.connect()
        for user in ["alice"] * 20 + ["nobody"] * 5:
            self.assertEqual(client.command(f"USER {user}"), "331 Username received. Proceed by sending the password.")
            self.assertEqual(client.command("PASS wrong"), "530 Invalid USER or PASS.")
        self.assertEqual(client.command("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(client.command("PASS right"), "230 User logged in successfully, proceed.")
        client.close()

    def test_other_sessions_are_served_while_a_verdict_is_pending(self):
        slow = self.connect()
        other = self.connect()
        slow.command("USER slow")
        slow.send(b"PASS slow secret\r\nNOOP\r\n")
        time.sleep(0.05)
        other.send(b"NOOP\r\n")
        ready, _, _ = select.select([slow.sock, other.sock], [], [], 15)
        self.assertEqual(ready, [other.sock], "the other session waited for the slow verdict")
        self.assertEqual(other.line(), "530 You are not logged in.")
        self.assertEqual(slow.line(), "230 User logged in successfully, proceed.")
        self.assertEqual(slow.line(), "200 Command successful.")
        slow.close()
        other.close()

    def test_twenty_five_sessions_and_a_waiting_twenty_sixth(self):
        clients = [self.connect() for _ in range(25)]
        waiting = Client(self.server.port)
        readable, _, _ = select.select([waiting.sock], [], [], 0.5)
        self.assertEqual(readable, [], "a 26th client was served while 25 were connected")
        clients[0].close()
        self.assertEqual(waiting.line(), "220 Welcome to Corvane!")
        for client in clients[1:] + [waiting]:
            client.close()

    def test_connections_reset_at_once(self):
        resets = []
        for _ in range(10):
            sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=15)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            resets.append(sock)
        for sock in resets:
            sock.close()
        time.sleep(0.3)
        client = self.connect()
        self.assertEqual(client.command("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(client.command("PASS right"), "230 User logged in successfully, proceed.")
        client.close()
        self.assertIsNone(self.server.process.poll())


if __name__ == "__main__":
    unittest.main()
