"""Shared helpers for the end-to-end tests: a raw control connection that
reads replies exactly as sent, data connections, and views of the server
process (open descriptors, listening sockets, resident memory) read from /proc."""

import hashlib
import os
import re
import socket
import struct
import time

LOOPBACK = "127.0.0.1"
# Another host, as the server sees it: a loopback address other than its client's.
OTHER_HOST = "127.0.0.2"

# Replies the tests compare byte for byte.
GREETING = "220 Welcome to Corvane!"
LOGGED_ON = "230 User logged in successfully, proceed."
OK = "200 Command successful."
STARTING = "150 Command acknowledged; about to open the data connection."
LISTING = "125 The data connection is already open; beginning transfer."
SENT = "226 The service has closed the data connection."
UPLOADED = "226 Upload complete"
ABORTED = "426 The data connection has been closed and the transfer has been aborted."
NO_DATA_CONNECTION = "503 You must use PASV or PORT to open the data connection before using this command."
NOT_FOR_THAT_PARAMETER = "504 Command not implemented for that parameter."
OFFSET_PENDING = "350 The requested file action is pending and requires further information to complete."
INVALID_OFFSET = "554 Requested action not taken: invalid REST parameter."

PASSIVE_REPLY = re.compile(r"^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.$")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def tree_digests(top):
    """Relative path to checksum for every file below top, and the folders."""
    files, folders = {}, set()
    for folder, subfolders, names in os.walk(top):
        relative = os.path.relpath(folder, top)
        for name in subfolders:
            folders.add(os.path.normpath(os.path.join(relative, name)))
        for name in names:
            files[os.path.normpath(os.path.join(relative, name))] = file_digest(os.path.join(folder, name))
    return files, folders


def can_bind(address):
    """Whether this machine lets a socket bind the address (127.0.0.2 and
    friends exist on Linux loopback, not everywhere)."""
    try:
        with socket.socket() as probe:
            probe.bind((address, 0))
        return True
    except OSError:
        return False


def reset(sock):
    """Closes with SO_LINGER 0: the peer sees a reset, not an orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def connect(port, source=None, timeout=15, receive_buffer=None):
    """A TCP connection to the server's address, optionally from another local
    address; a small receive buffer keeps a slow reader's window small."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if source:
        sock.bind((source, 0))
    sock.connect((LOOPBACK, port))
    return sock


def start_connects(port, count, source=None):
    """Sockets whose connects to the port are all under way at once; some may
    be refused once the server stops listening."""
    socks = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source:
            sock.bind((source, 0))
        sock.setblocking(False)
        sock.connect_ex((LOOPBACK, port))
        socks.append(sock)
    return socks


def listener(address, port=0, timeout=15):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.bind((address, port))
    sock.listen(8)
    return sock


def read_exactly(sock, count):
    received = bytearray()
    while len(received) < count:
        chunk = sock.recv(min(count - len(received), 1 << 20))
        if not chunk:
            raise ConnectionError(f"closed after {len(received)} of {count} bytes")
        received += chunk
    return bytes(received)


def read_until_closed(sock):
    """Everything the peer sends until it closes or resets the connection."""
    received = bytearray()
    while True:
        try:
            chunk = sock.recv(1 << 20)
        except ConnectionResetError:
            break
        if not chunk:
            break
        received += chunk
    return bytes(received)


def pending(sock):
    """Whether a listening or connected socket has something waiting, without blocking."""
    timeout = sock.gettimeout()
    sock.setblocking(False)
    try:
        if sock.type == socket.SOCK_STREAM and sock.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN):
            try:
                sock.accept()[0].close()
                return True
            except BlockingIOError:
                return False
        try:
            return sock.recv(1, socket.MSG_PEEK) != b""
        except BlockingIOError:
            return False
    finally:
        sock.settimeout(timeout)


class Control:
    """A raw control connection: replies come back as the server sent them,
    multi-line replies joined with LF."""

    def __init__(self, port, source=None, timeout=15):
        self.sock = connect(port, source, timeout)
        self.buffer = b""

    def line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the control connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode()

    def reply(self):
        lines = [self.line()]
        if len(lines[0]) > 3 and lines[0][3] == "-":
            while not (lines[-1][:3] == lines[0][:3] and lines[-1][3:4] == " "):
                lines.append(self.line())
        return "\n".join(lines)

    def send(self, data):
        self.sock.sendall(data)

    def command(self, text):
        self.send(text.encode() + b"\r\n")
        return self.reply()

    def login(self, user, password):
        """Reads the greeting, logs on, and returns the last reply."""
        self.line()
        self.command(f"USER {user}")
        return self.command(f"PASS {password}")

    def passive(self):
        """Sends PASV and returns the port it names."""
        reply = self.command("PASV")
        match = PASSIVE_REPLY.match(reply)
        if not match:
            raise AssertionError(f"unexpected reply to PASV: {reply!r}")
        return int(match.group(5)) * 256 + int(match.group(6))

    def data(self, source=None):
        """PASV, then a data connection to the port it names."""
        return connect(self.passive(), source)

    def close(self):
        self.sock.close()

    def reset(self):
        reset(self.sock)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- the server process, seen through /proc -----------------------------------

def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def peak_kib(pid):
    """The most resident memory since the process started, or since "5" was
    written to /proc/PID/clear_refs."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def open_descriptors(pid):
    """What each open descriptor of the process refers to."""
    targets = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:  # closed while we looked
            pass
    return targets


def descriptor_count(pid):
    return len(open_descriptors(pid))


def listening_ports(pid):
    """Local ports of the TCP sockets the process holds in the LISTEN state:
    the socket inodes among its descriptors, matched in the kernel's table."""
    inodes = {target[len("socket:["):-1] for target in open_descriptors(pid) if target.startswith("socket:[")}
    ports = []
    for table in (f"/proc/{pid}/net/tcp", f"/proc/{pid}/net/tcp6"):
        try:
            with open(table) as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == "0A" and inode in inodes:
                        ports.append(int(local.rsplit(":", 1)[1], 16))
        except FileNotFoundError:
            pass
    return sorted(ports)


def settle(read, expected, timeout=10):
    """Reads a value until it equals the expected one or the time is up, and
    returns the last reading. Closing sockets and files is asynchronous in the
    server's event loop; this gives it a moment without asserting on speed."""
    deadline = time.monotonic() + timeout
    value = read()
    while value != expected and time.monotonic() < deadline:
        time.sleep(0.05)
        value = read()
    return value
