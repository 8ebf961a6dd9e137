"""Who may do what: accounts with permission letters in the users file, the
anonymous visitor (read only unless the operator allows more), the root's
mode, TLS's anonymous exemption, and a log that names each line's session."""

import ftplib
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from ftpclient import settle
from headless import SERVE, HeadlessServer
from test_tls import OPENSSL, make_certificate

LFTP = shutil.which("lftp")
RCLONE = shutil.which("rclone")
DENIED = "550 Permission denied."


def snapshot(top):
    """Every entry below top: its kind, mode, size, time and content."""
    entries = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            facts = os.lstat(path)
            content = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            entries[os.path.relpath(path, top)] = (facts.st_mode, facts.st_size, facts.st_mtime_ns, content)
    return entries


class PermissionsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.local = tempfile.TemporaryDirectory(prefix="tavrin-local-")
        self.addCleanup(self.local.cleanup)
        self.addCleanup(self.root.cleanup)
        os.mkdir(self.in_root("pub"))
        with open(self.in_root("pub", "readme.txt"), "wb") as f:
            f.write(b"read me\n")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()

    def in_root(self, *parts):
        return os.path.join(self.root.name, *parts)

    def serve(self, *extra_args):
        root = self.root.name
        users = (f"alice\tsecret\t{root}\n"
                 f"reader\tsecret\t{root}\tr\n"
                 f"dropbox\tsecret\t{root}\tw\n")
        self.server = HeadlessServer(users_text=users, extra_args=extra_args)

    def session(self, user, password="secret"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login(user, password)
        self.addCleanup(ftp.close)
        return ftp

    def refused(self, call, *args):
        with self.assertRaises(ftplib.error_perm) as caught:
            call(*args)
        return str(caught.exception)

    def test_anonymous_reads_only_by_default(self):
        self.serve("--anonymous-root", self.root.name)
        ftp = self.session("anonymous", "guest@")
        self.assertIn("readme.txt", ftp.nlst("pub"))
        received = io.BytesIO()
        ftp.retrbinary("RETR pub/readme.txt", received.write)
        self.assertEqual(received.getvalue(), b"read me\n")
        before = snapshot(self.root.name)
        self.assertEqual(self.refused(ftp.storbinary, "STOR new.txt", io.BytesIO(b"x")), DENIED)
        self.assertEqual(self.refused(ftp.storbinary, "STOR pub/readme.txt", io.BytesIO(b"x")), DENIED)
        self.assertEqual(self.refused(ftp.delete, "pub/readme.txt"), DENIED)
        self.assertEqual(self.refused(ftp.mkd, "made"), DENIED)
        self.assertEqual(self.refused(ftp.rename, "pub", "moved"), DENIED)
        self.assertEqual(self.refused(ftp.sendcmd, "SITE CHMOD 777 pub"), DENIED)
        self.assertEqual(snapshot(self.root.name), before)

    def test_anonymous_permissions_the_operator_allows(self):
        self.serve("--anonymous-root", self.root.name, "--anonymous-permissions", "rw")
        ftp = self.session("ftp", "guest@")
        self.assertTrue(ftp.storbinary("STOR upload.txt", io.BytesIO(b"up")).startswith("226"))
        self.assertTrue(ftp.mkd("made"))
        # Neither delete nor replace: what is there stays.
        self.assertEqual(self.refused(ftp.delete, "upload.txt"), DENIED)
        self.assertEqual(self.refused(ftp.storbinary, "STOR upload.txt", io.BytesIO(b"other")), DENIED)
        with open(self.in_root("upload.txt"), "rb") as f:
            self.assertEqual(f.read(), b"up")

    def test_bad_anonymous_permissions_are_refused(self):
        for letters in ("rr", "x", "", "rwdw"):
            with self.subTest(letters=letters):
                result = subprocess.run([*SERVE, "--interface", "127.0.0.1", "--port", "0",
                                         "--anonymous-permissions", letters],
                                        capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--anonymous-permissions needs letters from r, w and d, or -", result.stderr)

    def test_the_root_keeps_its_mode(self):
        self.serve()
        ftp = self.session("alice")
        mode = os.stat(self.root.name).st_mode
        for command in ("SITE CHMOD 600", "SITE CHMOD 600 /", "SITE CHMOD 600 .", "SITE CHMOD 000 /pub/.."):
            with self.subTest(command=command):
                self.assertEqual(self.refused(ftp.sendcmd, command), "550 The mode of the root folder cannot be changed.")
                self.assertEqual(os.stat(self.root.name).st_mode, mode)
        self.assertTrue(ftp.sendcmd("SITE CHMOD 700 pub").startswith("200"))
        self.assertEqual(os.stat(self.in_root("pub")).st_mode & 0o777, 0o700)

    def test_log_lines_name_their_session_and_user(self):
        self.serve()
        first = self.session("alice")
        second = ftplib.FTP()
        second.connect("127.0.0.1", self.server.port, timeout=20)
        self.addCleanup(second.close)
        port = second.sock.getsockname()[1]
        first.storbinary("STOR a.txt", io.BytesIO(b"a"))
        second.login("reader", "secret")
        second.nlst()
        first.quit()
        second.quit()
        settle(lambda: self.server.log().count("221 Goodbye."), 2)
        log = self.server.raw_log()
        number = re.compile(r"^\[(\d+)(?: (\w+))?\] (.*)$")
        sessions = {}
        for line in log:
            match = number.match(line)
            if match:
                sessions.setdefault(match.group(1), []).append((match.group(2), match.group(3)))
        self.assertEqual(len(sessions), 2, log)
        alice, reader = sessions.values()
        # A transfer's 226 line in the log says what moved and in how long.
        def logged(user, pattern, lines):
            return any(u == user and re.fullmatch(pattern + r" \(\d+ bytes in \d+\.\d\d s\)", t) for u, t in lines)
        self.assertTrue(logged("alice", r"226 Upload complete", alice), alice)
        self.assertTrue(logged("reader", r"226 The service has closed the data connection\.", reader), reader)
        # Before logon, the number alone; the connect line names the client's port.
        self.assertEqual(reader[0], (None, f"Remote host connected from 127.0.0.1 on port {port}"))
        self.assertIn((None, "USER reader"), reader)

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_mirror_into_a_read_only_account_changes_nothing(self):
        self.serve()
        source = os.path.join(self.local.name, "source")
        os.makedirs(os.path.join(source, "sub"))
        for name in ("pub/readme.txt", "new.txt", "sub/deep.txt"):
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(b"from the client " + name.encode())
        before = snapshot(self.root.name)
        script = "; ".join(["set ftp:ssl-allow false", "set net:max-retries 1", "set net:timeout 20",
                            f'mirror -R --delete "{source}" .', "bye"])
        result = subprocess.run([LFTP, "-u", "reader,secret", "-p", str(self.server.port), "-e", script,
                                 "127.0.0.1"], capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(snapshot(self.root.name), before)
        # the daemon may write the line a moment after lftp has given up
        self.server.wait_for_line(re.escape(DENIED))

    @unittest.skipUnless(RCLONE, "rclone is not installed")
    def test_rclone_copies_into_a_drop_box_but_cannot_delete(self):
        self.serve()
        source = os.path.join(self.local.name, "drop")
        os.makedirs(source)
        with open(os.path.join(source, "report.bin"), "wb") as f:
            f.write(os.urandom(200_000))
        env = dict(os.environ, RCLONE_CONFIG=os.path.join(self.local.name, "no-rclone.conf"))
        obscured = subprocess.run([RCLONE, "obscure", "secret"], capture_output=True, text=True).stdout.strip()
        remote = f":ftp,host=127.0.0.1,port={self.server.port},user=dropbox,pass={obscured}:"

        def rclone(*args):
            return subprocess.run([RCLONE, "--low-level-retries", "1", "--retries", "1", "--contimeout", "10s",
                                   "--timeout", "30s", *args], capture_output=True, env=env, timeout=120,
                                  stdin=subprocess.DEVNULL)

        # rclone reads the new file's facts back from a listing, which a drop
        # box does not give: it reports that, but the upload is whole.
        copied = rclone("copyto", os.path.join(source, "report.bin"), remote + "inbox/report.bin")
        self.assertIn(b"getinfo", copied.stderr)
        with open(self.in_root("inbox", "report.bin"), "rb") as got, \
                open(os.path.join(source, "report.bin"), "rb") as sent:
            self.assertEqual(got.read(), sent.read())
        before = snapshot(self.root.name)
        deleted = rclone("deletefile", remote + "inbox/report.bin")
        self.assertNotEqual(deleted.returncode, 0, deleted.stderr)
        ftp = self.session("dropbox")
        self.assertEqual(self.refused(ftp.delete, "inbox/report.bin"), DENIED)
        self.assertEqual(self.refused(ftp.rename, "inbox/report.bin", "taken.bin"), DENIED)
        self.assertEqual(self.refused(ftp.storbinary, "STOR inbox/report.bin", io.BytesIO(b"over")), DENIED)
        self.assertEqual(self.refused(ftp.nlst, "inbox"), DENIED)
        self.assertEqual(snapshot(self.root.name), before)


@unittest.skipUnless(OPENSSL, "openssl is not installed")
class AnonymousTlsExemption(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory(prefix="tavrin-keys-")
        cls.certificate, cls.key = make_certificate(cls.keys.name)

    @classmethod
    def tearDownClass(cls):
        cls.keys.cleanup()

    def test_anonymous_logs_on_in_clear_and_an_account_does_not(self):
        root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.addCleanup(root.cleanup)
        with open(os.path.join(root.name, "f.txt"), "wb") as f:
            f.write(b"public")
        server = HeadlessServer(users_text=f"alice\tsecret\t{root.name}\n",
                                extra_args=("--anonymous-root", root.name, "--tls-cert", self.certificate,
                                            "--tls-key", self.key, "--tls-required", "--tls-exempt-anonymous"))
        self.addCleanup(server.close)
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(ftp.close)
        self.assertEqual(ftp.sendcmd("USER anonymous"), "331 Anonymous login OK, send e-mail address as password.")
        self.assertTrue(ftp.sendcmd("PASS guest@").startswith("230"))
        received = io.BytesIO()
        ftp.retrbinary("RETR f.txt", received.write)
        self.assertEqual(received.getvalue(), b"public")
        other = ftplib.FTP()
        other.connect("127.0.0.1", server.port, timeout=20)
        self.addCleanup(other.close)
        with self.assertRaises(ftplib.error_perm) as caught:
            other.sendcmd("USER alice")
        self.assertEqual(str(caught.exception), "530 TLS required.")


if __name__ == "__main__":
    unittest.main()
