"""Explicit TLS (AUTH TLS) against the real binary: curl, lftp and Python's
ftplib list, download, upload and resume over protected connections in
passive and active mode, contents compared by checksum; the refusals byte for
byte; clients that break or stall the handshake cost only their own session;
a data connection that does not resume the control session is refused."""

import ftplib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftpclient import (GREETING, LOGGED_ON, OK, OTHER_HOST, PASSIVE_REPLY, SENT, STARTING, connect, digest,
                       file_digest, read_until_closed, tree_digests)
from headless import HeadlessServer

CURL = shutil.which("curl")
LFTP = shutil.which("lftp")
OPENSSL = shutil.which("openssl")
RCLONE = shutil.which("rclone")


def curl_version():
    if not CURL:
        return ()
    words = subprocess.run([CURL, "--version"], capture_output=True, text=True).stdout.split()
    return tuple(int(part) for part in words[1].split(".")[:2])


# curl 7.87 and 7.88 never start TLS on an active-mode data connection they
# accept (a client regression fixed in curl 8.0).
CURL_ACTIVE_TLS_BROKEN = (7, 87) <= curl_version() < (8, 0)

PROCEED = "234 Proceed with TLS negotiation."
BAD_SEQUENCE = "503 Bad sequence of commands."
UNKNOWN = "500 Command not recognized."
NOT_LOGGED_ON = "530 You are not logged in."
SIZE_ZERO = "200 PBSZ=0"
NOT_FOR_THAT_PARAMETER = "504 Command not implemented for that parameter."
NO_CCC = "502 Command not implemented."
TLS_REQUIRED = "530 TLS required."
MUST_PROTECT = "521 Data connections must be protected."
REUSE_REQUIRED = "425 Data connection must resume the TLS session of the control connection."


