"""Several daemons behind a load balancer that names each client with a PROXY
header: a real HAProxy on loopback in front of two daemons (127.0.0.2 and
127.0.0.3) sharing one root folder and one users file, driven by lftp,
rclone and ftplib from 127.0.0.9, so that the client's own address can be
told from the balancer's (127.0.0.1). Without HAProxy the topology is
skipped; the header rules themselves are checked with raw sockets."""

import ftplib
import io
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from ftpclient import GREETING, LOGGED_ON, can_bind, tree_digests
from headless import BINARY, HeadlessServer

IS_DAEMON = os.path.basename(BINARY) == "tavrin-ftpd"
HAPROXY = shutil.which("haproxy")
LFTP = shutil.which("lftp")
RCLONE = shutil.which("rclone")

BALANCER, NODES, CLIENT = "127.0.0.1", ("127.0.0.2", "127.0.0.3"), "127.0.0.9"
USER, PASSWORD = "alice", "secret"
PORTS_PER_NODE = 10
REFUSED_LINE = "Connection from load balancer 127.0.0.1 closed: no valid PROXY header."


def loopback_ready():
    return all(can_bind(address) for address in (*NODES, CLIENT, "127.0.0.10"))


def binary_header(source, port, destination="127.0.0.2", destination_port=21, tlvs=b""):
    """A version 2 PROXY header for an IPv4 TCP client, as HAProxy's send-proxy-v2 writes it."""
    block = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack(">HH", port, destination_port)
    block += tlvs
    return b"\r\n\r\n\x00\r\nQUIT\n" + bytes([0x21, 0x11]) + struct.pack(">H", len(block)) + block


def connect_from(source, port, host="127.0.0.2"):
    sock = socket.socket()
    try:
        sock.settimeout(10)
        sock.bind((source, 0))
        sock.connect((host, port))
    except OSError:
        sock.close()
        raise
    return sock


def read_line(sock):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace").rstrip("\r\n")


def read_to_end(sock):
    """What the server sends until it closes; a reset ends it too."""
    data = b""
    try:
        while chunk := sock.recv(4096):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def free_ports(count):
    """count consecutive ports free on the balancer's and both nodes' addresses."""
    for _ in range(200):
        low = random.randrange(20000, 60000 - count)
        probes = []
        try:
            for port in range(low, low + count):
                for address in (BALANCER, *NODES):
                    probe = socket.socket()
                    probes.append(probe)
                    probe.bind((address, port))
            return low
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()
    raise AssertionError("no free port range")


