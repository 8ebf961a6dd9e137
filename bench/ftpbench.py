#!/usr/bin/env python3
"""Benchmarks of the headless server over loopback, each beside the raw
loopback ceiling (a plain socket copy of the same bytes). Prints a Markdown
table and writes it to bench/results.md.

    bench/ftpbench.py [--binary build/tavrin-ftp] [--size-mib 1024] [--quick]

Figures, not verdicts: nothing here fails a build."""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import headless  # noqa: E402

PASSWORD = "bench"
CHUNK = 1 << 20


class Control:
    """A raw control connection; replies are read whole (multi-line aware)."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self.reply()

    def reply(self):
        line = self.file.readline().decode()
        if len(line) > 3 and line[3] == "-":
            code = line[:3]
            while not (line.startswith(code + " ")):
                line = self.file.readline().decode()
        return line.rstrip("\r\n")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.reply()

    def login(self, user="bench"):
        self.command(f"USER {user}")
        reply = self.command(f"PASS {PASSWORD}")
        assert reply.startswith("230"), reply

    def passive(self):
        reply = self.command("PASV")
        numbers = [int(n) for n in re.search(r"\((\d+,\d+,\d+,\d+,\d+,\d+)\)", reply).group(1).split(",")]
        data = socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=120)
        return data

    def download(self, name):
        data = self.passive()
        start = self.command(f"RETR {name}")
        assert start.startswith("150"), start
        total = drain(data)
        end = self.reply()
        assert end.startswith("226"), end
        return total

    def upload(self, name, path):
        data = self.passive()
        start = self.command(f"STOR {name}")
        assert start.startswith("150"), start
        with open(path, "rb") as f:
            data.sendfile(f)
        data.close()
        end = self.reply()
        assert end.startswith("226"), end

    def listing(self, verb):
        data = self.passive()
        start = self.command(verb)
        assert start[:3] in ("125", "150"), start
        total = drain(data)
        end = self.reply()
        assert end.startswith("226"), end
        return total

    def close(self):
        try:
            self.command("QUIT")
        except OSError:
            pass
        self.sock.close()


def drain(sock):
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    total = 0
    while True:
        n = sock.recv_into(view)
        if n == 0:
            break
        total += n
    sock.close()
    return total


def loopback_ceiling(path):
    """A plain socket copy of the file: sendfile in, recv_into out."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    result = {}

    def receive():
        conn, _ = listener.accept()
        result["bytes"] = drain(conn)

    receiver = threading.Thread(target=receive)
    receiver.start()
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as sender, open(path, "rb") as f:
        sender.sendfile(f)
    receiver.join()
    elapsed = time.perf_counter() - started
    listener.close()
    return result["bytes"] / elapsed


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # Writing 5 to clear_refs resets VmHWM to the current resident size.
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def make_file(path, size):
    with open(path, "wb") as f:
        block = os.urandom(CHUNK)
        for _ in range(size // CHUNK):
            f.write(block)
        f.write(block[: size % CHUNK])


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def noop_latencies(port, count, stop=None):
    control = Control(port)
    control.login()
    samples = []
    for _ in range(count):
        started = time.perf_counter()
        reply = control.command("NOOP")
        samples.append((time.perf_counter() - started) * 1000)
        assert reply.startswith("200"), reply
        if stop is not None and stop.is_set():
            break
    control.close()
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("TAVRIN_FTP_BINARY", "build/tavrin-ftp"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    args = parser.parse_args()
    headless.BINARY = args.binary
    size = (64 if args.quick else args.size_mib) << 20
    concurrent_size = (8 if args.quick else 64) << 20
    listing_count = 2000 if args.quick else 20000

    rows = []

    def row(name, value, ceiling="", memory=""):
        rows.append((name, value, ceiling, memory))
        print(f"{name}: {value} {ceiling} {memory}", flush=True)

    with tempfile.TemporaryDirectory(prefix="tavrin-bench-") as work:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "many"))
        big = os.path.join(root, "big.bin")
        make_file(big, size)
        make_file(os.path.join(root, "medium.bin"), concurrent_size)
        for i in range(listing_count):
            open(os.path.join(root, "many", f"file-{i:05}.txt"), "w").close()
        os.makedirs(os.path.join(root, "small"))
        for i in range(200):
            make_file(os.path.join(root, "small", f"s{i:03}.bin"), 4096)
        upload_dir = os.path.join(root, "up")
        os.makedirs(upload_dir)

        with headless.HeadlessServer(users_text=f"bench\t{PASSWORD}\t{root}\n") as server:
            pid = server.process.pid
            ceiling = loopback_ceiling(big)
            mib = lambda rate: f"{rate / (1 << 20):.0f} MiB/s"

            control = Control(server.port)
            control.login()
            control.command("TYPE I")

            reset_peak(pid)
            started = time.perf_counter()
            got = control.download("big.bin")
            rate = got / (time.perf_counter() - started)
            row(f"Download {size >> 20} MiB", mib(rate), f"{mib(ceiling)} ({rate / ceiling:.0%})",
                f"{peak_kib(pid) / 1024:.1f} MiB")

            reset_peak(pid)
            started = time.perf_counter()
            control.upload("up/copy.bin", big)
            rate = size / (time.perf_counter() - started)
            row(f"Upload {size >> 20} MiB", mib(rate), f"{mib(ceiling)} ({rate / ceiling:.0%})",
                f"{peak_kib(pid) / 1024:.1f} MiB")
            os.remove(os.path.join(upload_dir, "copy.bin"))

            reset_peak(pid)
            totals = []

            def fetch():
                c = Control(server.port)
                c.login()
                totals.append(c.download("medium.bin"))
                c.close()

            started = time.perf_counter()
            threads = [threading.Thread(target=fetch) for _ in range(25)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            rate = sum(totals) / (time.perf_counter() - started)
            row(f"25 clients x {concurrent_size >> 20} MiB download", mib(rate), mib(ceiling),
                f"{peak_kib(pid) / 1024:.1f} MiB")

            control.command("CWD /many")
            for verb in ("LIST", "NLST", "MLSD"):
                times = []
                for _ in range(5):
                    started = time.perf_counter()
                    control.listing(verb)
                    times.append((time.perf_counter() - started) * 1000)
                row(f"{verb} of {listing_count} files (median of 5)", f"{statistics.median(times):.1f} ms")

            control.command("CWD /small")
            started = time.perf_counter()
            for i in range(200):
                control.download(f"s{i:03}.bin")
            per_file = (time.perf_counter() - started) * 1000 / 200
            row("200 files of 4 KiB, one after another", f"{per_file:.1f} ms per file",
                f"overhead above the 200 ms tick: {per_file - 200:.1f} ms")
            control.close()

            stop = threading.Event()

            def keep_downloading():
                c = Control(server.port)
                c.login()
                while not stop.is_set():
                    c.download("medium.bin")
                c.close()

            loaders = [threading.Thread(target=keep_downloading) for _ in range(10)]
            for t in loaders:
                t.start()
            time.sleep(0.5)
            samples = noop_latencies(server.port, 2000)
            stop.set()
            for t in loaders:
                t.join()
            row("NOOP round trip while 10 others download", f"p50 {percentile(samples, 0.5):.2f} ms",
                f"p99 {percentile(samples, 0.99):.2f} ms")

            logon_times = []
            for _ in range(10):
                c = Control(server.port)
                started = time.perf_counter()
                c.login()
                logon_times.append((time.perf_counter() - started) * 1000)
                c.close()
            row("Logon (USER + PASS)", f"p50 {percentile(logon_times, 0.5):.1f} ms")

            results = {}

            def burst():
                clients = [Control(server.port) for _ in range(25)]
                for c in clients:
                    c.command("USER bench")
                for c in clients:
                    c.sock.sendall(f"PASS {PASSWORD}\r\n".encode())
                for c in clients:
                    c.reply()
                    c.close()

            during = threading.Thread(target=lambda: results.setdefault("noop", noop_latencies(server.port, 300)))
            during.start()
            burst()
            during.join()
            row("NOOP while 25 clients log on", f"p99 {percentile(results['noop'], 0.99):.2f} ms")

    table = ["| Benchmark | Result | Beside | Peak server memory |", "|---|---|---|---|"]
    table += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    text = "\n".join(table) + "\n"
    with open(os.path.join(os.path.dirname(__file__), "results.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
