"""Hostile clients against the real binary: floods, password guessing, slow
logons, connection limits and resets. The server must keep serving others,
answer exactly, and keep its memory bounded."""

import os
import select
import tempfile
import time
import unittest

from ftpclient import (GREETING, LISTING, LOGGED_ON, NO_DATA_CONNECTION, NOT_FOR_THAT_PARAMETER, OK, OTHER_HOST,
                       SENT, STARTING, Control, can_bind, connect, listener, listening_ports, pending,
                       read_until_closed, reset, resident_kib, settle,
                       start_connects)
from headless import HeadlessServer

# "slow secret", hashed with a deliberately high cost (about a second here),
# so that a logon's verdict is pending long enough to watch.
SLOW_HASH = "$argon2id$v=19$m=262144,t=4,p=1$OTNiXBZeDuzIIizxbzzJ0Q$dsH1Ga/hmUY3nXSgQQAS/lpmRUX0NBBcRv/CbWBhte0"


class HostileClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tavrin-hostile-")
        cls.content = os.urandom(300 * 1024 + 5)
        with open(os.path.join(cls.root.name, "file.bin"), "wb") as f:
            f.write(cls.content)
        users = f"alice\tright\t{cls.root.name}\nslow\t{SLOW_HASH}\t{cls.root.name}\n"
        cls.server = HeadlessServer(users_text=users)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.root.cleanup()

    def connect(self):
        client = Control(self.server.port)
        self.assertEqual(client.line(), GREETING)
        return client

    def logged_on(self, source=None):
        client = Control(self.server.port, source)
        self.assertEqual(client.login("alice", "right"), LOGGED_ON)
        return client

    def assert_lists_normally(self, client):
        """A fresh passive data connection still carries a listing."""
        data = client.data()
        self.assertEqual(client.command("NLST"), LISTING)
        self.assertEqual(read_until_closed(data), b"file.bin\r\n")
        self.assertEqual(client.reply(), SENT)
        data.close()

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
        waiting = Control(self.server.port)
        readable, _, _ = select.select([waiting.sock], [], [], 0.5)
        self.assertEqual(readable, [], "a 26th client was served while 25 were connected")
        clients[0].close()
        self.assertEqual(waiting.line(), GREETING)
        for client in clients[1:] + [waiting]:
            client.close()

    def test_connections_reset_at_once(self):
        resets = []
        for _ in range(10):
            resets.append(connect(self.server.port))
        for sock in resets:
            reset(sock)
        time.sleep(0.3)
        client = self.connect()
        self.assertEqual(client.command("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(client.command("PASS right"), LOGGED_ON)
        client.close()
        self.assertIsNone(self.server.process.poll())

    @unittest.skipUnless(can_bind(OTHER_HOST), f"{OTHER_HOST} cannot be bound here")
    def test_port_connects_only_back_to_the_client(self):
        # (the client's address, the host that PORT names, where a connection
        # would be a bounce to another host, whether the server connects back)
        rows = [
            ("127.0.0.1", "127,0,0,2", "127.0.0.2", False),
            ("127.0.0.2", "127,0,0,1", "127.0.0.1", False),
            # Leading zeros are the same number to the check, but the system's
            # resolver reads "010" as octal 8: the connection must still go to
            # the client at 127.0.0.10, never to 127.0.0.8.
            ("127.0.0.10", "127,0,0,010", "127.0.0.8", True),
            ("127.0.0.1", "127,000,0,01", "127.0.0.2", True),
        ]
        for source, host, bounce_address, connects in rows:
            with self.subTest(source=source, host=host):
                own = listener(source)
                port = own.getsockname()[1]
                bounce = listener(bounce_address, port)
                argument = f"{host},{port // 256},{port % 256}"
                with own, bounce, self.logged_on(source) as client:
                    if connects:
                        self.assertEqual(client.command(f"PORT {argument}"), f"200 {argument}")
                        data = own.accept()[0]
                        self.assertEqual(client.command("NLST"), LISTING)
                        self.assertEqual(read_until_closed(data), b"file.bin\r\n")
                        self.assertEqual(client.reply(), SENT)
                        data.close()
                    else:
                        self.assertEqual(client.command(f"PORT {argument}"), NOT_FOR_THAT_PARAMETER)
                        self.assertEqual(client.command("NLST"), NO_DATA_CONNECTION)
                        self.assertFalse(pending(own))
                    # A connection started by PORT is under way long before
                    # these round trips end; the window only absorbs scheduling.
                    self.assertEqual(client.command("NOOP"), OK)
                    self.assertEqual(select.select([bounce], [], [], 0.3)[0], [], "the server connected to another host")

    @unittest.skipUnless(can_bind(OTHER_HOST), f"{OTHER_HOST} cannot be bound here")
    def test_passive_port_taken_only_by_the_client(self):
        refusal = "Data connection refused from 127.0.0.2: not the client's address."
        refusals_before = self.server.log().count(refusal)
        for command, start, expected in (("RETR file.bin", STARTING, self.content), ("NLST", LISTING, b"file.bin\r\n")):
            with self.subTest(command=command), self.logged_on() as client:
                port = client.passive()
                # The command waits for its data connection; another host gets there first.
                client.send(command.encode() + b"\r\n")
                thief = connect(port, OTHER_HOST)
                self.assertEqual(read_until_closed(thief), b"", "another host received data")
                thief.close()
                data = connect(port)
                self.assertEqual(client.reply(), start)
                self.assertEqual(read_until_closed(data), expected)
                self.assertEqual(client.reply(), SENT)
                data.close()
        self.assertEqual(settle(lambda: self.server.log().count(refusal), refusals_before + 2), refusals_before + 2)

    def test_connections_reset_at_once_on_a_passive_port(self):
        sources = ["127.0.0.1"] + ([OTHER_HOST] if can_bind(OTHER_HOST) else [])
        for source in sources:
            with self.subTest(source=source), self.logged_on() as client:
                port = client.passive()
                # From the client's address the first connect becomes the data
                # connection and the port stops listening; the others are refused.
                for sock in start_connects(port, 10, source):
                    reset(sock)
                self.assertEqual(client.command("NOOP"), OK)
                self.assert_lists_normally(client)
        self.assertIsNone(self.server.process.poll())

    def test_pasv_right_after_the_client_closed_its_data_connection(self):
        # The close may still be on its way through the server's event loop
        # when the next PASV arrives: that PASV needs a new address, not 125.
        with self.logged_on() as client:
            for _ in range(50):
                client.data().close()
            self.assert_lists_normally(client)

    def test_port_names_only_unprivileged_ports_with_numbers_that_fit(self):
        with self.logged_on() as client:
            for argument in ("127,0,0,1,256,22", "127,0,0,1,-1,22", "127,0,0,1,0,21", "127,0,0,1,3,255",
                             "127,0,0,1,0,4,1", "127,0,0,256,4,0"):
                with self.subTest(argument=argument):
                    self.assertEqual(client.command(f"PORT {argument}"), NOT_FOR_THAT_PARAMETER)
                    self.assertEqual(client.command("NLST"), NO_DATA_CONNECTION)

    def test_a_thousand_passive_ports_leave_one_listening(self):
        with self.logged_on() as client:
            for _ in range(1000):
                last = client.passive()
            expected = sorted([self.server.port, last])
            self.assertEqual(settle(lambda: listening_ports(self.server.process.pid), expected), expected)
            data = connect(last)
            self.assertEqual(client.command("NLST"), LISTING)
            self.assertEqual(read_until_closed(data), b"file.bin\r\n")
            self.assertEqual(client.reply(), SENT)
            data.close()
            self.assertEqual(client.command("NOOP"), OK)


if __name__ == "__main__":
    unittest.main()