@unittest.skipUnless(IS_DAEMON, "the topology runs the daemon")
@unittest.skipUnless(loopback_ready(), "this machine's loopback has no 127.0.0.2 and friends")
class TrustedAddressTest(unittest.TestCase):
    """One daemon that trusts 127.0.0.1 as its balancer, reached directly."""

    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.addCleanup(self.root.cleanup)
        self.server = HeadlessServer(users_text=f"{USER}\t{PASSWORD}\t{self.root.name}\n", interface=NODES[0],
                                     extra_args=["--proxy-protocol", BALANCER, "--max-per-address", "1"],
                                     env={"TAVRIN_FAILED_LOGON_DELAY_MS": "0"})
        self.addCleanup(self.server.close)

    def test_a_trusted_connection_without_a_valid_header_is_closed_with_a_log_line(self):
        for first in (b"USER alice\r\n", b"PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n",
                      b"\r\n\r\n\x00\r\nQUIT\n\x21\x11\x40\x00"):
            with self.subTest(first=first), connect_from(BALANCER, self.server.port) as sock:
                sock.sendall(first)
                self.assertEqual(read_to_end(sock), b"")
        deadline = time.monotonic() + 10
        while self.server.log().count(REFUSED_LINE) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.server.log().count(REFUSED_LINE), 3)
        self.assertFalse(any(line.startswith("Remote host connected") for line in self.server.log()))

    def test_a_header_from_an_untrusted_address_is_not_believed(self):
        with connect_from("127.0.0.10", self.server.port) as sock:
            sock.sendall(b"PROXY TCP4 192.0.2.10 127.0.0.2 5555 21\r\n")
            self.assertEqual(read_line(sock), GREETING)
            self.assertEqual(read_line(sock), "530 You are not logged in.")
        self.server.wait_for_line(r"^PROXY TCP4 ")
        log = self.server.log()
        self.assertTrue(any(line.startswith("Remote host connected from 127.0.0.10 on port ") for line in log), log)
        self.assertFalse(any("192.0.2.10 on port" in line for line in log), log)

    def test_the_named_client_is_the_one_counted_per_address_and_logged(self):
        # One session per address: two clients through one balancer are two
        # addresses; the same client twice is refused.
        first = connect_from(BALANCER, self.server.port)
        first.sendall(binary_header("192.0.2.10", 4000, tlvs=bytes.fromhex("0400000300")))
        self.assertEqual(read_line(first), GREETING)
        second = connect_from(BALANCER, self.server.port)
        second.sendall(b"PROXY TCP6 2001:db8::7 ::1 4001 21\r\n")
        self.assertEqual(read_line(second), GREETING)
        again = connect_from(BALANCER, self.server.port)
        again.sendall(binary_header("192.0.2.10", 4002))
        self.assertEqual(read_line(again), "421 Too many connections from your address.")
        for sock in (first, second, again):
            sock.close()
        for line in (r"^Remote host connected from 192\.0\.2\.10 on port 4000$",
                     r"^Remote host connected from 2001:db8::7 on port 4001$"):
            self.server.wait_for_line(line)

    def test_failed_logons_are_counted_for_the_named_client(self):
        # Each from another balancer port: the count follows the named client.
        for attempt in range(10):
            with connect_from(BALANCER, self.server.port) as sock:
                sock.sendall(binary_header("192.0.2.10", 4000 + attempt))
                self.assertEqual(read_line(sock), GREETING)
                sock.sendall(f"USER {USER}\r\nPASS wrong\r\n".encode())
                read_line(sock)
                self.assertTrue(read_line(sock).startswith("530 "))
                sock.sendall(b"QUIT\r\n")
                read_to_end(sock)
        self.server.wait_for_line(r"^Logon failed 10 times within a minute from 192\.0\.2\.10\.$")

    def test_the_balancers_own_connection_is_served_as_the_balancers(self):
        with connect_from(BALANCER, self.server.port) as sock:
            sock.sendall(b"\r\n\r\n\x00\r\nQUIT\n\x20\x00\x00\x00")
            self.assertEqual(read_line(sock), GREETING)
        self.server.wait_for_line(r"^Remote host connected from 127\.0\.0\.1 on port \d+$")

    def test_a_passive_connection_from_the_balancer_is_checked_against_the_named_client(self):
        with open(os.path.join(self.root.name, "a.txt"), "wb") as f:
            f.write(b"abc")
        control = connect_from(BALANCER, self.server.port)
        control.sendall(binary_header(CLIENT, 4000))
        self.assertEqual(read_line(control), GREETING)
        for command in (f"USER {USER}", f"PASS {PASSWORD}"):
            control.sendall(command.encode() + b"\r\n")
            reply = read_line(control)
        self.assertEqual(reply, LOGGED_ON)
        control.sendall(b"EPSV\r\n")
        port = int(read_line(control).split("|")[3])
        # Another client through the balancer is not the session's: refused
        # when the command takes the connections that wait, and the real one
        # is taken.
        with connect_from(BALANCER, port) as impostor, connect_from(BALANCER, port) as data:
            impostor.sendall(binary_header("127.0.0.10", 4001))
            data.sendall(binary_header(CLIENT, 4002))
            control.sendall(b"RETR a.txt\r\n")
            self.assertTrue(read_line(control).startswith("150 "))
            self.assertEqual(read_to_end(data), b"abc")
            self.assertEqual(read_to_end(impostor), b"")
        self.assertEqual(read_line(control), "226 The service has closed the data connection.")
        control.close()
        self.server.wait_for_line(r"^Data connection refused from 127\.0\.0\.10: not the client's address\.$")


def add_user(users, name, password, root):
    added = subprocess.run([BINARY, "user", "add", name, "--root", root, "--users", users],
                           input=f"{password}\n", capture_output=True, text=True, timeout=60)
    if added.returncode != 0:
        raise AssertionError(added.stderr)


def users_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def replace_users(path, text):
    """Written as editors write: a new file renamed over the old."""
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".new", path)


