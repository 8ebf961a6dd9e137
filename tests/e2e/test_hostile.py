"""Hostile clients against the real binary: floods, password guessing, slow
logons, connection limits and resets. The server must keep serving others,
answer exactly, and keep its memory bounded."""

import os
import re
import resource
import select
import shutil
import signal
import socket
import tempfile
import time
import unittest

from ftpclient import (ABORTED, GREETING, LISTING, LOGGED_ON, NO_DATA_CONNECTION, NOT_FOR_THAT_PARAMETER, OK,
                       OTHER_HOST, SENT, STARTING, UPLOADED, Control, can_bind, connect, digest, file_digest,
                       listener, listening_ports, pending, peak_kib, read_exactly, read_until_closed, reset,
                       resident_kib, settle, start_connects)
from headless import HeadlessServer
from test_tls import ControlConnection, make_certificate

# "slow secret", hashed with a deliberately high cost (about a second here),
# so that a logon's verdict is pending long enough to watch.
SLOW_HASH = "$argon2id$v=19$m=262144,t=4,p=1$OTNiXBZeDuzIIizxbzzJ0Q$dsH1Ga/hmUY3nXSgQQAS/lpmRUX0NBBcRv/CbWBhte0"


def listeners_on_one_port(first, second, attempts=20):
    """Listeners on two addresses sharing a port number that was free on both."""
    for _ in range(attempts):
        own = listener(first)
        try:
            return own, listener(second, own.getsockname()[1])
        except OSError:
            # another program holds that number on the second address
            own.close()
    raise AssertionError(f"no port free on both {first} and {second}")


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
        client.send(b"\r\nPWD\r\n")
        self.assertEqual(client.line(), "500 Command line too long.")
        self.assertEqual(client.line(), "530 You are not logged in.")
        self.assertLess(resident_kib(self.server.process.pid) - before, 4 * 1024)
        client.close()

    def test_password_guessing(self):
        # A failed logon is answered after a delay that holds nobody else, and
        # the third failure on one connection closes it.
        guesser, other = self.connect(), self.connect()
        for attempt in range(3):
            self.assertEqual(guesser.command("USER alice"), "331 Username received. Proceed by sending the password.")
            guesser.send(b"PASS wrong\r\n")
            if attempt == 0:
                self.assertEqual(other.command("PWD"), "530 You are not logged in.")
                self.assertFalse(pending(guesser.sock), "the failure was answered before the other client")
            self.assertEqual(guesser.reply(), "530 Invalid USER or PASS.")
        self.assertEqual(read_until_closed(guesser.sock), b"")
        self.assertEqual(other.command("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(other.command("PASS right"), LOGGED_ON)
        other.close()

    def test_other_sessions_are_served_while_a_verdict_is_pending(self):
        slow = self.connect()
        other = self.connect()
        slow.command("USER slow")
        slow.send(b"PASS slow secret\r\nNOOP\r\n")
        time.sleep(0.05)
        other.send(b"PWD\r\n")
        ready, _, _ = select.select([slow.sock, other.sock], [], [], 15)
        self.assertEqual(ready, [other.sock], "the other session waited for the slow verdict")
        self.assertEqual(other.line(), "530 You are not logged in.")
        self.assertEqual(slow.line(), "230 User logged in successfully, proceed.")
        self.assertEqual(slow.line(), "200 Command successful.")
        slow.close()
        other.close()

    @unittest.skipUnless(can_bind("127.0.0.4"), "127.0.0.4 cannot be bound here")
    def test_twenty_five_sessions_and_a_refused_twenty_sixth(self):
        # Eight from each address: no address reaches its own limit.
        sources = [f"127.0.0.{1 + i // 8}" for i in range(26)]
        clients = []
        for source in sources[:25]:
            client = Control(self.server.port, source)
            self.assertEqual(client.line(), GREETING)
            clients.append(client)
        refused = Control(self.server.port, sources[25])
        self.assertEqual(read_until_closed(refused.sock), b"421 Too many users are connected, try again later.\r\n")
        refused.close()
        clients[0].close()
        # The slot is free once the server has seen the close.
        self.assertEqual(settle(lambda: first_line_or_none(self.server.port, sources[25]), GREETING), GREETING)
        for client in clients[1:]:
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
                own, bounce = listeners_on_one_port(source, bounce_address)
                port = own.getsockname()[1]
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
                # They wait until a command takes them: from the client's address
                # the first becomes the data connection, found reset; from
                # elsewhere each is refused.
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


def cpu_seconds(pid):
    """User and system time the process has spent, all its threads together."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def first_line_or_none(port, source=None):
    try:
        with Control(port, source) as client:
            return client.line()
    except (ConnectionError, OSError):
        return None


@unittest.skipUnless(can_bind("127.0.0.11"), "127.0.0.11 cannot be bound here")
class BoundedWorkTest(unittest.TestCase):
    """Slots, logon checks and unread replies stay bounded whatever a client
    does. Each test uses loopback addresses of its own, so that what one test
    leaves closing never counts against another's per-address limit."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tavrin-bounded-")
        users = f"alice\tright\t{cls.root.name}\nslow\t{SLOW_HASH}\t{cls.root.name}\n"
        cls.server = HeadlessServer(users_text=users, env={"TAVRIN_FAILED_LOGON_DELAY_MS": "20"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.root.cleanup()

    def connect(self, source):
        client = Control(self.server.port, source)
        self.assertEqual(client.line(), GREETING)
        return client

    def test_sixteen_connections_per_address(self):
        held = [self.connect("127.0.0.5") for _ in range(16)]
        beyond = Control(self.server.port, "127.0.0.5")
        self.assertEqual(beyond.line(), "421 Too many connections from your address.")
        self.assertEqual(read_until_closed(beyond.sock), b"")
        with self.connect("127.0.0.6") as other:
            self.assertEqual(other.command("USER alice"), "331 Username received. Proceed by sending the password.")
            self.assertEqual(other.command("PASS right"), LOGGED_ON)
        held[0].close()
        # The slot is free once the server has seen the close.
        self.assertEqual(settle(lambda: first_line_or_none(self.server.port, "127.0.0.5"), GREETING), GREETING)
        for client in held[1:]:
            client.close()

    def test_logon_failures_are_counted_per_address(self):
        line = "Logon failed 10 times within a minute from 127.0.0.8."
        for _ in range(4):
            with self.connect("127.0.0.8") as client:
                for _ in range(3):
                    client.command("USER nobody")
                    self.assertEqual(client.command("PASS wrong"), "530 Invalid USER or PASS.")
                self.assertEqual(read_until_closed(client.sock), b"")
        self.assertEqual(self.server.log().count(line), 1)

    def test_abandoned_password_checks_are_dropped(self):
        # Each check of the slow account costs about a second of a worker.
        # Clients that send PASS and leave at once must not queue a minute of
        # them: once the server has answered an honest client, it has spent
        # the time of a few checks, not of sixty.
        for _ in range(60):
            with Control(self.server.port, "127.0.0.7") as client:
                client.send(b"USER slow\r\nPASS slow secret\r\n")
        # Sessions still waiting for their verdict hold their slots: an honest
        # client refused with 421 tries again, as clients do.
        settle(lambda: first_line_or_none(self.server.port, "127.0.0.11"), GREETING, timeout=120)
        with self.connect("127.0.0.11") as honest:
            honest.command("USER slow")
            honest.sock.settimeout(120)
            self.assertEqual(honest.command("PASS slow secret"), LOGGED_ON)
        self.assertLess(cpu_seconds(self.server.process.pid), 20)

    def test_replies_nobody_reads_are_bounded(self):
        flooder = connect(self.server.port, "127.0.0.9", receive_buffer=4096)
        # Logged on: before logon a connection may send only a few commands.
        flooder.sendall(b"USER alice\r\nPASS right\r\n")
        greeting_and_logon = b""
        while LOGGED_ON.encode() not in greeting_and_logon:
            greeting_and_logon += flooder.recv(100)
        flooder.setblocking(False)
        pid = self.server.process.pid
        before = resident_kib(pid)
        with open(f"/proc/{pid}/clear_refs", "w") as peak:
            peak.write("5")
        block = b"NOOP\r\n" * 10000
        sent, stalled_since = 0, None
        while sent < 400000 * 6:
            try:
                sent += flooder.send(block[(sent % len(block)):])
                stalled_since = None
            except BlockingIOError:
                stalled_since = stalled_since or time.monotonic()
                if time.monotonic() - stalled_since > 1:
                    break
                time.sleep(0.01)
        flooder.setblocking(True)
        flooder.sendall(b"NOOP\r\n"[sent % 6:] if sent % 6 else b"")
        lines = -(-sent // 6)
        with self.connect("127.0.0.10") as other:
            self.assertEqual(other.command("PWD"), "530 You are not logged in.")
        # The server is done with what it will read once its log stops growing.
        log_length = -1
        while log_length != len(self.server.log()):
            log_length = len(self.server.log())
            time.sleep(1)
        self.assertLess(peak_kib(pid) - before, 4 * 1024)
        # Every command is still answered once the client reads.
        flooder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        received = b""
        expected = lines * len(OK.encode() + b"\r\n")
        flooder.settimeout(15)
        while len(received) < expected:
            chunk = flooder.recv(1 << 20)
            if not chunk:
                break
            received += chunk
        self.assertEqual(received, (OK.encode() + b"\r\n") * lines)
        flooder.close()


class LogonDeadlineTest(unittest.TestCase):
    def test_a_connection_that_does_not_log_on_in_time_is_closed(self):
        with tempfile.TemporaryDirectory(prefix="tavrin-deadline-") as root:
            with HeadlessServer(users_text=f"alice\tright\t{root}\n", extra_args=["--max-per-address", "2"],
                                env={"TAVRIN_LOGON_DEADLINE_MS": "500"}) as server:
                silent, noisy, logged_on = Control(server.port), Control(server.port), Control(server.port)
                for client in (silent, noisy):
                    self.assertEqual(client.line(), GREETING)
                self.assertEqual(logged_on.line(), "421 Too many connections from your address.")
                noisy.command("USER alice")
                self.assertEqual(noisy.command("PWD"), "530 You are not logged in.")
                for client in (silent, noisy):
                    self.assertEqual(client.line(), "421 Not logged on in time.")
                    self.assertEqual(read_until_closed(client.sock), b"")
                    client.close()
                with Control(server.port) as client:
                    self.assertEqual(client.login("alice", "right"), LOGGED_ON)
                    time.sleep(0.6)
                    self.assertEqual(client.command("NOOP"), OK)


class StoppingTest(unittest.TestCase):
    def test_sigterm_tells_each_client_and_keeps_partial_uploads(self):
        with tempfile.TemporaryDirectory(prefix="tavrin-stop-") as root:
            server = HeadlessServer(users_text=f"alice\tright\t{root}\n")
            try:
                idle = Control(server.port)
                self.assertEqual(idle.login("alice", "right"), LOGGED_ON)
                uploader = Control(server.port)
                self.assertEqual(uploader.login("alice", "right"), LOGGED_ON)
                data = uploader.data()
                self.assertEqual(uploader.command("STOR part.bin"), STARTING)
                data.sendall(b"x" * 100000)
                partial = os.path.join(root, "part.bin")
                self.assertEqual(settle(lambda: os.path.getsize(partial), 100000), 100000)
                status, _ = server.stop(signal.SIGTERM)
                self.assertEqual(status, 0)
                for client in (idle, uploader):
                    self.assertEqual(client.line(), "421 Service closing control connection.")
                    self.assertEqual(read_until_closed(client.sock), b"")
                self.assertEqual(os.path.getsize(partial), 100000)
                self.assertIn(f"Upload of {partial} did not complete: the partial file keeps its name, 100000 bytes.",
                              server.log())
                data.close()
            finally:
                server.close()


BEING_WRITTEN = "450 The file is being written by another session."
NOT_A_REGULAR_FILE = "550 Error opening file: Not a regular file"
GOODBYE = "221 Goodbye."


class ServedRoot:
    """A fresh root and server for each test; extra_args configure it."""
    extra_args = ()

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-uploads-")
        self.server = HeadlessServer(users_text=f"alice\tright\t{self.root.name}\n", extra_args=self.extra_args)

    def tearDown(self):
        self.server.close()
        self.root.cleanup()

    def in_root(self, name):
        return os.path.join(self.root.name, name)

    def write(self, name, content):
        with open(self.in_root(name), "wb") as f:
            f.write(content)


class UploadIntegrityTest(ServedRoot, unittest.TestCase):
    """An upload is written whole or, after a reset, named in the log; a
    replace takes the old file's place only when complete; one upload per
    file at a time; no open of a client's making blocks anything."""

    def logged_on(self):
        client = Control(self.server.port)
        self.assertEqual(client.login("alice", "right"), LOGGED_ON)
        return client

    def assert_downloads_whole(self, name, content):
        with self.logged_on() as client:
            data = client.data()
            self.assertEqual(client.command(f"RETR {name}"), STARTING)
            self.assertEqual(read_until_closed(data), content)
            self.assertEqual(client.reply(), SENT)
            data.close()

    def test_quit_right_after_the_last_byte_waits_for_the_upload(self):
        content = os.urandom(64 * 1024 * 1024)
        for round in range(3):
            with self.logged_on() as client:
                data = client.data()
                self.assertEqual(client.command(f"STOR big{round}.bin"), STARTING)
                data.sendall(content)
                client.send(b"QUIT\r\n")
                data.close()
                self.assertEqual(client.reply(), UPLOADED)
                self.assertEqual(client.reply(), GOODBYE)
                self.assertEqual(read_until_closed(client.sock), b"")
            self.assertEqual(file_digest(self.in_root(f"big{round}.bin")), digest(content))

    def test_closing_data_then_control_at_once_keeps_every_upload_whole(self):
        contents = [os.urandom(4 * 1024 * 1024 + i) for i in range(8)]
        # Half of them replace a file that is there.
        for index in range(0, 8, 2):
            self.write(f"up{index}.bin", b"old content")
        for index, content in enumerate(contents):
            client = self.logged_on()
            data = client.data()
            self.assertEqual(client.command(f"STOR up{index}.bin"), STARTING)
            data.sendall(content)
            data.close()
            client.close()
        for index, content in enumerate(contents):
            path = self.in_root(f"up{index}.bin")
            self.assertEqual(settle(lambda: file_digest(path), digest(content)), digest(content), path)
        self.assertEqual(settle(lambda: sorted(os.listdir(self.root.name)), sorted(f"up{i}.bin" for i in range(8))),
                         sorted(f"up{i}.bin" for i in range(8)))

    def test_a_second_upload_to_a_name_being_written_is_refused(self):
        first, second = self.logged_on(), self.logged_on()
        data = first.data()
        self.assertEqual(first.command("STOR same.bin"), STARTING)
        data.sendall(b"A" * (3 * 1024 * 1024))
        other = second.data()
        self.assertEqual(second.command("STOR same.bin"), BEING_WRITTEN)
        self.assertEqual(second.command("APPE same.bin"), BEING_WRITTEN)
        data.sendall(b"A" * 1024)
        data.close()
        self.assertEqual(first.reply(), UPLOADED)
        self.assertEqual(file_digest(self.in_root("same.bin")), digest(b"A" * (3 * 1024 * 1024 + 1024)))
        other.close()
        first.close()
        second.close()

    def test_a_failed_replace_keeps_the_old_file(self):
        old = os.urandom(100 * 1024)
        self.write("keep.bin", old)
        with self.logged_on() as client:
            data = client.data()
            self.assertEqual(client.command("STOR keep.bin"), STARTING)
            data.sendall(os.urandom(1024 * 1024))
            time.sleep(0.2)
            reset(data)
            self.assertEqual(client.reply(), ABORTED)
        self.assertEqual(file_digest(self.in_root("keep.bin")), digest(old))
        self.assertEqual(os.listdir(self.root.name), ["keep.bin"])
        self.server.wait_for_line(r"^Upload of .*/keep\.bin did not complete after \d+ bytes: the file was left as it was\.$")

    def test_appe_to_a_fifo_is_refused_and_transfers_go_on(self):
        os.mkfifo(self.in_root("fifo"))
        os.symlink(self.in_root("fifo"), self.in_root("link"))
        content = os.urandom(4 * 1024 * 1024)
        self.write("plain.bin", content)
        with self.logged_on() as client:
            data = client.data()
            for name in ("fifo", "link"):
                self.assertEqual(client.command(f"APPE {name}"), NOT_A_REGULAR_FILE)
            data.close()
        self.assert_downloads_whole("plain.bin", content)
        status, _ = self.server.stop(signal.SIGTERM)
        self.assertEqual(status, 0)


@unittest.skipUnless(shutil.which("openssl"), "openssl is needed for a certificate")
class ProtectedUploadIntegrityTest(ServedRoot, unittest.TestCase):
    """Over protected data connections, whose records are opened on a
    data-plane thread."""

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory(prefix="tavrin-keys-")
        certificate, key = make_certificate(cls.keys.name)
        cls.extra_args = ("--tls-cert", certificate, "--tls-key", key)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def protected(self):
        control = ControlConnection(self.server.port)
        self.assertEqual(control.reply(), GREETING)
        control.secure()
        self.assertEqual(control.ask("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(control.ask("PASS right"), LOGGED_ON)
        self.assertEqual(control.ask("PBSZ 0"), OK)
        self.assertEqual(control.ask("PROT P"), OK)
        return control

    def passive(self, control):
        reply = control.ask("PASV")
        self.assertTrue(reply.startswith("227 "), reply)
        numbers = reply[reply.index("(") + 1:reply.index(")")].split(",")
        return connect(int(numbers[4]) * 256 + int(numbers[5]))

    def test_a_replace_whose_data_connection_never_starts_keeps_the_old_file(self):
        old = os.urandom(10 * 1024)
        self.write("keep.bin", old)
        control = self.protected()
        data = self.passive(control)
        self.assertEqual(control.ask("STOR keep.bin"), STARTING)
        data.close()
        self.assertEqual(control.reply()[:4], "425 ")
        self.assertEqual(file_digest(self.in_root("keep.bin")), digest(old))
        self.assertEqual(os.listdir(self.root.name), ["keep.bin"])
        control.close()

    def test_protected_appe_to_a_fifo_is_refused_and_others_are_greeted(self):
        os.mkfifo(self.in_root("fifo"))
        control = self.protected()
        data = self.passive(control)
        self.assertEqual(control.ask("APPE fifo"), NOT_A_REGULAR_FILE)
        data.close()
        with Control(self.server.port) as other:
            self.assertEqual(other.line(), GREETING)
        control.close()
        status, _ = self.server.stop(signal.SIGTERM)
        self.assertEqual(status, 0)


class CommandFloodTest(unittest.TestCase):
    """Clients that pipeline commands as fast as they can, or send long lines
    before logging on: the others are served in between, and what one client
    costs in log and commands stays bounded."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.TemporaryDirectory(prefix="tavrin-flood-")
        cls.server = HeadlessServer(users_text=f"alice\tright\t{cls.root.name}\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.root.cleanup()

    def logged_on(self):
        client = Control(self.server.port)
        self.assertEqual(client.login("alice", "right"), LOGGED_ON)
        return client

    def test_pipelining_clients_leave_room_for_another(self):
        # Each client spells NOOP its own way, so the log tells whose line
        # the server took when; each pipeline fits in one read of the server.
        spellings = ["NOOP", "noop", "Noop", "nOOP"]
        count = 10000
        flooders = [self.logged_on() for _ in spellings]
        other = self.logged_on()
        for client, verb in zip(flooders, spellings):
            client.send(f"{verb}\r\n".encode() * count)
        self.assertEqual(other.command("NoOp"), OK)
        for client in flooders:
            self.assertEqual(read_exactly(client.sock, count * len(OK) + 2 * count), (OK + "\r\n").encode() * count)
            client.close()
        other.close()
        commands = lambda: [line.rstrip() for line in self.server.log()]
        counts = lambda: [commands().count(verb) for verb in spellings]
        self.assertEqual(settle(counts, [count] * len(spellings)), [count] * len(spellings))
        log = commands()
        taken = log.index("NoOp")
        for verb in spellings:
            self.assertLess(taken, len(log) - 1 - log[::-1].index(verb),
                            f"the other client waited for every {verb} of a pipeline")

    def test_commands_before_logon_are_bounded(self):
        filler = "A" * 4000
        with Control(self.server.port) as client:
            self.assertEqual(client.line(), GREETING)
            # One line past the bound: it is read, so the close is a clean one.
            client.send(f"PWD {filler}\r\n".encode() * 21)
            for _ in range(20):
                self.assertEqual(client.line(), "530 You are not logged in.")
            self.assertEqual(client.line(), "421 Too many commands without logging on.")
            self.assertEqual(read_until_closed(client.sock), b"")
        self.server.wait_for_line(r"^421 Too many commands without logging on\.$")
        logged = [line for line in self.server.log() if "AAAA" in line]
        self.assertEqual(logged, ["PWD " + filler[:252]] * 20)


def greeted_within(clients, quiet_seconds):
    """The clients whose greeting has come, once none has come for a while."""
    greeted = []
    waiting = {client.sock: client for client in clients}
    while waiting:
        ready, _, _ = select.select(list(waiting), [], [], quiet_seconds)
        if not ready:
            break
        for sock in ready:
            client = waiting.pop(sock)
            if client.line() != GREETING:
                raise AssertionError("expected the greeting")
            greeted.append(client)
    return greeted


@unittest.skipUnless(can_bind("127.0.0.44"), "127.0.0.44 cannot be bound here")
class DescriptorExhaustionTest(unittest.TestCase):
    """Clients that hold every descriptor the server may open cost the others
    a wait in the backlog, never the process; the event loop rests meanwhile."""

    # Start-up takes about a dozen: the rest go before the session limit.
    DESCRIPTORS = 32

    def limit_descriptors(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.DESCRIPTORS, self.DESCRIPTORS))

    def test_out_of_descriptors_the_server_rests_and_serves_again(self):
        with tempfile.TemporaryDirectory(prefix="tavrin-descriptors-") as root:
            with open(os.path.join(root, "file.bin"), "wb") as f:
                f.write(b"x" * 1000)
            server = HeadlessServer(users_text=f"alice\tright\t{root}\n", preexec_fn=self.limit_descriptors)
            clients = []
            try:
                clients = [Control(server.port, f"127.0.0.{40 + number // 5}") for number in range(25)]
                paused = "Not accepting connections for now (Too many open files); " \
                         "waiting clients are taken once descriptors are free."
                server.wait_for_line("^" + re.escape(paused) + "$")
                greeted = greeted_within(clients, 1)
                waiting = [client for client in clients if client not in greeted]
                self.assertTrue(greeted and waiting, len(greeted))

                # Waiting clients in the backlog do not keep the loop busy.
                before = cpu_seconds(server.process.pid)
                time.sleep(2)
                self.assertLess(cpu_seconds(server.process.pid) - before, 0.5)

                # A logon still gets its verdict; a data connection cannot be had.
                first = greeted[0]
                self.assertEqual(first.command("USER alice"), "331 Username received. Proceed by sending the password.")
                self.assertEqual(first.command("PASS right"), LOGGED_ON)
                self.assertEqual(first.command("PASV"), "425 The service was unable to open the data connection.")

                for client in greeted[1:]:
                    client.close()
                for client in waiting:
                    self.assertEqual(client.line(), GREETING)
                server.wait_for_line(r"^Accepting connections again\.$")
                data = first.data(first.sock.getsockname()[0])
                self.assertEqual(first.command("NLST"), LISTING)
                self.assertEqual(read_until_closed(data), b"file.bin\r\n")
                self.assertEqual(first.reply(), SENT)
                data.close()
                self.assertEqual(server.log().count(paused), 1)
                self.assertEqual(server.stop(signal.SIGTERM)[0], 0)
            finally:
                for client in clients:
                    client.close()
                server.close()


if __name__ == "__main__":
    unittest.main()
