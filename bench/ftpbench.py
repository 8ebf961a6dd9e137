#!/usr/bin/env python3
"""Every benchmark of the server in one run: builds what is missing, runs the
daemon build/tavrin-ftpd on 127.0.0.1 against Python clients, puts each
figure beside the raw loopback ceiling (a plain socket copy of the same bytes)
where one applies, and writes the table to bench/results.md and to the
Performance section of README.md. It also records what each executable
holds while idle: the daemon, and the window's executable with --headless.

    python3 bench/ftpbench.py [--quick] [--no-build]

--quick runs small sizes and only prints. Figures, not verdicts: nothing here
fails a build, and none of it is a test."""

import argparse
import multiprocessing
import os
import platform
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(REPO, "build")
USER = PASSWORD = "bench"
CHUNK = 256 * 1024        # the server's download chunk: the raw copies read the file as it does
RECEIVE = 1 << 20         # what every client reads at once
MARK_BEGIN = "<!-- performance:begin (written by bench/ftpbench.py) -->"
MARK_END = "<!-- performance:end -->"


# ---- The server and its clients ---------------------------------------------

class Server:
    """The server without a window on a free loopback port. Its log goes to a file:
    a pipe would need a reader in this process, competing with the clients
    being timed."""

    def __init__(self, command, root, folder, limits=("--max-per-address", "64")):
        users = os.path.join(folder, "Users.txt")
        with open(users, "w") as f:
            f.write(f"{USER}\t{PASSWORD}\t{root}\n")
        log_path = os.path.join(folder, "server.log")
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(
            # Every client here comes from 127.0.0.1: the per-address limit is lifted.
            [*command, "--interface", "127.0.0.1", "--port", "0", "--users", users, *limits],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(log_path) as f:
                match = re.search(r"^Listening on 127\.0\.0\.1 port (\d+)$", f.read(), re.M)
            if match:
                self.port = int(match.group(1))
                return
            time.sleep(0.02)
        self.stop()
        raise RuntimeError("the server did not start listening")

    def status_mib(self, field):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def shared_libraries(self):
        with open(f"/proc/{self.pid}/maps") as f:
            return len({line.split()[5] for line in f if len(line.split()) > 5 and ".so" in line.split()[5]})

    def proportional_kib(self):
        """Proportional set size (shared pages divided among their users) and
        resident size of the server, in KiB."""
        with open(f"/proc/{self.pid}/smaps_rollup") as f:
            fields = dict((line.split()[0].rstrip(":"), line.split()[1]) for line in f if len(line.split()) == 3)
        return int(fields["Pss"]), int(fields["Rss"])

    def reset_peak(self):
        # Writing 5 to clear_refs sets VmHWM back to the current resident size.
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")

    def peak_mib(self):
        return self.status_mib("VmHWM")

    def loop_cpu_ms(self):
        """CPU time of the event-loop (main) thread, in nanosecond units; the
        password checks run on other threads and are not counted."""
        with open(f"/proc/{self.pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e6

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


def connect_from(source, port, receive_buffer=None):
    """A connection from the given local address. Its port is chosen at
    connect(2), not bind(2): a bind to port 0 searches the whole ephemeral
    range for a port free for every destination, slower with each socket held."""
    sock = socket.socket()
    sock.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


class Control:
    """A raw control connection; replies are read whole (multi-line aware)."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = connect_from(source, port)
        self.sock.settimeout(120)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.expect("220")

    def reply(self):
        line = self.file.readline().decode()
        if len(line) > 3 and line[3] == "-":
            code = line[:3]
            while line and not line.startswith(code + " "):
                line = self.file.readline().decode()
        return line.rstrip("\r\n")

    def expect(self, codes, text=None):
        if text is not None:
            self.sock.sendall(text.encode() + b"\r\n")
        reply = self.reply()
        if not reply.startswith(tuple(codes.split())):
            raise RuntimeError(f"{text!r} answered {reply!r}")
        return reply

    def login(self):
        self.expect("331", f"USER {USER}")
        self.expect("230", f"PASS {PASSWORD}")
        self.expect("200", "TYPE I")

    def passive(self):
        reply = self.expect("227", "PASV")
        numbers = [int(n) for n in re.search(r"(\d+,\d+,\d+,\d+,\d+,\d+)", reply).group(1).split(",")]
        data = connect_from(self.sock.getsockname()[0], numbers[4] * 256 + numbers[5])
        data.settimeout(120)
        return data

    def download(self, command):
        """Runs a RETR or a listing; returns the bytes received, and keeps in
        `waited` the seconds from the command to the first byte of data."""
        data = self.passive()
        sent = time.perf_counter()
        self.expect("125 150", command)
        got, first = receive(data)
        self.waited = (first or sent) - sent
        self.expect("226")
        return got

    def upload(self, name, path):
        data = self.passive()
        self.expect("150", f"STOR {name}")
        send_file(data, path)
        data.close()
        self.expect("226")

    def close(self):
        try:
            self.expect("221", "QUIT")
        except (OSError, RuntimeError):
            pass
        self.sock.close()


def receive(sock, sink=None):
    """Reads until the peer closes and writes what came to sink when given;
    returns the bytes read and when the first of them came."""
    view = memoryview(bytearray(RECEIVE))
    total, first = 0, None
    while n := sock.recv_into(view):
        first = first or time.perf_counter()
        total += n
        if sink:
            sink.write(view[:n])
    sock.close()
    return total, first


def send_file(sock, path):
    """A plain copy: read a chunk, send what was read."""
    with open(path, "rb", buffering=0) as f:
        while block := f.read(CHUNK):
            sock.sendall(block)


# ---- Raw loopback ceilings --------------------------------------------------

def serve_copies(listener, path, streams, sink_folder, ready):
    """The server's side of the raw copies, in a process of its own as the
    server is: sends the file on each connection, or, given a folder, reads
    each connection into a file there and closes once it is written."""
    def one(index):
        conn, _ = listener.accept()
        if sink_folder is None:
            with conn:
                send_file(conn, path)
            return
        with open(os.path.join(sink_folder, f"raw-{index}.bin"), "wb") as sink:
            receive(conn, sink)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(streams)]
    for thread in threads:
        thread.start()
    ready.set()
    for thread in threads:
        thread.join()


def raw_copy(path, streams=1, sink_folder=None):
    """Bytes per second of `streams` plain socket copies of the file at once,
    downloads or (given a folder to write to) uploads, from the first connect
    until the last copy is complete on the receiving side."""
    listener = socket.create_server(("127.0.0.1", 0), backlog=streams)
    spawn = multiprocessing.get_context("spawn")
    ready = spawn.Event()
    side = spawn.Process(target=serve_copies, args=(listener, path, streams, sink_folder, ready))
    side.start()
    ready.wait(60)

    def client():
        with socket.create_connection(listener.getsockname()) as sock:
            if sink_folder is None:
                receive(sock)
                return
            send_file(sock, path)
            # The other side closes once the last byte is in its file.
            sock.shutdown(socket.SHUT_WR)
            receive(sock)

    threads = [threading.Thread(target=client) for _ in range(streams)]
    started = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.perf_counter() - started
    side.join()
    listener.close()
    for index in range(streams if sink_folder else 0):
        os.remove(os.path.join(sink_folder, f"raw-{index}.bin"))
    return streams * os.path.getsize(path) / elapsed


def echo_forever(listener):
    """A plain line echo: the raw ceiling of a command's round trip."""
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with conn, conn.makefile("rb") as lines:
        for line in lines:
            conn.sendall(b"200 " + line)


def raw_round_trips(count):
    listener = socket.create_server(("127.0.0.1", 0))
    echo = multiprocessing.get_context("spawn").Process(target=echo_forever, args=(listener,))
    echo.start()
    with socket.create_connection(listener.getsockname()) as sock, sock.makefile("rb") as lines:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        samples = []
        for _ in range(count):
            started = time.perf_counter()
            sock.sendall(b"NOOP\r\n")
            lines.readline()
            samples.append((time.perf_counter() - started) * 1000)
    echo.join(timeout=10)
    listener.close()
    return samples


# ---- Load from another process ----------------------------------------------
# Loads run in a process of their own, so that the clients whose round trips
# are timed here never wait for this interpreter's lock behind them.

def on_threads(count, work):
    """Runs work() on as many threads at once and waits for them all."""
    threads = [threading.Thread(target=work) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def keep_downloading(port, clients, name, stop, ready):
    def one():
        control = Control(port)
        control.login()
        ready.release()
        # Bounded: at most an hour of downloads if nobody says stop.
        deadline = time.monotonic() + 3600
        while not stop.is_set() and time.monotonic() < deadline:
            control.download(f"RETR {name}")
        control.close()

    on_threads(clients, one)


def keep_pipelining(port, clients, stop, ready):
    """Clients that pipeline NOOPs as fast as they can: each keeps two batches
    in flight, sending the next before it reads the replies to the last."""
    batch = 1000
    lines = b"NOOP\r\n" * batch
    reply = len(b"200 Command successful.\r\n") * batch

    def one():
        control = Control(port)
        control.login()
        ready.release()
        control.sock.sendall(lines)
        deadline = time.monotonic() + 3600
        while not stop.is_set() and time.monotonic() < deadline:
            control.sock.sendall(lines)
            left = reply
            while left:
                left -= len(control.sock.recv(min(left, RECEIVE)))
        control.close()

    on_threads(clients, one)


def list_folder(port, folder, verb):
    """One listing of a folder, read to its end (run in a process of its own,
    so that the NOOP timings beside it share no interpreter lock)."""
    control = Control(port)
    control.login()
    control.expect("250", f"CWD {folder}")
    control.download(verb)
    control.close()


def logon_bursts(port, clients, bursts):
    """Bursts of logons at once, each client quitting as soon as it is in. One
    session (the one being timed) is already open, so the last client of a
    burst waits for the first to quit, as the session limit of 25 says."""
    def one():
        control = Control(port)
        control.login()
        control.close()

    for _ in range(bursts):
        on_threads(clients, one)


def noop_round_trips(control, count=None, while_alive=None):
    """Round trips of NOOP in milliseconds: `count` of them, or as many as fit
    while the given process runs (at most 200,000)."""
    samples = []
    while len(samples) < (count or 200000) and (while_alive is None or while_alive.is_alive()):
        started = time.perf_counter()
        control.expect("200", "NOOP")
        samples.append((time.perf_counter() - started) * 1000)
    return samples


def noop_round_trips_under_load(server, control, trips, load, clients, *details):
    """NOOP round trips while load(port, clients, *details, stop, ready) runs
    in a process of its own; timed once its clients have logged on, so the
    row's peak memory is that of the load itself."""
    spawn = multiprocessing.get_context("spawn")
    stop, ready = spawn.Event(), spawn.Semaphore(0)
    process = spawn.Process(target=load, args=(server.port, clients, *details, stop, ready))
    process.start()
    for _ in range(clients):
        ready.acquire(timeout=60)
    time.sleep(0.5)
    server.reset_peak()
    busy = noop_round_trips(control, trips)
    stop.set()
    process.join()
    return busy


# ---- Figures ----------------------------------------------------------------

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(fraction * (len(ordered) - 1)))]


def mib_s(rate):
    return f"{rate / (1 << 20):,.0f} MiB/s"


def quantiles(samples):
    return f"p50 {percentile(samples, 0.5):.2f} ms, p99 {percentile(samples, 0.99):.2f} ms"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, name, result, ceiling="", share="", memory="", target=""):
        row = (name, result, ceiling, share, f"{memory:.1f} MiB" if memory else "", target)
        self.rows.append(row)
        print(" | ".join(cell for cell in row if cell), flush=True)

    def markdown(self):
        lines = ["| Benchmark | Server | Raw loopback ceiling | Server / ceiling | Server peak memory | Target |",
                 "|---|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def verdict(met, text):
    return f"{'met' if met else '**missed**'}: {text}"


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for offset in range(0, size, len(block)):
            f.write(block[: min(len(block), size - offset)])


def all_at_once(work, count):
    """Runs work(0) to work(count - 1) on as many threads, released together;
    returns the seconds from the release until the last one is done."""
    start = threading.Barrier(count + 1)

    def run(index):
        start.wait()
        work(index)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    start.wait()
    started = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - started

def run_benchmarks(server, root, sizes, table):
    """Each row resets the server's peak resident size first and reads it after."""
    big, medium = os.path.join(root, "big.bin"), os.path.join(root, "medium.bin")
    repeats = sizes["repeats"]
    control = Control(server.port)
    control.login()

    # 1 GiB down and up.
    size = os.path.getsize(big)
    ceiling = max(raw_copy(big) for _ in range(repeats))
    server.reset_peak()
    runs = []
    for _ in range(repeats):
        started = time.perf_counter()
        control.download("RETR big.bin")
        runs.append((time.perf_counter() - started, control.waited))
    seconds, waited = min(runs)
    rate = size / seconds
    table.add(f"Download of {size >> 20} MiB (RETR)", mib_s(rate), mib_s(ceiling),
              f"{rate / ceiling:.0%} (first byte after {waited * 1000:.1f} ms)", server.peak_mib(),
              verdict(rate >= 0.8 * ceiling, "80 % of ceiling") + "; " + verdict(server.peak_mib() < 64, "< 64 MiB"))

    ceiling = max(raw_copy(big, sink_folder=root) for _ in range(repeats))
    server.reset_peak()
    best = None
    for _ in range(repeats):
        started = time.perf_counter()
        control.upload("up/copy.bin", big)
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
        os.remove(os.path.join(root, "up", "copy.bin"))
    rate = size / best
    table.add(f"Upload of {size >> 20} MiB (STOR)", mib_s(rate), mib_s(ceiling), f"{rate / ceiling:.0%}",
              server.peak_mib(),
              verdict(rate >= 0.8 * ceiling, "80 % of ceiling") + "; " + verdict(server.peak_mib() < 64, "< 64 MiB"))

    # 25 clients at once; the session limit is 25, so this one steps aside.
    control.close()
    clients = sizes["clients"]
    medium_size = os.path.getsize(medium)
    ceiling = raw_copy(medium, streams=clients)
    sessions = [Control(server.port) for _ in range(clients)]
    for session in sessions:
        session.login()
    # Logged on first: the password checks' memory is the logon rows' business.
    server.reset_peak()
    rate = clients * medium_size / all_at_once(lambda index: sessions[index].download("RETR medium.bin"), clients)
    table.add(f"{clients} clients at once each downloading {medium_size >> 20} MiB", mib_s(rate),
              mib_s(ceiling) + f" ({clients} copies at once)", f"{rate / ceiling:.0%}", server.peak_mib(),
              verdict(rate >= 0.8 * ceiling, "80 % of ceiling") + "; " + verdict(server.peak_mib() < 64, "< 64 MiB"))

    # The same clients each uploading a copy at once: what the read buffers hold.
    server.reset_peak()
    upload_ceiling = raw_copy(medium, streams=clients, sink_folder=root)

    rate = clients * medium_size / all_at_once(
        lambda index: sessions[index].upload(f"up/copy-{index}.bin", medium), clients)
    table.add(f"{clients} clients at once each uploading {medium_size >> 20} MiB", mib_s(rate),
              mib_s(upload_ceiling) + f" ({clients} copies at once)", f"{rate / upload_ceiling:.0%}", server.peak_mib(),
              verdict(rate >= 0.8 * upload_ceiling, "80 % of ceiling") + "; " +
              verdict(server.peak_mib() < 64, "< 64 MiB"))
    for index, session in enumerate(sessions):
        session.close()
        os.remove(os.path.join(root, "up", f"copy-{index}.bin"))

    # Listings, from the command to its 226.
    control = Control(server.port)
    control.login()
    control.expect("250", "CWD /many")
    files = len(os.listdir(os.path.join(root, "many")))
    for verb in ("LIST", "NLST", "MLSD"):
        server.reset_peak()
        times, cpu = [], []
        for _ in range(5):
            cpu_before = server.loop_cpu_ms()
            started = time.perf_counter()
            got = control.download(verb)
            times.append((time.perf_counter() - started) * 1000)
            cpu.append(server.loop_cpu_ms() - cpu_before)
        listing = os.path.join(root, "listing.bin")
        with open(listing, "wb") as f:
            f.write(os.urandom(got))
        raw_ms = got / raw_copy(listing) * 1000
        os.remove(listing)
        median = statistics.median(times)
        table.add(f"{verb} of {files:,} files (median of 5, command to 226)",
                  f"{median:.1f} ms (event loop CPU {statistics.median(cpu):.1f} ms)",
                  f"{raw_ms:.1f} ms for its {got:,} bytes", "", server.peak_mib(),
                  verdict(median < 100, "< 100 ms") if verb == "LIST" else "")

    # A folder far larger than any buffer: the listing's memory stays bounded,
    # and the other session is answered while it streams.
    huge = len(os.listdir(os.path.join(root, "huge")))
    spawn = multiprocessing.get_context("spawn")
    for verb in ("LIST", "MLSD"):
        server.reset_peak()
        lister = spawn.Process(target=list_folder, args=(server.port, "/huge", verb))
        started = time.perf_counter()
        lister.start()
        during = noop_round_trips(control, while_alive=lister)
        lister.join()
        elapsed = time.perf_counter() - started
        peak = server.peak_mib()
        table.add(f"{verb} of {huge:,} files in {elapsed:.1f} s; another session's NOOP meanwhile",
                  quantiles(during), "", "", peak,
                  verdict(peak < 48, "< 48 MiB") + "; " + verdict(percentile(during, 0.99) < 5, "p99 < 5 ms"))

    # Small files one after another, as a mirror fetches them.
    control.expect("250", "CWD /small")
    count = len(os.listdir(os.path.join(root, "small")))
    server.reset_peak()
    waits = []
    started = time.perf_counter()
    for i in range(count):
        control.download(f"RETR s{i:03}.bin")
        waits.append(control.waited * 1000)
    per_file = (time.perf_counter() - started) * 1000 / count
    wait = statistics.mean(waits)
    table.add(f"{count} files of 4 KiB one after another (PASV, RETR, 226)",
              f"{per_file:.1f} ms per file, {wait:.1f} ms of it RETR to first byte",
              "", "", server.peak_mib())

    # Round trips of NOOP: idle, while others download, while others log on.
    trips = sizes["noops"]
    idle = noop_round_trips(control, trips)
    table.add("NOOP round trip, server otherwise idle", quantiles(idle), quantiles(raw_round_trips(trips)) + " (echo)")

    loaders = sizes["loaders"]
    busy = noop_round_trips_under_load(server, control, trips, keep_downloading, loaders, "medium.bin")
    table.add(f"NOOP round trip while {loaders} others download", quantiles(busy), "", "", server.peak_mib(),
              verdict(percentile(busy, 0.99) < 5, "p99 < 5 ms"))

    pipelining_row(server, control, trips, table)

    logon_times = []
    for _ in range(sizes["logons"]):
        started = time.perf_counter()
        session = Control(server.port)
        session.expect("331", f"USER {USER}")
        session.expect("230", f"PASS {PASSWORD}")
        logon_times.append((time.perf_counter() - started) * 1000)
        session.close()
    table.add(f"Logon, connect to 230 (median of {len(logon_times)})", f"p50 {percentile(logon_times, 0.5):.1f} ms")

    server.reset_peak()
    burst = spawn.Process(target=logon_bursts, args=(server.port, clients, sizes["bursts"]))
    burst.start()
    during = noop_round_trips(control, while_alive=burst)
    burst.join()
    unchanged = percentile(during, 0.99) < percentile(idle, 0.99) + 1
    table.add(f"NOOP round trip during {sizes['bursts']} bursts of {clients} logons at once", quantiles(during),
              "", "", server.peak_mib(), verdict(unchanged, "p99 within 1 ms of the idle one"))
    control.close()


# ---- Many sessions at once ----------------------------------------------------

# Clients come from 127.0.1.x, this many from each address: the ephemeral
# ports of one address, and the server's per-address count, stay far from full.
SESSIONS_PER_SOURCE = 2000
SLOW_RATE = 64 * 1024     # what each slow downloader reads per second
MANY_SESSIONS_LIMITS = ("--max-sessions", "10000", "--max-per-address", "10000")


def source_address(index):
    return f"127.0.1.{1 + index // SESSIONS_PER_SOURCE}"


def raise_open_files_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def read_reply_line(sock, code):
    """Reads from a socket without a file object until a line that starts
    with `code` and a space; any 4xx or 5xx line raises."""
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError(f"closed while waiting for {code}: {data!r}")
        data += chunk
        for line in data.split(b"\r\n")[:-1]:
            if line[:1] in (b"4", b"5"):
                raise RuntimeError(f"waiting for {code}, got {line!r}")
            if line.startswith(code.encode() + b" "):
                return


def logged_on_socket(port, source):
    """One session logged on, its USER and PASS sent together; only the socket
    is kept, so that ten thousand fit in this process."""
    sock = connect_from(source, port)
    read_reply_line(sock, "220")
    sock.sendall(f"USER {USER}\r\nPASS {PASSWORD}\r\n".encode())
    read_reply_line(sock, "230")
    return sock


def new_logon_ms(port):
    """Connect to 230 for the account that is already logged on many times:
    its password is remembered, so this is the server's own cost."""
    started = time.perf_counter()
    control = Control(port)
    control.expect("331", f"USER {USER}")
    control.expect("230", f"PASS {PASSWORD}")
    elapsed = (time.perf_counter() - started) * 1000
    control.close()
    return elapsed


def best_and_spread(runs, fraction):
    """The best run's percentile and the range of that percentile over the runs."""
    figures = sorted(percentile(run, fraction) for run in runs)
    return figures[0], figures[-1]


def idle_sessions_row(server, count, table, repeats=3, trips=2000, logons=20):
    """`count` sessions logged on at once: count - 2 idle, one timing NOOPs and
    one logging on again and again. Memory is the server's proportional set
    size after minus before, per idle session."""
    control = Control(server.port)
    control.login()
    time.sleep(0.5)
    pss_before, rss_before = server.proportional_kib()
    idle = [logged_on_socket(server.port, source_address(index)) for index in range(count - 2)]
    time.sleep(1)
    pss_after, rss_after = server.proportional_kib()
    pss = (pss_after - pss_before) / len(idle)
    rss = (rss_after - rss_before) / len(idle)
    noops = [noop_round_trips(control, trips) for _ in range(repeats)]
    logon_runs = [[new_logon_ms(server.port) for _ in range(logons)] for _ in range(repeats)]
    noop_best, noop_worst = best_and_spread(noops, 0.99)
    logon_best, logon_worst = best_and_spread(logon_runs, 0.5)
    table.add(f"{count:,} sessions logged on: memory per idle one (PSS; RSS)", f"{pss:.2f} KiB; {rss:.2f} KiB",
              "", "", pss_after / 1024, verdict(pss <= 32, "<= 32 KiB"))
    table.add(f"{count:,} sessions logged on: another session's NOOP (best of {repeats} runs of {trips})",
              f"{quantiles(min(noops, key=lambda run: percentile(run, 0.99)))} (p99 of the runs "
              f"{noop_best:.2f} to {noop_worst:.2f} ms)", quantiles(raw_round_trips(trips)) + " (echo)", "", "",
              verdict(noop_best <= 2, "p99 <= 2 ms"))
    table.add(f"{count:,} sessions logged on: a new logon, connect to 230 (median of {logons}, best of {repeats})",
              f"{logon_best:.2f} ms (medians of the runs {logon_best:.2f} to {logon_worst:.2f} ms; "
              f"slowest {max(max(run) for run in logon_runs):.2f} ms)", "", "", "",
              verdict(logon_best <= 10, "<= 10 ms"))
    for sock in idle:
        sock.close()
    control.close()


def slow_downloader(port, count, name, seconds, warm_up, rates, ready):
    """`count` sessions each downloading `name` and reading SLOW_RATE bytes a
    second; puts each one's rate over `seconds` after `warm_up` in `rates`."""
    raise_open_files_limit()
    sessions = []
    for index in range(count):
        control = Control(port, source_address(index))
        control.login()
        reply = control.expect("227", "PASV")
        numbers = [int(n) for n in re.search(r"(\d+,\d+,\d+,\d+,\d+,\d+)", reply).group(1).split(",")]
        # A small receive buffer: the client's pace, not the kernel's, decides the rate.
        data = connect_from(control.sock.getsockname()[0], numbers[4] * 256 + numbers[5], SLOW_RATE)
        control.expect("125 150", f"RETR {name}")
        data.setblocking(False)
        sessions.append((control, data))
    ready.release()
    buffer = bytearray(SLOW_RATE)
    received = [0] * count
    allowance = [0.0] * count
    started = last = time.perf_counter()
    marked = None
    while True:
        time.sleep(0.02)
        now = time.perf_counter()
        if marked is None and now >= started + warm_up:
            marked = (now, list(received))
        if now >= started + warm_up + seconds:
            break
        for index, (_, data) in enumerate(sessions):
            # A reader that found nothing does not save up for a burst later.
            allowance[index] = min(allowance[index] + SLOW_RATE * (now - last), SLOW_RATE / 4)
            while allowance[index] >= 1:
                try:
                    got = data.recv_into(buffer, int(allowance[index]))
                except BlockingIOError:
                    break
                if not got:
                    break
                received[index] += got
                allowance[index] -= got
        last = now
    elapsed = now - marked[0]
    rates.put([(after - before) / elapsed for after, before in zip(received, marked[1])])
    for control, data in sessions:
        data.close()
        control.sock.close()


def slow_downloads_row(server, root, count, table, seconds=10, warm_up=3):
    name = "slow.bin"
    # More than any reader takes in the run, with the kernel's buffers.
    make_file(os.path.join(root, name), 32 << 20)
    control = Control(server.port)
    control.login()
    spawn = multiprocessing.get_context("spawn")
    rates, ready = spawn.Queue(), spawn.Semaphore(0)
    process = spawn.Process(target=slow_downloader,
                            args=(server.port, count, name, seconds, warm_up, rates, ready))
    process.start()
    ready.acquire(timeout=600)
    time.sleep(warm_up)
    server.reset_peak()
    during = noop_round_trips(control, while_alive=process)
    result = rates.get(timeout=60)
    process.join()
    control.close()
    low, middle, high = min(result), statistics.median(result), max(result)
    spread = (high - low) / middle if middle else float("inf")
    table.add(f"NOOP round trip while {count:,} clients each download at {SLOW_RATE >> 10} KiB/s",
              quantiles(during), "", "", server.peak_mib(), verdict(percentile(during, 0.99) <= 5, "p99 <= 5 ms"))
    table.add(f"{count:,} downloads at {SLOW_RATE >> 10} KiB/s each: rates over {seconds} s",
              f"lowest {low / 1024:.1f}, median {middle / 1024:.1f}, highest {high / 1024:.1f} KiB/s "
              f"(spread {spread:.0%} of the median)", "", "", "",
              verdict(spread <= 0.2, "every rate within 20 % of the others'"))


def many_sessions_rows(root, work, sizes, table):
    """Each row on a server of its own: memory that an earlier row's sessions
    left free would otherwise make the next row's sessions look cheaper."""
    raise_open_files_limit()
    rows = [(idle_sessions_row, count) for count in sizes["idle_sessions"]]
    rows.append((lambda server, count, table: slow_downloads_row(server, root, count, table), sizes["slow_downloads"]))
    for row, count in rows:
        server = Server([os.path.join(BUILD, "tavrin-ftpd")], root, work, MANY_SESSIONS_LIMITS)
        try:
            row(server, count, table)
        finally:
            server.stop()


def pipelining_row(server, control, trips, table, clients=4):
    busy = noop_round_trips_under_load(server, control, trips, keep_pipelining, clients)
    table.add(f"NOOP round trip while {clients} others pipeline NOOPs as fast as they can", quantiles(busy), "", "",
              server.peak_mib(), verdict(percentile(busy, 0.99) <= 5, "p99 <= 5 ms"))


def noop_only_rows(binaries, table, rounds=5, trips=20000):
    """NOOP round trips with no other session, for each binary in turn and
    `rounds` times over (alternating, so that what else runs on the machine
    falls on each alike): the best run's p50 and p99, and their range."""
    runs = {binary: [] for binary in binaries}
    with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as work:
        for _ in range(rounds):
            for binary in binaries:
                server = Server([binary], work, work)
                try:
                    control = Control(server.port)
                    control.login()
                    noop_round_trips(control, 500)
                    runs[binary].append(noop_round_trips(control, trips))
                    control.close()
                finally:
                    server.stop()
    for binary, samples in runs.items():
        p50_best, p50_worst = best_and_spread(samples, 0.5)
        p99_best, p99_worst = best_and_spread(samples, 0.99)
        table.add(f"NOOP round trip p50/p99, no other session ({binary}; best of {rounds} runs of {trips:,})",
                  f"p50 {p50_best:.3f} ms (runs {p50_best:.3f} to {p50_worst:.3f}), "
                  f"p99 {p99_best:.3f} ms (runs {p99_best:.3f} to {p99_worst:.3f})")


def machine(started_load):
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.machine())
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / (1 << 20)
    build_type = ""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        build_type = next((line.split("=", 1)[1].strip() for line in f if line.startswith("CMAKE_BUILD_TYPE:")), "")
    ended_load = os.getloadavg()[0]
    return (f"Measured on {time.strftime('%Y-%m-%d')}: {os.cpu_count()} cores ({cpu}), {memory:.0f} GiB, "
            f"Linux {platform.release()}, loopback only; server built {build_type or 'default'}; clients are "
            f"Python {platform.python_version()} sockets. Load average {started_load:.1f} before the run and "
            f"{ended_load:.1f} after it (above 1 means other work shared the cores).")