def make_certificate(folder):
    """A throwaway self-signed certificate and key, made for this run only."""
    certificate, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run([OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)
    return certificate, key


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class ReusingFTP_TLS(ftplib.FTP_TLS):
    """FTP_TLS that resumes the control connection's session on each data
    connection, as curl and lftp do."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class ControlConnection:
    """A raw control connection that reads replies exactly as sent, in clear
    and then over TLS."""

    def __init__(self, port, source=None):
        self.sock = connect(port, source)
        self.buffer = b""

    def reply(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError(f"closed; had {self.buffer!r}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def ask(self, command):
        self.sock.sendall(command.encode() + b"\r\n")
        return self.reply()

    def secure(self, context=None):
        assert self.ask("AUTH TLS") == PROCEED
        self.sock = (context or client_context()).wrap_socket(self.sock)

    def features(self):
        """The FEAT lines after its header, through "211 End"."""
        lines = [self.reply()]
        while lines[-1] != "211 End":
            lines.append(self.reply())
        return lines

    def passive(self):
        fields = PASSIVE_REPLY.match(self.ask("PASV"))
        return int(fields.group(5)) * 256 + int(fields.group(6))

    def close(self):
        self.sock.close()


class TlsTestCase(unittest.TestCase):
    extra_args = ()
    other_users = ()

    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory(prefix="tavrin-tls-")
        cls.certificate, cls.key = make_certificate(cls.keys.name)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.local = tempfile.TemporaryDirectory(prefix="tavrin-local-")
        self.content = os.urandom(3 * 1024 * 1024 + 77)
        with open(self.in_root("big.bin"), "wb") as f:
            f.write(self.content)
        users = "".join(f"{user}\tsecret\t{self.root.name}\n" for user in ("alice", *self.other_users))
        self.server = HeadlessServer(users_text=users,
                                     extra_args=("--tls-cert", self.certificate, "--tls-key", self.key,
                                                 *self.extra_args))

    def tearDown(self):
        self.server.close()
        self.root.cleanup()
        self.local.cleanup()

    def in_root(self, *parts):
        return os.path.join(self.root.name, *parts)

    def in_local(self, *parts):
        return os.path.join(self.local.name, *parts)


@unittest.skipUnless(OPENSSL, "openssl is not installed")
class ProtectedTransfers(TlsTestCase):
    def test_ftplib_lists_downloads_uploads_and_resumes(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = ReusingFTP_TLS(context=client_context())
                ftp.connect("127.0.0.1", self.server.port, timeout=20)
                ftp.login("alice", "secret")
                ftp.prot_p()
                ftp.set_pasv(passive)
                self.assertIn("big.bin", ftp.nlst())
                received = bytearray()
                ftp.retrbinary("RETR big.bin", received.extend)
                self.assertEqual(digest(received), digest(self.content))
                tail = bytearray()
                ftp.retrbinary("RETR big.bin", tail.extend, rest=1000001)
                self.assertEqual(digest(tail), digest(self.content[1000001:]))
                name = f"up-{passive}.bin"
                with open(self.in_local(name), "wb") as f:
                    f.write(self.content[:2000000])
                with open(self.in_local(name), "rb") as f:
                    ftp.storbinary(f"STOR {name}", f)
                with open(self.in_local("rest"), "wb") as f:
                    f.write(self.content[2000000:])
                with open(self.in_local("rest"), "rb") as f:
                    ftp.storbinary(f"APPE {name}", f)
                self.assertEqual(file_digest(self.in_root(name)), digest(self.content))
                ftp.quit()
        self.server.wait_for_line(r"^Data connection secured: TLSv1\.3, session resumed$")

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_curl_protected_and_control_only(self):
        for flag in ("--ssl-reqd", "--ftp-ssl-control"):
            for passive in (True, False):
                with self.subTest(flag=flag, passive=passive):
                    if flag == "--ssl-reqd" and not passive and CURL_ACTIVE_TLS_BROKEN:
                        continue
                    mode = [] if passive else ["-P", "127.0.0.1"]
                    base = [CURL, "-s", "-S", "-k", flag, *mode,
                            "-u", "alice:secret"]
                    url = f"ftp://127.0.0.1:{self.server.port}/"

                    def run(*args):
                        result = subprocess.run([*base, *args], capture_output=True, timeout=120)
                        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                        return result.stdout

                    self.assertIn(b"big.bin", run(url))
                    down = self.in_local("down.bin")
                    run("-o", down, url + "big.bin")
                    self.assertEqual(file_digest(down), digest(self.content))
                    # Resume: the first megabyte is already here.
                    with open(down, "r+b") as f:
                        f.truncate(1 << 20)
                    run("-C", "-", "-o", down, url + "big.bin")
                    self.assertEqual(file_digest(down), digest(self.content))
                    name = f"curl-{flag[2:]}-{passive}.bin"
                    with open(self.in_local("part"), "wb") as f:
                        f.write(self.content[:1500000])
                    run("-T", self.in_local("part"), url + name)
                    run("-C", "-", "-T", down, url + name)
                    self.assertEqual(file_digest(self.in_root(name)), digest(self.content))

    def test_ftplib_abort_mid_download_and_upload(self):
        # A protected transfer moves on a data-plane thread after its
        # handshake (a download after its first turn); ABOR ends it there.
        with open(self.in_root("huge.bin"), "wb") as f:
            f.truncate(256 * 1024 * 1024)
        ftp = ReusingFTP_TLS(context=client_context())
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login("alice", "secret")
        ftp.prot_p()
        ftp.voidcmd("TYPE I")
        for command in ("RETR huge.bin", "STOR partial.bin"):
            with self.subTest(command=command):
                data = ftp.transfercmd(command)
                if command.startswith("RETR"):
                    self.assertTrue(data.recv(65536))
                else:
                    data.sendall(b"x" * 100000)
                self.assertEqual(ftp.abort(),
                                 "426 The data connection has been closed and the transfer has been aborted.")
                self.assertEqual(ftp.getresp(), "226 ABOR command successful.")
                data.close()
        self.server.wait_for_line(r"^Upload of .*partial\.bin did not complete: the partial file keeps its name")
        received = bytearray()
        ftp.retrbinary("RETR big.bin", received.extend)
        self.assertEqual(digest(received), digest(self.content))
        ftp.quit()

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_clients_that_vanish_mid_transfer(self):
        # Downloads cut off by the client, data and control connections at once.
        with open(self.in_root("huge.bin"), "wb") as f:
            f.truncate(1 << 30)
        url = f"ftp://127.0.0.1:{self.server.port}/huge.bin"
        clients = [subprocess.Popen([CURL, "-s", "-k", "--ssl-reqd", "-u", "alice:secret",
                                     "--max-time", "4", "-o", os.devnull, url])
                   for _ in range(10)]
        for client in clients:
            client.wait(timeout=30)
        ftp = ReusingFTP_TLS(context=client_context())
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login("alice", "secret")
        ftp.prot_p()
        received = bytearray()
        ftp.retrbinary("RETR big.bin", received.extend)
        self.assertEqual(digest(received), digest(self.content))
        ftp.quit()

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_forced_and_protected(self):
        os.makedirs(self.in_root("tree", "a"))
        for path, size in (("top.txt", 10), ("a/mid.bin", 700000), ("a/zero", 0)):
            with open(self.in_root("tree", path), "wb") as f:
                f.write(os.urandom(size))
        for passive in (True, False):
            with self.subTest(passive=passive):
                down, up = self.in_local(f"down-{passive}"), f"up-{passive}"
                settings = ["set ftp:ssl-force true", "set ftp:ssl-protect-data true", "set ftp:ssl-protect-list true",
                            "set ssl:verify-certificate false", "set ftp:prefer-epsv false", "set net:max-retries 1",
                            "set net:timeout 20", f"set ftp:passive-mode {'on' if passive else 'off'}"]
                script = "; ".join([*settings, f"mirror tree {down}", f"mirror -R {down} {up}",
                                    f"get big.bin -o {self.in_local(f'big-{passive}.bin')}", "bye"])
                result = subprocess.run([LFTP, "-u", "alice,secret", "-p", str(self.server.port), "-e", script,
                                         "127.0.0.1"], capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertEqual(file_digest(self.in_local(f"big-{passive}.bin")), digest(self.content))
                for path in ("top.txt", "a/mid.bin", "a/zero"):
                    self.assertEqual(file_digest(os.path.join(down, path)), file_digest(self.in_root("tree", path)))
                    self.assertEqual(file_digest(self.in_root(up, path)), file_digest(self.in_root("tree", path)))


@unittest.skipUnless(OPENSSL, "openssl is not installed")
class SiblingSessions(TlsTestCase):
    """A data connection may resume the session of another control connection
    of the same client: open, from the same address, logged on as the same
    user. Any other session is refused as a new one is."""

    other_users = ("bob",)

    def protected(self, context, user, source=None):
        control = ControlConnection(self.server.port, source)
        self.assertEqual(control.reply(), GREETING)
        control.secure(context)
        self.assertEqual(control.ask(f"USER {user}"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(control.ask("PASS secret"), LOGGED_ON)
        self.assertEqual(control.ask("PBSZ 0"), OK)
        self.assertEqual(control.ask("PROT P"), OK)
        return control

    def test_whose_session_a_data_connection_may_resume(self):
        # The sibling's user and address, whether it is still open, and whether its session is taken.
        cases = [("alice", "127.0.0.1", True, True), ("bob", "127.0.0.1", True, False),
                 ("alice", OTHER_HOST, True, False), ("alice", "127.0.0.1", False, False)]
        for user, source, sibling_open, accepted in cases:
            with self.subTest(user=user, source=source, sibling_open=sibling_open):
                # One client context: its sessions may be offered on any of its connections.
                context = client_context()
                control = self.protected(context, "alice")
                sibling = self.protected(context, user, source)
                session = sibling.sock.session
                if not sibling_open:
                    self.assertEqual(sibling.ask("QUIT"), "221 Goodbye.")
                data = connect(control.passive())
                self.assertEqual(control.ask("RETR big.bin"), STARTING)
                data = context.wrap_socket(data, session=session)
                # Resumed as far as TLS goes: the refusals are the server's own.
                self.assertTrue(data.session_reused)
                try:
                    received = read_until_closed(data)
                except ssl.SSLError:
                    received = b""
                if accepted:
                    self.assertEqual(digest(received), digest(self.content))
                    self.assertEqual(control.reply(), SENT)
                else:
                    self.assertEqual(received, b"")
                    self.assertEqual(control.reply(), REUSE_REQUIRED)
                data.close()
                sibling.close()
                control.close()


@unittest.skipUnless(OPENSSL and RCLONE, "openssl or rclone is not installed")
class RcloneOverTls(TlsTestCase):
    """rclone shares one TLS session cache among its parallel connections, so
    a data connection may resume the session of a sibling control connection
    of the same client and user; with its defaults, and the server's, copy
    and sync work all the same."""

    def rclone(self, *args):
        obscured = subprocess.run([RCLONE, "obscure", "secret"], capture_output=True, text=True).stdout.strip()
        remote = (f":ftp,host=127.0.0.1,port={self.server.port},user=alice,pass={obscured},"
                  "explicit_tls=true,no_check_certificate=true:")
        result = subprocess.run([RCLONE, "--low-level-retries", "1", "--retries", "1", "--timeout", "30s",
                                 *[arg.replace("remote:", remote) for arg in args]],
                                capture_output=True, timeout=180, stdin=subprocess.DEVNULL,
                                env=dict(os.environ, RCLONE_CONFIG=self.in_local("no-rclone.conf")))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    def test_copy_and_sync(self):
        for number in range(24):
            path = self.in_root("tree", f"folder {number % 3}", f"file {number}.bin")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(os.urandom(number * 40000))
        self.rclone("copy", "remote:tree", self.in_local("copy"))
        self.assertEqual(tree_digests(self.in_local("copy")), tree_digests(self.in_root("tree")))
        self.rclone("sync", self.in_local("copy"), "remote:synced")
        self.assertEqual(tree_digests(self.in_root("synced")), tree_digests(self.in_root("tree")))
        self.assertNotIn(REUSE_REQUIRED, self.server.log())


@unittest.skipUnless(OPENSSL, "openssl is not installed")
class Refusals(TlsTestCase):
    extra_args = ("--tls-required",)

    def test_negotiation_replies(self):
        control = ControlConnection(self.server.port)
        self.assertEqual(control.reply(), GREETING)
        # Features are there to learn before logon (RFC 2389): TLS among them.
        self.assertEqual(control.ask("FEAT"), "211-Features:")
        self.assertEqual(control.features()[-4:], [" AUTH TLS", " PBSZ", " PROT", "211 End"])
        self.assertEqual(control.ask("USER alice"), TLS_REQUIRED)
        self.assertEqual(control.ask("PBSZ 0"), BAD_SEQUENCE)
        self.assertEqual(control.ask("PROT P"), BAD_SEQUENCE)
        self.assertEqual(control.ask("AUTH KERBEROS"), NOT_FOR_THAT_PARAMETER)
        control.secure()
        self.assertEqual(control.ask("AUTH TLS"), BAD_SEQUENCE)
        self.assertEqual(control.ask("PROT P"), BAD_SEQUENCE)
        self.assertEqual(control.ask("PBSZ 16384"), SIZE_ZERO)
        self.assertEqual(control.ask("PROT S"), NOT_FOR_THAT_PARAMETER)
        self.assertEqual(control.ask("CCC"), NO_CCC)
        self.assertEqual(control.ask("PROT C"), OK)
        self.assertEqual(control.ask("USER alice"), "331 Username received. Proceed by sending the password.")
        self.assertEqual(control.ask("PASS secret"), LOGGED_ON)
        self.assertEqual(control.ask("FEAT"), "211-Features:")
        features = control.features()
        self.assertEqual(features[-4:], [" AUTH TLS", " PBSZ", " PROT", "211 End"])
        self.assertEqual(control.ask("PASV")[:4], "227 ")
        self.assertEqual(control.ask("LIST"), MUST_PROTECT)
        self.assertEqual(control.ask("PROT P"), OK)
        self.assertEqual(control.ask("QUIT"), "221 Goodbye.")
        control.close()

    def test_commands_pipelined_behind_auth_are_never_read_in_clear(self):
        control = ControlConnection(self.server.port)
        self.assertEqual(control.reply(), GREETING)
        control.sock.sendall(b"AUTH TLS\r\nNOOP\r\nNOOP\r\n")
        self.assertEqual(control.reply(), PROCEED)
        rest = control.buffer + read_until_closed(control.sock)
        self.assertNotIn(b"200", rest)
        self.server.wait_for_line(r"^Socket error 110: TLS failed: ")
        control.close()

    def test_garbage_or_a_stall_after_auth_costs_only_that_session(self):
        garbage, stalled = ControlConnection(self.server.port), ControlConnection(self.server.port)
        for control in (garbage, stalled):
            self.assertEqual(control.reply(), GREETING)
            self.assertEqual(control.ask("AUTH TLS"), PROCEED)
        # A ClientHello's first bytes and nothing more.
        stalled.sock.sendall(bytes.fromhex("16030100f4010000f00303"))
        garbage.sock.sendall(os.urandom(4096))
        self.assertNotIn(b"\r\n", read_until_closed(garbage.sock))
        other = ftplib.FTP_TLS(context=client_context())
        other.connect("127.0.0.1", self.server.port, timeout=20)
        other.login("alice", "secret")
        self.assertEqual(other.voidcmd("NOOP"), OK)
        stalled.sock.settimeout(30)
        started = time.monotonic()
        self.assertNotIn(b"\r\n", read_until_closed(stalled.sock))
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(other.voidcmd("NOOP"), OK)
        other.quit()
        self.server.wait_for_line(r"TLS failed: the handshake did not finish in time$")
        for control in (garbage, stalled):
            control.close()

    def test_a_data_connection_that_does_not_resume_the_session_is_refused(self):
        # Python's own FTP_TLS opens a fresh TLS session on each data connection.
        ftp = ftplib.FTP_TLS(context=client_context())
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login("alice", "secret")
        ftp.prot_p()
        with self.assertRaises((ftplib.error_temp, ssl.SSLError, ConnectionError, OSError)) as refused:
            ftp.retrbinary("RETR big.bin", lambda data: None)
        ftp.close()
        self.server.wait_for_line(r"^Data connection secured: TLSv1\.3, session new \(not resumed\)$")
        self.server.wait_for_line(r"^" + REUSE_REQUIRED + r"$")

    def test_without_a_certificate_nothing_changes(self):
        plain = HeadlessServer(users_text=f"alice\tsecret\t{self.root.name}\n")
        try:
            control = ControlConnection(plain.port)
            self.assertEqual(control.reply(), GREETING)
            self.assertEqual(control.ask("AUTH TLS"), NOT_LOGGED_ON)
            self.assertEqual(control.ask("USER alice"), "331 Username received. Proceed by sending the password.")
            self.assertEqual(control.ask("PASS secret"), LOGGED_ON)
            for command in ("AUTH TLS", "PBSZ 0", "PROT P", "CCC"):
                self.assertEqual(control.ask(command), UNKNOWN)
            self.assertEqual(control.ask("FEAT"), "211-Features:")
            features = control.features()
            self.assertEqual(features[-1], "211 End")
            self.assertFalse(any("AUTH" in line for line in features))
            control.close()
        finally:
            plain.close()


if __name__ == "__main__":
    unittest.main()
