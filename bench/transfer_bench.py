#!/usr/bin/env python3
"""Transfer throughput, peak memory and listing time of the headless server.

Runs build/tavrin-ftp on 127.0.0.1 with a temporary root and reports:
- the raw loopback TCP ceiling: the same bytes through a plain socket pair
  (sendfile on one side, recv_into on the other), as the clients here read;
- a download and an upload of the test file with ftplib (passive mode);
- the server's peak resident memory (VmHWM) while one client downloads and
  another uploads at the same time;
- LIST, NLST and MLSD of a folder of many files, from command to 226.

Figures only: nothing here passes or fails.
"""

import argparse
import ftplib
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 1024 * 1024


def make_file(path, size):
    chunk = os.urandom(BLOCK)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            part = chunk[: min(BLOCK, size - written)]
            f.write(part)
            written += len(part)


def raw_ceiling(path, size, zero_copy):
    """Seconds to move the file through a loopback socket pair: with sendfile,
    or as a plain copy (read the file, send what was read) as the server does."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    def send():
        conn, _ = listener.accept()
        with conn, open(path, "rb", buffering=0) as f:
            if zero_copy:
                conn.sendfile(f)
                return
            while True:
                block = f.read(256 * 1024)
                if not block:
                    break
                conn.sendall(block)

    sender = threading.Thread(target=send)
    sender.start()
    buffer = bytearray(BLOCK)
    received = 0
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as client:
        while True:
            count = client.recv_into(buffer)
            if not count:
                break
            received += count
    elapsed = time.perf_counter() - start
    sender.join()
    listener.close()
    assert received == size, (received, size)
    return elapsed


class Server:
    def __init__(self, binary, root):
        self.folder = tempfile.TemporaryDirectory(prefix="tavrin-bench-")
        users = os.path.join(self.folder.name, "Users.txt")
        with open(users, "w") as f:
            f.write(f"bench\tbench\t{root}\n")
        self.process = subprocess.Popen(
            [binary, "--headless", "--interface", "127.0.0.1", "--port", "0", "--users", users],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in self.process.stdout:
            match = re.match(r"^Listening on 127\.0\.0\.1 port (\d+)$", line.strip())
            if match:
                self.port = int(match.group(1))
                break
        # Keep draining the log so the server never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def status_kib(self, field):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def peak_rss_kib(self):
        return self.status_kib("VmHWM")

    def client(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=120)
        ftp.login("bench", "bench")
        return ftp

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.folder.cleanup()


def download(server, name):
    ftp = server.client()
    received = [0]

    def take(data):
        received[0] += len(data)

    start = time.perf_counter()
    ftp.retrbinary(f"RETR {name}", take, blocksize=BLOCK)
    elapsed = time.perf_counter() - start
    ftp.quit()
    return elapsed, received[0]


def upload(server, path, name):
    ftp = server.client()
    start = time.perf_counter()
    with open(path, "rb") as f:
        ftp.storbinary(f"STOR {name}", f, blocksize=BLOCK)
    elapsed = time.perf_counter() - start
    ftp.quit()
    return elapsed


def listing_times(server, folder, repeats):
    """Best time from the listing command to its 226, the data read raw."""
    ftp = server.client()
    ftp.cwd(folder)
    results = {}
    buffer = bytearray(BLOCK)
    for verb in ("LIST", "NLST", "MLSD"):
        best = None
        for _ in range(repeats):
            data = bytearray()
            start = time.perf_counter()
            with ftp.transfercmd(verb) as conn:
                while count := conn.recv_into(buffer):
                    data += buffer[:count]
            ftp.voidresp()
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        results[verb] = (best, data.count(b"\r\n"))
    ftp.quit()
    return results


def rate(size, seconds):
    return size / seconds / (1024 * 1024)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "tavrin-ftp"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--repeats", type=int, default=2, help="runs of each transfer; the best counts")
    args = parser.parse_args()
    size = args.size_mib * 1024 * 1024

    with tempfile.TemporaryDirectory(prefix="tavrin-bench-root-") as root:
        source = os.path.join(root, "source.bin")
        make_file(source, size)
        many = os.path.join(root, "many")
        os.mkdir(many)
        for i in range(args.files):
            open(os.path.join(many, f"file-{i:06d}.txt"), "wb").close()

        sendfile_ceiling = min(raw_ceiling(source, size, True) for _ in range(args.repeats))
        ceiling = min(raw_ceiling(source, size, False) for _ in range(args.repeats))
        server = Server(args.binary, root)
        try:
            downs, ups = [], []
            for _ in range(args.repeats):
                seconds, received = download(server, "source.bin")
                assert received == size
                downs.append(seconds)
                ups.append(upload(server, source, "uploaded.bin"))
                os.remove(os.path.join(root, "uploaded.bin"))
            down, up = min(downs), min(ups)
            idle_rss = server.peak_rss_kib()

            # One client downloads while another uploads.
            results = {}
            threads = [threading.Thread(target=lambda: results.setdefault("down", download(server, "source.bin"))),
                       threading.Thread(target=lambda: results.setdefault("up", upload(server, source, "both.bin")))]
            # The logons' password checks (Argon2id, on worker threads) set the
            # high-water mark; sampling the resident size while the bytes move
            # shows what the transfers themselves hold.
            samples = []
            for thread in threads:
                thread.start()
            while any(thread.is_alive() for thread in threads):
                samples.append(server.status_kib("VmRSS"))
                time.sleep(0.01)
            for thread in threads:
                thread.join()
            peak_rss = server.peak_rss_kib()
            transfer_rss = max(samples[len(samples) // 4:]) if samples else 0
            listings = listing_times(server, "many", 5)
        finally:
            server.stop()

    print(f"file size: {args.size_mib} MiB, loopback on {os.cpu_count()} CPUs")
    print(f"raw loopback, sendfile   : {rate(size, sendfile_ceiling):8.0f} MiB/s")
    print(f"raw loopback, plain copy : {rate(size, ceiling):8.0f} MiB/s  (the ceiling below)")
    # RETR starts on the first 200 ms tick of its timer; the second figure leaves that wait out.
    tick = 0.2
    print(f"RETR (ftplib, PASV)  : {rate(size, down):8.0f} MiB/s  ({100 * ceiling / down:.0f} % of ceiling;"
          f" {100 * ceiling / (down - tick):.0f} % without the first tick)")
    print(f"STOR (ftplib, PASV)  : {rate(size, up):8.0f} MiB/s  ({100 * ceiling / up:.0f} % of ceiling)")
    print(f"RETR + STOR at once  : {rate(size, results['down'][0]):8.0f} / {rate(size, results['up']):.0f} MiB/s")
    print(f"peak RSS (VmHWM) after single transfers: {idle_rss / 1024:.1f} MiB; after concurrent: {peak_rss / 1024:.1f} MiB")
    print(f"largest RSS sampled while the concurrent transfers ran (logons done): {transfer_rss / 1024:.1f} MiB")
    for verb, (seconds, count) in listings.items():
        print(f"{verb} of {count} entries: {seconds * 1000:.1f} ms (best of 5, command to 226)")


if __name__ == "__main__":
    sys.exit(main())
