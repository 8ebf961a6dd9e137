"""The real binary, headless, with Python's ftplib: logon, navigation, refusals,
the users file written back with hashes only, and the command line."""

import ftplib
import os
import resource
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from headless import BINARY, SERVE, HeadlessServer


class HeadlessLogonTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        os.makedirs(os.path.join(self.root.name, "docs", "deep"))
        users = f"alice\tS3cret pass\t{self.root.name}\r\nbob\t\t{self.root.name}\n"
        self.server = HeadlessServer(users_text=users)

    def tearDown(self):
        self.server.close()
        self.root.cleanup()

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=10)
        return ftp

    def test_logon_navigation_and_users_file(self):
        ftp = self.connect()
        self.assertEqual(ftp.getwelcome(), "220 Welcome to Corvane!")
        self.assertTrue(ftp.login("ALICE", "S3cret pass").startswith("230 "))
        self.assertEqual(ftp.pwd(), "/")
        ftp.cwd("docs/deep")
        self.assertEqual(ftp.pwd(), "/docs/deep")
        self.assertTrue(ftp.sendcmd("CDUP").startswith("250 "))
        self.assertEqual(ftp.pwd(), "/docs")
        ftp.cwd("/")
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.sendcmd("CWD ..")
        self.assertEqual(str(refused.exception), "553 Name not recognized.")
        self.assertEqual(ftp.quit(), "221 Goodbye.")

        # The log is read from the server's output as it comes: wait for its last line.
        self.server.wait_for_line(r"^221 Goodbye\.$")
        log = self.server.log()
        self.assertIn("USER ALICE", log)
        self.assertIn("PASS ", log)
        self.assertFalse(any("S3cret" in line for line in log))

        status, _ = self.server.stop()
        self.assertEqual(status, 0)
        with open(self.server.users_file, encoding="utf-8") as f:
            saved = f.read()
        self.assertNotIn("S3cret", saved)
        lines = saved.split("\n")
        self.assertEqual(lines[-1], "")
        alice = lines[0].split("\t")
        self.assertEqual(alice[0], "alice")
        self.assertTrue(alice[1].startswith("$argon2id$"))
        self.assertEqual(alice[2], self.root.name)
        self.assertEqual(lines[1], f"bob\t\t{self.root.name}")

    def test_refusals(self):
        for user, password in [("alice", "s3cret pass"), ("nobody", "S3cret pass"), ("bob", ""), ("anonymous", "x")]:
            with self.subTest(user=user):
                ftp = self.connect()
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.login(user, password)
                self.assertEqual(str(refused.exception), "530 Invalid USER or PASS.")
                with self.assertRaises(ftplib.error_perm):
                    ftp.pwd()
                ftp.close()