def write_results(text):
    with open(os.path.join(REPO, "bench", "results.md"), "w") as f:
        f.write("# Benchmark results\n\nWritten by `python3 bench/ftpbench.py`.\n\n" + text + "\n")
    readme = os.path.join(REPO, "README.md")
    with open(readme) as f:
        current = f.read()
    if MARK_BEGIN in current and MARK_END in current:
        head, rest = current.split(MARK_BEGIN, 1)
        updated = head + MARK_BEGIN + "\n" + text + "\n" + MARK_END + rest.split(MARK_END, 1)[1]
    else:
        updated = current.rstrip("\n") + "\n\n## Performance\n\n" + MARK_BEGIN + "\n" + text + "\n" + MARK_END + "\n"
    with open(readme, "w") as f:
        f.write(updated)


def build():
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run(["cmake", "-S", REPO, "-B", BUILD, "-G", "Ninja"], check=True)
    subprocess.run(["cmake", "--build", BUILD, "-j2", "--target", "tavrin-ftpd", "tavrin-ftp"], check=True)


def idle_footprint(command, root, work):
    """Resident memory and shared libraries of a server that has just started."""
    server = Server(command, root, work)
    try:
        time.sleep(1)
        return server.status_mib("VmRSS"), server.shared_libraries()
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small sizes; prints only")
    parser.add_argument("--no-build", action="store_true", help="use the binary as it is")
    parser.add_argument("--pipelining-only", action="store_true",
                        help="only the row of clients that pipeline commands; prints only")
    parser.add_argument("--sessions-only", action="store_true",
                        help="only the rows of thousands of sessions at once; prints only")
    parser.add_argument("--noop-only", nargs="*", metavar="BINARY",
                        help="only NOOP round trips with no other session, for each daemon named "
                             "(default build/tavrin-ftpd), alternating; prints only")
    args = parser.parse_args()
    if not args.no_build and not args.noop_only:
        build()
    if args.noop_only is not None:
        table = Table()
        noop_only_rows(args.noop_only or [os.path.join(BUILD, "tavrin-ftpd")], table)
        print("\n" + table.markdown())
        return
    many = dict(idle_sessions=(1000, 10000), slow_downloads=1000)
    if args.quick:
        many.update(idle_sessions=(1000,), slow_downloads=100)
    if args.sessions_only:
        with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as work:
            table = Table()
            many_sessions_rows(work, work, many, table)
            print("\n" + table.markdown())
        return
    if args.pipelining_only:
        with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as work:
            server = Server([os.path.join(BUILD, "tavrin-ftpd")], work, work)
            table = Table()
            try:
                control = Control(server.port)
                control.login()
                pipelining_row(server, control, 3000, table)
                control.close()
            finally:
                server.stop()
        return
    load = os.getloadavg()[0]
    sizes = dict(big=1 << 30, medium=64 << 20, clients=25, listing=20000, huge=500000, small=200, repeats=3,
                 noops=3000, loaders=10, logons=15, bursts=3)
    if args.quick:
        sizes.update(big=64 << 20, medium=4 << 20, listing=2000, huge=20000, small=10, repeats=1, noops=300,
                     logons=3, bursts=1)

    with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as work:
        # The big file, its uploaded copy and a raw copy's file exist at once.
        needed = 3 * sizes["big"] + sizes["medium"] + (64 << 20)
        if shutil.disk_usage(work).free < needed:
            sys.exit(f"{work} needs {needed >> 20} MiB free")
        root = os.path.join(work, "root")
        for folder in ("many", "huge", "small", "up"):
            os.makedirs(os.path.join(root, folder))
        make_file(os.path.join(root, "big.bin"), sizes["big"])
        make_file(os.path.join(root, "medium.bin"), sizes["medium"])
        for i in range(sizes["listing"]):
            open(os.path.join(root, "many", f"file-{i:05}.txt"), "w").close()
        for i in range(sizes["huge"]):
            os.close(os.open(os.path.join(root, "huge", f"entry-{i:06}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))
        for i in range(sizes["small"]):
            make_file(os.path.join(root, "small", f"s{i:03}.bin"), 4096)

        daemon = idle_footprint([os.path.join(BUILD, "tavrin-ftpd")], root, work)
        window = idle_footprint([os.path.join(BUILD, "tavrin-ftp"), "--headless"], root, work)
        server = Server([os.path.join(BUILD, "tavrin-ftpd")], root, work)
        table = Table()
        try:
            run_benchmarks(server, root, sizes, table)
        finally:
            server.stop()
        many_sessions_rows(root, work, many, table)

    text = (machine(load) + f" After starting, tavrin-ftpd holds {daemon[0]:.1f} MiB resident with {daemon[1]} "
            f"shared libraries mapped; tavrin-ftp --headless {window[0]:.1f} MiB with {window[1]}.\n\n" +
            table.markdown())
    print("\n" + text)
    if not args.quick:
        write_results(text)


if __name__ == "__main__":
    main()
