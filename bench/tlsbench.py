#!/usr/bin/env python3
"""FTP over TLS beside plain FTP: a 1 GiB download and upload with curl
(--ssl-reqd: PROT P) and without TLS, against build/tavrin-ftp --headless and,
when the peer harness has unpacked it (../shared/bench-peers/setup.sh, as
root), against vsftpd with ssl_enable=YES on the same certificate; then the
NOOP round trip of another TLS session while 10 TLS downloads run.

    python3 bench/tlsbench.py [--size MIB] [--vsftpd PATH]

Figures, not verdicts: nothing here fails a build."""

import argparse
import ftplib
import os
import pwd
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CURL = shutil.which("curl")
PEERS = [os.path.join(os.path.expanduser("~"), ".cache/ftp-bench-peers/root/usr/sbin/vsftpd"),
         os.path.join(REPO, "..", "shared", "bench-peers", "cache", "root", "usr", "sbin", "vsftpd")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True,
                   capture_output=True)
    return cert, key


def make_file(path, mib):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)


class Ours:
    name = "tavrin-ftp"

    def __init__(self, root, folder, cert, key):
        users = os.path.join(folder, "Users.txt")
        with open(users, "w") as f:
            f.write(f"bench\tbench\t{root}\n")
        self.log = os.path.join(folder, "ours.log")
        self.process = subprocess.Popen([os.path.join(REPO, "build", "tavrin-ftp"), "--headless", "--interface",
                                         "127.0.0.1", "--port", "0", "--users", users, "--tls-cert", cert,
                                         "--tls-key", key,
                                         # all the bench's clients come from 127.0.0.1
                                         "--max-per-address", "64"], stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        self.user = "bench:bench"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            match = re.search(r"^Listening on 127\.0\.0\.1 port (\d+)$", open(self.log).read(), re.M)
            if match:
                self.port = int(match.group(1))
                return
            time.sleep(0.05)
        raise RuntimeError("server did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Vsftpd:
    name = "vsftpd"

    def __init__(self, binary, root, folder, cert, key):
        user = pwd.getpwnam("ftp") if "ftp" in [p.pw_name for p in pwd.getpwall()] else pwd.getpwnam("daemon")
        # vsftpd refuses a chroot folder that its user can write: uploads go below.
        os.chown(os.path.join(root, "up"), user.pw_uid, user.pw_gid)
        empty = os.path.join(folder, "empty")
        os.makedirs(empty, exist_ok=True)
        os.chmod(empty, 0o555)
        self.port = free_port()
        conf = os.path.join(folder, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write(f"""listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={self.port}
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root={root}
ftp_username={user.pw_name}
nopriv_user=nobody
secure_chroot_dir={empty}
pasv_enable=YES
pasv_min_port=40000
pasv_max_port=40999
connect_from_port_20=NO
xferlog_enable=NO
syslog_enable=NO
vsftpd_log_file={folder}/vsftpd.log
max_clients=0
max_per_ip=0
seccomp_sandbox=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
rsa_cert_file={cert}
rsa_private_key_file={key}
""")
        os.chmod(conf, 0o600)
        self.process = subprocess.Popen([binary, conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.user = "anonymous:bench@example.com"
        time.sleep(0.5)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def curl(server, tls, *args):
    command = [CURL, "-s", "-S", "--disable-epsv", "-u", server.user, *(["--ssl-reqd", "-k"] if tls else []), *args]
    started = time.monotonic()
    subprocess.run(command, check=True, capture_output=True)
    return time.monotonic() - started


def transfers(server, source, size_mib, tls):
    url = f"ftp://127.0.0.1:{server.port}/"
    down = size_mib / curl(server, tls, "-o", "/dev/null", url + "big.bin")
    name = f"up/{'tls' if tls else 'plain'}-{time.monotonic_ns()}.bin"
    up = size_mib / curl(server, tls, "-T", source, url + name)
    return down, up


def noop_p99_during_downloads(server, clients=10, seconds=10):
    stop = threading.Event()

    def keep_downloading():
        while not stop.is_set():
            subprocess.run([CURL, "-s", "--ssl-reqd", "-k", "--disable-epsv", "-u", server.user, "-o", "/dev/null",
                            "--max-time", str(seconds), f"ftp://127.0.0.1:{server.port}/big.bin"], capture_output=True)

    context = ssl.create_default_context()
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    control = ftplib.FTP_TLS(context=context)
    control.connect("127.0.0.1", server.port, timeout=30)
    control.login(*server.user.split(":"))
    threads = [threading.Thread(target=keep_downloading, daemon=True) for _ in range(clients)]
    for thread in threads:
        thread.start()
    time.sleep(1)
    samples = []
    deadline = time.monotonic() + seconds - 2
    while time.monotonic() < deadline:
        started = time.perf_counter()
        control.voidcmd("NOOP")
        samples.append((time.perf_counter() - started) * 1000)
        time.sleep(0.005)
    stop.set()
    for thread in threads:
        thread.join()
    control.quit()
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.99) - 1], len(samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=1024, help="MiB moved each way (default 1024)")
    parser.add_argument("--vsftpd", help="the vsftpd binary (default: the peer harness's)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tavrin-tlsbench-") as folder:
        os.chmod(folder, 0o755)
        cert, key = make_certificate(folder)
        os.chmod(key, 0o644)  # vsftpd reads it after dropping privileges in some set-ups
        source = os.path.join(folder, "source.bin")
        make_file(source, args.size)
        rows = []
        servers = [("tavrin-ftp", lambda root: Ours(root, folder, cert, key))]
        vsftpd = args.vsftpd or next((p for p in PEERS if os.access(p, os.X_OK)), None)
        if vsftpd and os.geteuid() == 0:
            servers.append(("vsftpd", lambda root: Vsftpd(vsftpd, root, folder, cert, key)))
        for name, start in servers:
            root = os.path.join(folder, f"root-{name}")
            os.makedirs(os.path.join(root, "up"))
            os.chmod(root, 0o755)
            os.link(source, os.path.join(root, "big.bin"))
            server = start(root)
            try:
                for tls in (False, True):
                    down, up = transfers(server, source, args.size, tls)
                    rows.append((name, "PROT P" if tls else "plain", down, up))
                    print(f"{name:11} {'PROT P' if tls else 'plain':7} download {down:8.1f} MiB/s  upload {up:8.1f} MiB/s",
                          flush=True)
                if name == "tavrin-ftp":
                    median, p99, count = noop_p99_during_downloads(server)
                    print(f"{name:11} NOOP over TLS during 10 TLS downloads: median {median:.2f} ms, "
                          f"p99 {p99:.2f} ms ({count} samples)", flush=True)
            finally:
                server.stop()


if __name__ == "__main__":
    main()
