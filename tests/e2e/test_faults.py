"""Faults during transfers against the real binary: a client that resets the
data connection halfway through a download or an upload, or drops the control
connection while one runs; and REST offsets a client should not be able to
abuse. The server keeps serving others, closes the file, gives back every
descriptor, and sends exactly the bytes asked for."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftpclient import (ABORTED, INVALID_OFFSET, LOGGED_ON, OFFSET_PENDING, OK, SENT, STARTING, UPLOADED, Control,
                       connect, descriptor_count, digest, file_digest, open_descriptors,
                       read_exactly, read_until_closed, reset, settle)
from headless import HeadlessServer

GOODBYE = "221 Goodbye."
NO_DATA_CONNECTION = "503 You must use PASV or PORT to open the data connection before using this command."
CURL = shutil.which("curl")


class TransferFaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tavrin-faults-")
        cls.big = os.urandom(16 * 1024 * 1024)
        cls.thousand = os.urandom(1000)
        for name, content in (("big.bin", cls.big), ("thousand.bin", cls.thousand)):
            with open(os.path.join(cls.root.name, name), "wb") as f:
                f.write(content)
        cls.server = HeadlessServer(users_text=f"alice\tpw\t{cls.root.name}\n")
        cls.pid = cls.server.process.pid

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.root.cleanup()

    def path(self, name):
        return os.path.realpath(os.path.join(self.root.name, name))

    def logged_on(self):
        client = Control(self.server.port)
        self.assertEqual(client.login("alice", "pw"), LOGGED_ON)
        return client

    def download(self, client, name, data=None):
        """RETR over a data connection (a new one unless given): the bytes."""
        data = data or client.data()
        self.assertEqual(client.command(f"RETR {name}"), STARTING)
        received = read_until_closed(data)
        self.assertEqual(client.reply(), SENT)
        data.close()
        return received

    def assert_file_closed(self, path):
        self.assertEqual(settle(lambda: path in open_descriptors(self.pid), False), False,
                         f"the server still holds {path} open")

    # --- faults in the middle of a transfer -------------------------------------

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_clients_that_vanish_mid_download(self):
        # Eight clients (the most one address may hold) cut off their data and
        # control connections at once while their downloads run.
        with open(self.path("huge.bin"), "wb") as f:
            f.truncate(1 << 30)
        url = f"ftp://alice:pw@127.0.0.1:{self.server.port}/huge.bin"
        clients = [subprocess.Popen([CURL, "-s", "--limit-rate", "20M", "--max-time", "2",
                                     "-o", os.devnull, url]) for _ in range(8)]
        for client in clients:
            client.wait(timeout=30)
        self.assertIsNone(self.server.process.poll(), "the server ended")
        client = self.logged_on()
        self.assertEqual(self.download(client, "big.bin"), self.big)
        client.close()
        os.remove(self.path("huge.bin"))

    def test_faults_in_the_middle_of_a_transfer(self):
        payload = os.urandom(8 * 1024 * 1024)
        # (direction, what the client does halfway)
        rows = [
            ("download", "reset data"),
            ("upload", "reset data"),
            ("download", "reset control"),
            ("upload", "reset control"),
            ("download", "close control"),
            ("upload", "close control"),
        ]
        with self.logged_on() as other:
            for number, (direction, fault) in enumerate(rows):
                with self.subTest(direction=direction, fault=fault):
                    baseline = descriptor_count(self.pid)
                    client = self.logged_on()
                    # A small receive window: the server cannot have queued the
                    # whole file by the time half of it has been read.
                    data = connect(client.passive(), receive_buffer=128 * 1024)
                    if direction == "download":
                        path = self.path("big.bin")
                        self.assertEqual(client.command("RETR big.bin"), STARTING)
                        received = read_exactly(data, len(self.big) // 2)
                    else:
                        name = f"upload-{number}.bin"
                        path = self.path(name)
                        self.assertEqual(client.command(f"STOR {name}"), STARTING)
                        data.sendall(payload[:len(payload) // 2])
                    self.assertIn(path, open_descriptors(self.pid))
                    # Another session is served while this transfer stands half done.
                    self.assertEqual(other.command("NOOP"), OK)

                    if fault == "reset data":
                        reset(data)
                        self.assertEqual(client.reply(), ABORTED)
                        # The session lives on, and has let go of the file.
                        self.assert_file_closed(path)
                        self.assertEqual(client.command("QUIT"), GOODBYE)
                        client.close()
                    else:
                        if fault == "reset control":
                            client.reset()
                        else:
                            client.close()
                        # A download stops short with the session; an upload
                        # outlives it, and its data connection's clean end
                        # says the file is whole.
                        if direction == "download":
                            # Read the rest only once the session has let go of
                            # the file: a client reading at full speed could
                            # otherwise drain the whole file first.
                            self.assert_file_closed(path)
                            received += read_until_closed(data)
                            self.assertLess(len(received), len(self.big))
                        else:
                            data.sendall(payload[len(payload) // 2:])
                            data.shutdown(socket.SHUT_WR)
                            self.assertEqual(read_until_closed(data), b"")
                            self.assertEqual(settle(lambda: file_digest(path), digest(payload)), digest(payload))
                        data.close()

                    if direction == "download":
                        self.assertEqual(received, self.big[:len(received)])
                    self.assert_file_closed(path)
                    if direction == "upload":
                        with open(path, "rb") as f:
                            stored = f.read()
                        self.assertEqual(stored, payload[:len(stored)], "the bytes written are not the bytes sent")
                    self.assertEqual(settle(lambda: descriptor_count(self.pid), baseline), baseline)
                    self.assertEqual(self.download(other, "thousand.bin"), self.thousand)

    def test_a_data_connection_closed_before_its_command_is_gone(self):
        # The client closes or resets the data connection it opened, then asks
        # for a transfer: nothing is sent into the dead connection, and no
        # transfer is reported as done.
        for fault in ("close", "reset"):
            for command in ("RETR thousand.bin", "STOR never.bin"):
                with self.subTest(fault=fault, command=command), self.logged_on() as client:
                    data = connect(client.passive())
                    reset(data) if fault == "reset" else data.close()
                    self.assertEqual(client.command(command), NO_DATA_CONNECTION)
                    self.assertFalse(os.path.exists(self.path("never.bin")))
                    self.assertEqual(self.download(client, "thousand.bin"), self.thousand)

    # --- REST abuse ----------------------------------------------------------

    def test_restart_offsets(self):
        whole = self.thousand
        # (REST argument, its reply, what the RETR after it delivers: None for
        # a refusal with 554 and no 150)
        rows = [
            ("-1", OFFSET_PENDING, whole),
            ("abc", INVALID_OFFSET, whole),
            ("18446744073709551616", INVALID_OFFSET, whole),
            ("9223372036854775808", INVALID_OFFSET, whole),
            ("9223372036854775807", OFFSET_PENDING, None),
            ("1001", OFFSET_PENDING, None),
            ("1000", OFFSET_PENDING, b""),
            ("100", OFFSET_PENDING, whole[100:]),
            ("0", OFFSET_PENDING, whole),
        ]
        for argument, reply, expected in rows:
            with self.subTest(argument=argument), self.logged_on() as client:
                data = client.data()
                self.assertEqual(client.command(f"REST {argument}"), reply)
                if expected is None:
                    self.assertEqual(client.command("RETR thousand.bin"), INVALID_OFFSET)
                    # The data connection stays open; the next RETR uses it, so
                    # any byte sent after the 554 would show at its start.
                else:
                    self.assertEqual(self.download(client, "thousand.bin", data), expected)
                    data = None
                # The offset applied to one transfer only, even a refused one.
                self.assertEqual(self.download(client, "thousand.bin", data), whole)

    def test_a_refused_offset_does_not_move_the_next_append(self):
        with self.logged_on() as client:
            self.assertEqual(client.command("REST 5000"), OFFSET_PENDING)
            data = client.data()
            self.assertEqual(client.command("APPE appended.bin"), STARTING)
            data.sendall(b"head")
            data.close()
            self.assertEqual(client.reply(), UPLOADED)
            # The offset lies past the end: refused, and spent.
            data = client.data()
            self.assertEqual(client.command("REST 5000"), OFFSET_PENDING)
            self.assertEqual(client.command("APPE appended.bin"), INVALID_OFFSET)
            self.assertEqual(client.command("APPE appended.bin"), STARTING)
            data.sendall(b"tail")
            data.close()
            self.assertEqual(client.reply(), UPLOADED)
        with open(self.path("appended.bin"), "rb") as f:
            self.assertEqual(f.read(), b"headtail")


if __name__ == "__main__":
    unittest.main()
