"""Both address families: the clients people use, with their defaults (EPSV
first where they try it), against a server on 127.0.0.1 and on ::1, each
listing, downloading and uploading a tree compared byte for byte; and one
listener on :: serving an IPv4 and an IPv6 client at the same time."""

import ftplib
import io
import os
import subprocess
import threading
import unittest

from ftpclient import digest, file_digest, tree_digests
from headless import ServedFolders
from test_clients import CURL, FILES, LFTP, PASSWORD, RCLONE, USER, WGET, make_tree, run


def has_ipv6_loopback():
    try:
        output = subprocess.run(["ip", "-6", "addr", "show", "lo"], capture_output=True, text=True).stdout
    except OSError:
        return False
    return "::1/128" in output


IPV6 = has_ipv6_loopback()
FAMILIES = [("IPv4", "127.0.0.1")] + ([("IPv6", "::1")] if IPV6 else [])


class FamiliesEndToEnd(ServedFolders):
    USER, PASSWORD = USER, PASSWORD

    def setUp(self):
        super().setUp()
        make_tree(self.in_root("tree"))
        self.expected = tree_digests(self.in_root("tree"))
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()

    def for_each_family(self, check):
        """Serves on each address in turn and runs the check, each in its own subtest."""
        for family, address in FAMILIES:
            with self.subTest(family=family):
                if self.server:
                    self.server.close()
                self.serve(address)
                check(family)
                self.expect_extended_passive_on_ipv6()

    def succeeds(self, command, **options):
        result = run(command, **options)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(errors="replace"))
        return result.stdout

    def expect_extended_passive_on_ipv6(self):
        """On IPv6 every passive connection came from EPSV: PASV has no form for it."""
        log = self.server.log()
        if ":" in self.host:
            self.assertTrue(any(line.startswith("229 Entering Extended Passive Mode") for line in log), log)
            self.assertFalse(any(line.startswith("227 ") for line in log), log)

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_curl(self):
        def check(family):
            url = f"{self.url}/tree/"
            curl = [CURL, "-s", "-S", "-g", "-u", f"{USER}:{PASSWORD}"]
            listing = self.succeeds([*curl, "-l", url]).decode().splitlines()
            self.assertEqual(sorted(listing), sorted(os.listdir(self.in_root("tree"))))
            self.assertEqual(digest(self.succeeds([*curl, f"{url}plain.txt"])),
                             file_digest(self.in_root("tree", "plain.txt")))
            source = os.path.join(self.local.name, f"up-{family}.bin")
            with open(source, "wb") as f:
                f.write(os.urandom(700_000))
            self.succeeds([*curl, "-T", source, f"{self.url}/up-{family}.bin"])
            self.assertEqual(file_digest(self.in_root(f"up-{family}.bin")), file_digest(source))
            # Active: curl names its own address with EPRT (PORT on IPv4 after EPRT, as it likes).
            self.succeeds([*curl, "-P", "-", "-T", source, f"{self.url}/active-{family}.bin"])
            self.assertEqual(file_digest(self.in_root(f"active-{family}.bin")), file_digest(source))

        self.for_each_family(check)

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp(self):
        def check(family):
            down, up = self.in_local(f"down-{family}"), f"up-{family}"
            script = "; ".join(["set ftp:ssl-allow false", "set net:max-retries 1", "set net:timeout 20",
                                "set cmd:fail-exit true", f'mirror tree "{down}"', f'mirror -R "{down}" {up}', "bye"])
            self.succeeds([LFTP, "-u", f"{USER},{PASSWORD}", "-p", str(self.server.port), "-e", script, self.host])
            self.assertEqual(tree_digests(down), self.expected)
            self.assertEqual(tree_digests(self.in_root(up)), self.expected)

        self.for_each_family(check)

    def test_ftplib(self):
        def check(family):
            ftp = ftplib.FTP()
            ftp.connect(self.host, self.server.port, timeout=20)
            ftp.login(USER, PASSWORD)
            self.assertEqual(sorted(ftp.nlst("tree")), sorted(os.listdir(self.in_root("tree"))))
            received = io.BytesIO()
            ftp.retrbinary("RETR tree/sub dir/deep \u00e9/file.bin", received.write)
            self.assertEqual(digest(received.getvalue()), file_digest(self.in_root("tree", "sub dir/deep \u00e9/file.bin")))
            content = os.urandom(900_000)
            self.assertEqual(ftp.storbinary(f"STOR up-{family}.bin", io.BytesIO(content)), "226 Upload complete")
            self.assertEqual(file_digest(self.in_root(f"up-{family}.bin")), digest(content))
            ftp.quit()

        self.for_each_family(check)

    @unittest.skipUnless(RCLONE, "rclone is not installed")
    def test_rclone(self):
        obscured = run([RCLONE, "obscure", PASSWORD]).stdout.decode().strip()
        env = dict(os.environ, RCLONE_CONFIG=self.in_local("no-rclone.conf"))
        def check(family):
            # rclone joins host and port as they are: an IPv6 host goes in brackets.
            remote = f":ftp,host='{self.url_host}',port={self.server.port},user={USER},pass={obscured}:"
            base = [RCLONE, "--low-level-retries", "2", "--retries", "1", "--contimeout", "10s", "--timeout", "30s"]
            copy = self.in_local(f"copy-{family}")
            self.succeeds([*base, "copy", f"{remote}tree", copy, "--create-empty-src-dirs"], env=env)
            self.assertEqual(tree_digests(copy), self.expected)
            self.succeeds([*base, "copy", copy, f"{remote}up-{family}", "--create-empty-src-dirs"], env=env)
            self.assertEqual(tree_digests(self.in_root(f"up-{family}")), self.expected)

        self.for_each_family(check)

    @unittest.skipUnless(WGET, "wget is not installed")
    def test_wget(self):
        def check(family):
            got = self.in_local(f"got-{family}")
            self.succeeds([WGET, "-q", "-r", "-nH", "-P", got,
                           f"ftp://{USER}:{PASSWORD}@{self.url_host}:{self.server.port}/tree/sub%20dir/"])
            files, _ = tree_digests(os.path.join(got, "tree", "sub dir"))
            files = {name: files[name] for name in files if os.path.basename(name) != ".listing"}
            expected = {name[len("sub dir/"):]: value for name, value in self.expected[0].items()
                        if name.startswith("sub dir/")}
            self.assertEqual(files, expected)

        self.for_each_family(check)

    @unittest.skipUnless(IPV6, "no IPv6 loopback address")
    def test_one_listener_serves_both_families_at_once(self):
        self.serve("::", host="::1")
        content = os.urandom(3_000_000)
        with open(self.in_root("both.bin"), "wb") as f:
            f.write(content)
        sessions = {}
        for host in ("127.0.0.1", "::1"):
            ftp = ftplib.FTP()
            ftp.connect(host, self.server.port, timeout=20)
            ftp.login(USER, PASSWORD)
            sessions[host] = ftp
        # Both downloads run at the same time, each on its own family.
        results = {}

        def fetch(host):
            received = bytearray()
            sessions[host].retrbinary("RETR both.bin", received.extend, blocksize=65536)
            results[host] = bytes(received)

        threads = [threading.Thread(target=fetch, args=(host,)) for host in sessions]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        for host, ftp in sessions.items():
            self.assertEqual(digest(results.get(host, b"")), digest(content), host)
            self.assertEqual(ftp.storbinary(f"STOR from {host}.bin", io.BytesIO(content[:100_000])),
                             "226 Upload complete")
            self.assertEqual(file_digest(self.in_root(f"from {host}.bin")), digest(content[:100_000]))
        ports = {host: ftp.sock.getsockname()[1] for host, ftp in sessions.items()}
        for ftp in sessions.values():
            ftp.quit()
        log = self.server.log()
        # Each client by its own address and port, not the listener's.
        self.assertIn(f"Remote host connected from 127.0.0.1 on port {ports['127.0.0.1']}", "\n".join(log))
        self.assertIn(f"Remote host connected from ::1 on port {ports['::1']}", "\n".join(log))
        # The IPv4 client was told the address it reached, not the wildcard.
        self.assertTrue(any(line.startswith("227 Entering Passive Mode (127,0,0,1,") for line in log), log)


if __name__ == "__main__":
    unittest.main()