@unittest.skipUnless(IS_DAEMON, "the nodes run the daemon")
class SharedClearTextPasswordTest(unittest.TestCase):
    """Two daemons on one users file that holds a password written in the
    clear: each hashes it with a salt of its own, and the other's hash is the
    same password, not a changed one. A session logged on at each node."""

    RELOADED = r"^Users file changed: accounts read again from "
    REVOKED = b"421 Access revoked by the server's operator.\r\n"

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="tavrin-shared-")
        self.addCleanup(folder.cleanup)
        self.users = os.path.join(folder.name, "Users.txt")
        self.root = os.path.join(folder.name, "root")
        os.mkdir(self.root)
        clear = f"{USER}\t{PASSWORD}\t{self.root}\n"
        replace_users(self.users, clear)
        self.first = self.node()
        self.wait_for_hash()
        self.on_first = self.logon(self.first)
        # The same clear text again keeps the first node's hash, and the
        # file keeps the clear text until the second node hashes it anew.
        replace_users(self.users, clear)
        self.first.wait_for_line(self.RELOADED)
        self.assertEqual(users_lines(self.users), [clear.rstrip("\n")])
        self.second = self.node()
        self.on_second = self.logon(self.second)
        self.wait_for_hash()
        self.wait_for_reloads(self.first, 2)

    def node(self):
        server = HeadlessServer(users_file=self.users)
        self.addCleanup(server.close)
        return server

    def logon(self, node):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", node.port, timeout=10)
        self.assertEqual(ftp.login(USER, PASSWORD), LOGGED_ON)
        self.addCleanup(ftp.close)
        return ftp

    def wait_for_hash(self):
        deadline = time.monotonic() + 20
        while not users_lines(self.users)[0].split("\t")[1].startswith("$argon2id$"):
            self.assertLess(time.monotonic(), deadline, users_lines(self.users))
            time.sleep(0.05)

    def reloads(self, node):
        return sum(1 for line in node.log() if re.search(self.RELOADED, line))

    def wait_for_reloads(self, node, count):
        deadline = time.monotonic() + 20
        while self.reloads(node) < count:
            self.assertLess(time.monotonic(), deadline, node.log())
            time.sleep(0.05)

    def assert_revoked(self, ftp):
        received = b""
        while chunk := ftp.sock.recv(4096):
            received += chunk
        self.assertEqual(received, self.REVOKED)

    def test_each_nodes_hash_of_the_same_password_keeps_every_session_and_the_file_settles(self):
        settled = users_lines(self.users)
        reloads = [self.reloads(node) for node in (self.first, self.second)]
        # Several settle times of the file watch: nobody writes the file again.
        time.sleep(1.5)
        self.assertEqual(users_lines(self.users), settled)
        self.assertEqual([self.reloads(node) for node in (self.first, self.second)], reloads)
        self.assertEqual(len(settled), 1)
        for ftp in (self.on_first, self.on_second):
            self.assertEqual(ftp.pwd(), "/")
        for node in (self.first, self.second):
            self.assertFalse([line for line in node.log() if "revoked" in line], node.log())
        # Both still accept the password, and the hash in the file is one of theirs.
        self.logon(self.first).quit()
        self.logon(self.second).quit()

    def test_a_changed_password_still_ends_the_sessions_on_both_nodes(self):
        for how in ("user passwd", "clear text by hand"):
            with self.subTest(how=how):
                if how == "user passwd":
                    changed = subprocess.run([BINARY, "user", "passwd", USER, "--users", self.users],
                                             input="other\n", capture_output=True, text=True, timeout=60)
                    self.assertEqual(changed.returncode, 0, changed.stderr)
                else:
                    replace_users(self.users, f"{USER}\tother\t{self.root}\n")
                self.assert_revoked(self.on_first)
                self.assert_revoked(self.on_second)
                if how == "user passwd":
                    self.doCleanups()
                    self.setUp()