class CommandLineTest(unittest.TestCase):
    def run_binary(self, *args):
        return subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=30)

    def run_service(self, *args):
        return subprocess.run([*SERVE, *args], capture_output=True, text=True, timeout=30)

    def test_help_and_version(self):
        self.assertEqual(self.run_binary("--version").stdout, "1.0.0.0\n")
        result = self.run_service("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("--anonymous-root DIR", result.stdout)

    def test_bad_options_exit_2_with_one_line(self):
        for args in (["--port", "abc"], ["--port", "70000"], ["--interface", "nowhere"], ["--bogus"],
                     ["--anonymous-root", "/no/such/folder"]):
            with self.subTest(args=args):
                result = self.run_service(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)

    def test_anonymous_root_and_port_in_use(self):
        with tempfile.TemporaryDirectory() as root:
            with HeadlessServer(users_text="", extra_args=["--anonymous-root", root]) as first:
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", first.port, timeout=10)
                self.assertTrue(ftp.login("Anonymous", "").startswith("230 "))
                ftp.quit()
                busy = subprocess.Popen([*SERVE, "--interface", "127.0.0.1", "--port", str(first.port),
                                         "--users", first.users_file], stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(busy.stdout.readline(), "ServerSocket error: 105\n")
                finally:
                    busy.kill()
                    busy.wait()
                    busy.stdout.close()


class UsersFileFaultsTest(unittest.TestCase):
    """A users file that is no file does not hold start-up; a save that fails
    at exit makes the exit status say so."""

    def test_a_fifo_is_refused_and_left_alone(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "Users.txt")
            os.mkfifo(fifo)
            with HeadlessServer(users_file=fifo) as server:
                self.assertIn("Error reading users file: Not a regular file", server.log())
                status, errors = server.stop()
                self.assertEqual((status, errors.splitlines()), (0, [
                    "Users file not saved: it could not be read entirely when the program started, "
                    "and saving would lose accounts."]))
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

    def test_a_failed_save_at_exit_exits_1_with_the_reason(self):
        def small_files():
            # Writing past the limit then fails as on a full disk, instead of ending the process.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        with tempfile.TemporaryDirectory() as root:
            users = f"alice\tsecret\t{root}\n"
            with HeadlessServer(users_text=users, preexec_fn=small_files) as server:
                status, errors = server.stop()
                self.assertEqual((status, errors), (1, "Error saving file: File too large\n"))
                with open(server.users_file, encoding="utf-8") as f:
                    self.assertEqual(f.read(), users)


class OperatorUsersFileTest(unittest.TestCase):
    """The users file is the operator's: edits made while the server runs are
    read (SIGHUP or the file watcher), never written over, and the server
    writes back only hashes of passwords written in the clear."""

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.server = HeadlessServer(users_text=f"alice\tpw1\t{self.root.name}\n\n")

    def tearDown(self):
        self.server.close()
        self.root.cleanup()

    def users_text(self):
        with open(self.server.users_file, encoding="utf-8") as f:
            return f.read()

    def wait_for_hashes(self):
        """Waits until the server wrote back the hash of every clear-text password."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            fields = [line.split("\t") for line in self.users_text().splitlines() if line]
            if all(not f[1] or f[1].startswith("$argon2id$") for f in fields):
                return
            time.sleep(0.05)
        self.fail(f"clear-text passwords left: {self.users_text()!r}")

    def replace_file(self, text):
        """Writes the file as editors and `user` commands do: a new file renamed over the old."""
        temporary = self.server.users_file + ".new"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, self.server.users_file)

    def logon(self, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=10)
        ftp.login(user, password)
        return ftp

    def test_an_account_added_while_serving_logs_on_and_is_kept(self):
        for how in ("append, SIGHUP", "append, watcher", "rename over, watcher"):
            with self.subTest(how=how):
                self.tearDown()
                self.setUp()
                self.wait_for_hashes()
                before = self.users_text()
                bob = f"bob\tpw2\t{self.root.name}"
                if how.startswith("append"):
                    with open(self.server.users_file, "a", encoding="utf-8") as f:
                        f.write(bob + "\n")
                else:
                    self.replace_file(before + bob + "\n")
                if how.endswith("SIGHUP"):
                    self.server.process.send_signal(signal.SIGHUP)
                self.server.wait_for_line(r"^Users file changed: accounts read again from ")
                self.assertEqual(self.logon("bob", "pw2").quit(), "221 Goodbye.")
                status, errors = self.server.stop()
                self.assertEqual((status, errors), (0, ""))
                lines = self.users_text().split("\n")
                self.assertEqual(lines[:2], before.split("\n")[:2])
                self.assertEqual(lines[2].split("\t")[0], "bob")
                self.assertTrue(lines[2].split("\t")[1].startswith("$argon2id$"), lines)
                self.assertEqual(lines[2].split("\t")[2], self.root.name)
                self.assertEqual(lines[3:], [""])

    def test_a_removed_or_changed_account_loses_its_session_with_421(self):
        cases = {
            "removed": "",
            "password changed": f"alice\tother\t{self.root.name}\n",
            "root changed": f"alice\tpw1\t{tempfile.gettempdir()}\n",
            # The same hashed line, reading only.
            "permissions changed": None,
        }
        for case, text in cases.items():
            with self.subTest(case=case):
                self.tearDown()
                self.setUp()
                self.wait_for_hashes()
                ftp = self.logon("alice", "pw1")
                if text is None:
                    text = "".join(line + "\tr\n" for line in self.users_text().splitlines()
                                   if line.startswith("alice\t"))
                self.replace_file(text)
                self.server.process.send_signal(signal.SIGHUP)
                received = b""
                while chunk := ftp.sock.recv(4096):
                    received += chunk
                self.assertEqual(received, b"421 Access revoked by the server's operator.\r\n")
                ftp.close()

    def test_an_unchanged_account_keeps_its_session(self):
        self.wait_for_hashes()
        ftp = self.logon("alice", "pw1")
        with open(self.server.users_file, "a", encoding="utf-8") as f:
            f.write(f"carol\tpw3\t{self.root.name}\n")
        self.server.process.send_signal(signal.SIGHUP)
        self.server.wait_for_line(r"^Users file changed: ")
        self.assertEqual(ftp.pwd(), "/")
        ftp.quit()

    def test_clear_text_passwords_are_hashed_before_an_immediate_stop(self):
        self.tearDown()
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        users = "".join(f"user{n}\tpassword{n}\t{self.root.name}\n" for n in range(8))
        self.server = HeadlessServer(users_text=users)
        status, errors = self.server.stop()
        self.assertEqual((status, errors), (0, ""))
        lines = self.users_text().splitlines()
        self.assertEqual([line.split("\t")[0] for line in lines], [f"user{n}" for n in range(8)])
        self.assertNotIn("password", self.users_text())
        for line in lines:
            self.assertTrue(line.split("\t")[1].startswith("$argon2id$"), line)


if __name__ == "__main__":
    unittest.main()
