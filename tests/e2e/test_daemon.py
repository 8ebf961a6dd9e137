"""The operator's daemon: the account command, the configuration file, the
session limit, the greeting and the service manager's notifications."""

import os
import resource
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from ftpclient import LOGGED_ON, Control, read_until_closed
from headless import BINARY, SERVE, HeadlessServer

IS_DAEMON = os.path.basename(BINARY) == "tavrin-ftpd"
HASH_PREFIX = "$argon2id$"


def run(args, password=None, timeout=60):
    return subprocess.run([BINARY, *args], input=password, capture_output=True, text=True, timeout=timeout)


@unittest.skipUnless(IS_DAEMON, "the account command is the daemon's")
class UserCommandTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tavrin-user-")
        self.addCleanup(self.folder.cleanup)
        self.users = os.path.join(self.folder.name, "Users.txt")
        self.root = os.path.join(self.folder.name, "root")
        os.mkdir(self.root)

    def user(self, *args, password=None):
        return run(["user", *args, "--users", self.users], password)

    def read(self):
        with open(self.users, "rb") as f:
            return f.read()

    def test_add_passwd_remove_list_keep_other_lines_byte_for_byte(self):
        other = b"bob\tplain text\t/srv/bob\r\n\ncarol\t\t/srv/carol"
        with open(self.users, "wb") as f:
            f.write(other)
        added = self.user("add", "alice", "--root", self.root, password="s3cret\n")
        self.assertEqual(added.returncode, 0, added.stderr)
        content = self.read()
        self.assertTrue(content.startswith(other + b"\n"), content)
        line = content[len(other) + 1:].decode()
        name, hashed, root = line.rstrip("\n").split("\t")
        self.assertEqual((name, root), ("alice", self.root))
        self.assertTrue(hashed.startswith(HASH_PREFIX), hashed)
        self.assertNotIn("s3cret", content.decode())
        self.assertEqual(stat.S_IMODE(os.stat(self.users).st_mode), 0o600)

        listed = self.user("list")
        self.assertEqual((listed.returncode, listed.stdout),
                         (0, f"bob\t/srv/bob\trwd\ncarol\t/srv/carol\trwd\nalice\t{self.root}\trwd\n"))

        changed = self.user("passwd", "ALICE", password="other\n")
        self.assertEqual(changed.returncode, 0, changed.stderr)
        after = self.read()
        self.assertTrue(after.startswith(other + b"\n"))
        self.assertNotEqual(after, content)
        self.assertTrue(after.decode().split("\t")[-2].startswith(HASH_PREFIX))

        removed = self.user("remove", "bob")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.read(), after[len(b"bob\tplain text\t/srv/bob\r\n"):])

    def test_add_writes_permissions_as_a_fourth_field_only_when_not_every_one(self):
        for name, letters, field in (("reader", "r", "\tr"), ("dropbox", "w", "\tw"), ("nobody", "-", "\t-"),
                                     ("all", "rwd", ""), ("reordered", "dwr", "")):
            with self.subTest(letters=letters):
                added = self.user("add", name, "--root", self.root, "--permissions", letters, password="pw\n")
                self.assertEqual(added.returncode, 0, added.stderr)
                line = self.read().decode().splitlines()[-1]
                self.assertTrue(line.startswith(name + "\t" + HASH_PREFIX), line)
                self.assertTrue(line.endswith("\t" + self.root + field), line)
        # A new password keeps the permissions.
        self.assertEqual(self.user("passwd", "reader", password="new\n").returncode, 0)
        self.assertTrue(self.read().decode().splitlines()[0].endswith("\t" + self.root + "\tr"))
        listed = self.user("list")
        self.assertEqual(listed.stdout, "".join(f"{n}\t{self.root}\t{p}\n" for n, p in (
            ("reader", "r"), ("dropbox", "w"), ("nobody", "-"), ("all", "rwd"), ("reordered", "rwd"))))

    def test_refusals_leave_the_file_alone(self):
        with open(self.users, "wb") as f:
            f.write(b"Alice\t\t/srv/a\n")
        cases = [
            (["add", "alice", "--root", self.root], 1, "exists already"),
            (["add", "new", "--root", "relative/root"], 1, "absolute path"),
            (["add", "new", "--root", os.path.join(self.root, "missing")], 1, "existing folder"),
            (["add", "new\tx", "--root", self.root], 1, "TAB or a line break"),
            (["add", "new\nx", "--root", self.root], 1, "TAB or a line break"),
            (["add", "new", "--root", self.root + "\tx"], 1, "TAB or a line break"),
            (["add", "new", "--root", self.root, "--permissions", "rr"], 1, "--permissions takes letters"),
            (["add", "new", "--root", self.root, "--permissions", "rx"], 1, "--permissions takes letters"),
            (["passwd", "alice", "--permissions", "r"], 2, "belong to add"),
            (["add", "new", "--root", self.root, "--permissions", "rwd"], 1, "no password given"),
            (["passwd", "nobody"], 1, "no account is named nobody"),
            (["remove", "nobody"], 1, "no account is named nobody"),
            (["add", "new"], 2, "add needs --root"),
            (["rename", "x"], 2, "expected add"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = self.user(*args, password="")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.read(), b"Alice\t\t/srv/a\n")

    def test_never_saves_over_a_file_with_unreadable_lines(self):
        broken = b"alice\t\t/srv/a\nnot an account\n"
        with open(self.users, "wb") as f:
            f.write(broken)
        result = self.user("add", "bob", "--root", self.root, password="pw\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn("lines that are not three TAB-separated fields", result.stderr)
        self.assertEqual(self.read(), broken)

    def test_an_added_account_logs_on(self):
        self.assertEqual(self.user("add", "alice", "--root", self.root, password="pw\n").returncode, 0)
        with HeadlessServer(users_file=self.users) as server:
            control = Control(server.port)
            self.assertEqual(control.login("alice", "pw"), "230 User logged in successfully, proceed.")
            control.close()


class ConfigurationFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tavrin-conf-")
        self.addCleanup(self.folder.cleanup)
        self.config = os.path.join(self.folder.name, "tavrin-ftpd.conf")

    def write(self, text):
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(text)

    def test_bad_files_are_refused_with_their_line(self):
        cases = [
            ("# comment\nport = 2121\ncolour = blue\n", "line 3: unknown key: colour"),
            ("\n  # indented comment\nport = lots\n", "line 3: --port needs a port number"),
            ("inactivity-timeout = perhaps\n", "line 1: inactivity-timeout takes yes or no"),
            ("just words\n", 'line 1: expected "key = value"'),
            ("banner = \x01bell\n", "line 1: --banner needs one line of text"),
            ("max-sessions = 0\n", "line 1: --max-sessions needs a number"),
            ("config = other.conf\n", "line 1: unknown key: config"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write(text)
                result = subprocess.run([*SERVE, "--config", self.config, "--port", "0"], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(f"{self.config} {message}", result.stderr)

    def test_a_missing_file_is_refused(self):
        result = subprocess.run([*SERVE, "--config", self.config], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read the configuration file", result.stderr)

    def test_the_file_sets_and_the_command_line_wins(self):
        self.write("# the greeting\nbanner = From the file\nmax-per-address = 1\n"
                   "inactivity-timeout = no\nport = 1\n")
        with HeadlessServer(users_text="", extra_args=["--config", self.config]) as server:
            first = Control(server.port)
            self.assertEqual(first.line(), "220 From the file")
            second = Control(server.port)
            self.assertEqual(second.line(), "421 Too many connections from your address.")
            first.close()
            second.close()
        with HeadlessServer(users_text="", extra_args=["--config", self.config, "--banner", "From the line"]) as server:
            control = Control(server.port)
            self.assertEqual(control.line(), "220 From the line")
            control.close()

    def test_the_passive_settings_are_keys_too(self):
        self.write(f"anonymous-root = {self.folder.name}\npasv-ports = 40100-40109\npasv-address = 192.0.2.80\n")
        with HeadlessServer(users_text="", extra_args=["--config", self.config]) as server:
            with Control(server.port) as control:
                self.assertEqual(control.login("anonymous", "guest"), LOGGED_ON)
                reply = control.command("PASV")
                # A loopback client is told the local address; the port comes from the range.
                fields = [int(n) for n in reply[reply.index("(") + 1:reply.index(")")].split(",")]
                self.assertEqual(fields[:4], [127, 0, 0, 1])
                self.assertIn(fields[4] * 256 + fields[5], range(40100, 40110))

    def test_sighup_applies_the_new_file_and_keeps_the_old_settings_when_it_is_bad(self):
        self.write("banner = Before\n")
        with HeadlessServer(users_text="", extra_args=["--config", self.config]) as server:
            # The command line's --port 0 wins over the file's: nothing needs a restart.
            self.write("banner = After\nport = 1\n")
            server.process.send_signal(signal.SIGHUP)
            server.wait_for_line(r"^Settings reloaded; new sessions follow them\.$")
            self.assertNotIn("restart", " ".join(server.log()))
            control = Control(server.port)
            self.assertEqual(control.line(), "220 After")
            control.close()
            self.write("colour = blue\n")
            server.process.send_signal(signal.SIGHUP)
            server.wait_for_line(r"^Settings not reloaded, the old ones stay: .* line 1: unknown key: colour$")
            control = Control(server.port)
            self.assertEqual(control.line(), "220 After")
            control.close()


class LimitsAndGreetingTest(unittest.TestCase):
    def test_a_client_beyond_max_sessions_gets_421_at_once(self):
        with HeadlessServer(users_text="", extra_args=["--max-sessions", "2"]) as server:
            held = [Control(server.port) for _ in range(2)]
            for control in held:
                self.assertEqual(control.line(), "220 Welcome to Corvane!")
            beyond = Control(server.port, timeout=5)
            self.assertEqual(read_until_closed(beyond.sock), b"421 Too many users are connected, try again later.\r\n")
            held[0].close()
            deadline = time.monotonic() + 10
            while True:
                again = Control(server.port, timeout=5)
                line = again.line()
                again.close()
                if line.startswith("220") or time.monotonic() > deadline:
                    break
            self.assertEqual(line, "220 Welcome to Corvane!")
            held[1].close()

    def test_the_default_per_address_limit_is_sixteen(self):
        with HeadlessServer(users_text="") as server:
            held = [Control(server.port) for _ in range(16)]
            self.assertEqual({control.line() for control in held}, {"220 Welcome to Corvane!"})
            extra = Control(server.port)
            self.assertEqual(extra.line(), "421 Too many connections from your address.")
            for control in [*held, extra]:
                control.close()

    def test_max_sessions_reaches_ten_thousand(self):
        for count, listens in [("10000", True), ("10001", False), ("0", False)]:
            with self.subTest(count=count):
                if listens:
                    with HeadlessServer(users_text="", extra_args=["--max-sessions", count]) as server:
                        control = Control(server.port)
                        self.assertEqual(control.line(), "220 Welcome to Corvane!")
                        control.close()
                    continue
                result = subprocess.run([*SERVE, "--max-sessions", count], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--max-sessions needs a number of connections from 1 to 10000", result.stderr)

    def test_the_open_files_limit_is_raised_to_the_hard_one(self):
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard == resource.RLIM_INFINITY or hard <= 256:
            self.skipTest("the hard limit leaves nothing to raise")

        def lower_soft_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

        with HeadlessServer(users_text="", preexec_fn=lower_soft_limit) as server:
            with open(f"/proc/{server.process.pid}/limits") as f:
                line = next(line for line in f if line.startswith("Max open files"))
            self.assertEqual(line.split()[3:5], [str(hard), str(hard)])

    def test_banner(self):
        with HeadlessServer(users_text="", extra_args=["--banner", "Files of the lab: ünïcode"]) as server:
            control = Control(server.port)
            self.assertEqual(control.line(), "220 Files of the lab: ünïcode")
            control.close()
        for bad in ["two\r\nlines", "line\nfeed", "tab\there", "", "x" * 513]:
            with self.subTest(banner=bad):
                result = subprocess.run([*SERVE, "--banner", bad], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--banner needs one line of text", result.stderr)


class ServiceManagerTest(unittest.TestCase):
    def notifications(self, address_of):
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(manager.close)
        folder = tempfile.TemporaryDirectory(prefix="tavrin-notify-")
        self.addCleanup(folder.cleanup)
        name = address_of(folder.name)
        manager.bind(name if not name.startswith("@") else "\0" + name[1:])
        manager.settimeout(10)
        return manager, name

    def check(self, manager, name):
        with HeadlessServer(users_text="", env={"NOTIFY_SOCKET": name}) as server:
            self.assertEqual(manager.recv(4096), b"READY=1")
            server.process.send_signal(signal.SIGHUP)
            reloading = manager.recv(4096).decode().split("\n")
            self.assertEqual(reloading[0], "RELOADING=1")
            self.assertRegex(reloading[1], r"^MONOTONIC_USEC=\d+$")
            self.assertEqual(manager.recv(4096), b"READY=1")
            status, _ = server.stop()
            self.assertEqual(status, 0)
            self.assertEqual(manager.recv(4096), b"STOPPING=1")

    def test_path_socket(self):
        self.check(*self.notifications(lambda folder: os.path.join(folder, "notify")))

    def test_abstract_socket(self):
        self.check(*self.notifications(lambda folder: f"@tavrin-test-{os.getpid()}-{id(self)}"))


if __name__ == "__main__":
    unittest.main()