class Topology:
    """HAProxy on 127.0.0.1 in front of a daemon on each node address, all
    serving one root folder from one users file."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="tavrin-balancer-")
        self.root = os.path.join(self.folder.name, "root")
        os.mkdir(self.root)
        self.users = os.path.join(self.folder.name, "Users.txt")
        add_user(self.users, USER, PASSWORD, self.root)
        low = free_ports(PORTS_PER_NODE * len(NODES))
        self.ranges = [(low + i * PORTS_PER_NODE, low + (i + 1) * PORTS_PER_NODE - 1) for i in range(len(NODES))]
        self.nodes = [
            HeadlessServer(users_file=self.users, interface=node,
                           extra_args=["--proxy-protocol", BALANCER, "--pasv-address", BALANCER,
                                       "--pasv-ports", f"{lo}-{hi}"])
            for node, (lo, hi) in zip(NODES, self.ranges)]
        with socket.socket() as probe:
            probe.bind((BALANCER, 0))
            self.port = probe.getsockname()[1]
        self.config = os.path.join(self.folder.name, "haproxy.cfg")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(self.haproxy_config())
        self.haproxy = subprocess.Popen([HAPROXY, "-f", self.config, "-db"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.haproxy_output = []
        threading.Thread(target=lambda: self.haproxy_output.extend(self.haproxy.stdout), daemon=True).start()
        self.wait_listening()

    def haproxy_config(self):
        lines = ["global", "    maxconn 500", "",
                 "defaults", "    mode tcp", "    timeout connect 2s", "    timeout client 60s",
                 "    timeout server 60s", "    retries 3", "    option redispatch", f"    source {BALANCER}", "",
                 "frontend control", f"    bind {BALANCER}:{self.port}", "    default_backend daemons", "",
                 "backend daemons", "    balance roundrobin"]
        for index, node in enumerate(self.nodes):
            lines.append(f"    server node{index} {NODES[index]}:{node.port} send-proxy-v2")
        for index, (lo, hi) in enumerate(self.ranges):
            lines += ["", f"frontend passive{index}", f"    bind {BALANCER}:{lo}-{hi}",
                      f"    default_backend passive{index}", "", f"backend passive{index}",
                      f"    server node{index} {NODES[index]} send-proxy-v2"]
        return "\n".join(lines) + "\n"

    def wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.haproxy.poll() is not None:
                break
            try:
                # From the client's address: the daemons log no one else.
                with connect_from(CLIENT, self.port, BALANCER) as sock:
                    sock.settimeout(5)
                    if read_line(sock) == GREETING:
                        return
            except OSError:
                time.sleep(0.1)
        raise AssertionError(f"HAProxy did not come up: {self.haproxy_output}")

    def close(self):
        if self.haproxy.poll() is None:
            self.haproxy.terminate()
            try:
                self.haproxy.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.haproxy.kill()
                self.haproxy.wait()
        self.haproxy.stdout.close()
        for node in self.nodes:
            node.close()
        self.folder.cleanup()


def make_tree(top, files=12, size=300_000):
    for index in range(files):
        path = os.path.join(top, f"part {index % 3}", f"file {index}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size + index))
    os.makedirs(os.path.join(top, "empty"), exist_ok=True)


@unittest.skipUnless(IS_DAEMON, "the topology runs the daemon")
@unittest.skipUnless(HAPROXY, "haproxy is not installed: the balanced topology is not tested")
@unittest.skipUnless(loopback_ready(), "this machine's loopback has no 127.0.0.2 and friends")
class BalancedTopologyTest(unittest.TestCase):
    def setUp(self):
        self.topology = Topology()
        self.addCleanup(self.topology.close)
        self.local = tempfile.TemporaryDirectory(prefix="tavrin-local-")
        self.addCleanup(self.local.cleanup)

    def in_local(self, *parts):
        return os.path.join(self.local.name, *parts)

    def in_root(self, *parts):
        return os.path.join(self.topology.root, *parts)

    def lftp_command(self, *commands, retries=1):
        settings = ["set ftp:ssl-allow false", f"set net:max-retries {retries}", "set net:timeout 10",
                    "set net:reconnect-interval-base 1", "set net:reconnect-interval-max 2",
                    f"set net:socket-bind-ipv4 {CLIENT}", "set xfer:use-temp-file yes", "set cmd:fail-exit true"]
        script = "; ".join([*settings, *commands, "bye"])
        return ["lftp", "-u", f"{USER},{PASSWORD}", "-p", str(self.topology.port), "-e", script, BALANCER]

    def rclone_command(self, *args, retries=1):
        obscured = subprocess.run([RCLONE, "obscure", PASSWORD], capture_output=True, text=True).stdout.strip()
        remote = f":ftp,host={BALANCER},port={self.topology.port},user={USER},pass={obscured}:"
        return [RCLONE, "--bind", CLIENT, "--low-level-retries", str(retries * 5), "--retries", str(retries),
                "--contimeout", "5s", "--timeout", "20s", *[arg.replace("remote:", remote) for arg in args]]

    def succeeds(self, command, timeout=180):
        env = dict(os.environ, RCLONE_CONFIG=self.in_local("no-rclone.conf"))
        result = subprocess.run(command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(errors="replace"))

    def assert_clients_seen_as_themselves(self):
        for node in self.topology.nodes:
            log = node.log()
            connected = [line for line in log if line.startswith("Remote host connected from ")]
            self.assertTrue(connected, log)
            self.assertTrue(all(line.startswith(f"Remote host connected from {CLIENT} ") for line in connected),
                            connected)
            self.assertFalse([line for line in log if "refused" in line or "load balancer" in line], log)

    @unittest.skipUnless(LFTP and RCLONE, "lftp and rclone are needed")
    def test_lftp_mirrors_and_rclone_syncs_through_the_balancer(self):
        make_tree(self.in_local("tree"))
        expected = tree_digests(self.in_local("tree"))
        self.succeeds(self.lftp_command(f'mirror -R "{self.in_local("tree")}" up'))
        self.assertEqual(tree_digests(self.in_root("up")), expected)
        self.succeeds(self.lftp_command(f'mirror up "{self.in_local("down")}"'))
        self.assertEqual(tree_digests(self.in_local("down")), expected)
        self.succeeds(self.rclone_command("sync", self.in_local("tree"), "remote:synced", "--create-empty-src-dirs"))
        self.assertEqual(tree_digests(self.in_root("synced")), expected)
        self.succeeds(self.rclone_command("copy", "remote:synced", self.in_local("copied"), "--create-empty-src-dirs"))
        self.assertEqual(tree_digests(self.in_local("copied")), expected)
        # Round robin: both daemons served, and each saw the client, never the balancer.
        self.assert_clients_seen_as_themselves()

    def test_an_account_added_on_one_node_logs_on_through_the_other(self):
        bob_root = os.path.join(self.topology.folder.name, "bob")
        os.mkdir(bob_root)
        add_user(self.topology.users, "bob", "b0b-pass", bob_root)
        for node in self.topology.nodes:
            node.wait_for_line(r"^Users file changed")
        # Round robin: two logons reach both daemons.
        for _ in self.topology.nodes:
            ftp = ftplib.FTP(timeout=10, source_address=(CLIENT, 0))
            ftp.connect(BALANCER, self.topology.port)
            self.assertEqual(ftp.login("bob", "b0b-pass"), LOGGED_ON)
            ftp.storbinary("STOR hello.txt", io.BytesIO(b"hello"))
            ftp.quit()
        with open(os.path.join(bob_root, "hello.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        for node in self.topology.nodes:
            self.assertTrue([line for line in node.raw_log() if " bob] 230 " in line], node.raw_log())
        self.assert_clients_seen_as_themselves()

    @unittest.skipUnless(LFTP and RCLONE, "lftp and rclone are needed")
    def test_clients_on_a_stopped_daemon_finish_on_the_other(self):
        make_tree(self.in_local("tree"), files=12, size=1_000_000)
        expected = tree_digests(self.in_local("tree"))
        env = dict(os.environ, RCLONE_CONFIG=self.in_local("no-rclone.conf"))
        clients = [
            subprocess.Popen(self.lftp_command("set net:limit-rate 2000000",
                                               f'mirror -R "{self.in_local("tree")}" by-lftp', retries=20),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL),
            subprocess.Popen(self.rclone_command("sync", self.in_local("tree"), "remote:by-rclone",
                                                 "--create-empty-src-dirs", "--bwlimit", "2M", "--transfers", "2",
                                                 retries=5),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env),
        ]
        stopped = self.topology.nodes[0]
        stopped.wait_for_line(rf"^Remote host connected from {CLIENT} ", timeout=20)
        stopped.wait_for_line(r"^STOR ", timeout=20)
        time.sleep(1)
        status, _ = stopped.stop(signal.SIGTERM)
        self.assertEqual(status, 0)
        # It was serving a client when it stopped.
        self.assertIn("421 Service closing control connection.", stopped.log())
        for client in clients:
            output, _ = client.communicate(timeout=240)
            self.assertEqual(client.returncode, 0, output.decode(errors="replace"))
        # Whole files only, under their own names: nothing lost, nothing half-written.
        self.assertEqual(tree_digests(self.in_root("by-lftp")), expected)
        self.assertEqual(tree_digests(self.in_root("by-rclone")), expected)
        survivor = self.topology.nodes[1].log()
        self.assertTrue([line for line in survivor if line.startswith(f"Remote host connected from {CLIENT} ")])


if __name__ == "__main__":
    unittest.main()
