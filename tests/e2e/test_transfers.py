"""The real binary, headless, moving data with real clients: curl, Python's
ftplib and lftp, in passive and active mode; contents compared by checksum."""

import ftplib
import io
import os
import pty
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest

from ftpclient import digest, file_digest, tree_digests
from headless import ServedFolders

CURL = shutil.which("curl")
LFTP = shutil.which("lftp")


class TransfersEndToEnd(ServedFolders):
    def setUp(self):
        super().setUp()
        self.content = os.urandom(3 * 1024 * 1024 + 77)
        with open(os.path.join(self.root.name, "big.bin"), "wb") as f:
            f.write(self.content)
        tree = os.path.join(self.root.name, "tree")
        os.makedirs(os.path.join(tree, "a", "b"))
        os.makedirs(os.path.join(tree, "empty"))
        for path, size in (("top.txt", 10), ("a/mid.bin", 200000), ("a/b/deep.bin", 1500000), ("a/b/zero", 0)):
            with open(os.path.join(tree, path), "wb") as f:
                f.write(os.urandom(size))
        self.serve()

    def connect(self, passive=True):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login("alice", "secret")
        ftp.set_pasv(passive)
        return ftp

    # --- curl ---------------------------------------------------------------

    def curl(self, *args):
        command = [CURL, "-s", "-S", "-u", "alice:secret", *args]
        result = subprocess.run(command, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_curl_download_upload_list_and_resume(self):
        for mode, extra in (("passive", []), ("active", ["-P", "127.0.0.1"])):
            with self.subTest(mode=mode):
                downloaded = self.curl(*extra, f"{self.url}/big.bin")
                self.assertEqual(digest(downloaded), digest(self.content))

                name = f"up-{mode}.bin"
                source = self.in_local(name)
                with open(source, "wb") as f:
                    f.write(self.content[::-1])
                self.curl(*extra, "-T", source, f"{self.url}/tree/{name}")
                self.assertEqual(file_digest(self.in_root("tree", name)), file_digest(source))

                listing = self.curl(*extra, "-l", f"{self.url}/tree/a/")
                self.assertEqual(sorted(listing.split()), [b"b", b"mid.bin"])

        # Resume: the first megabyte is there, curl asks for the rest with REST.
        partial = self.in_local("resumed.bin")
        with open(partial, "wb") as f:
            f.write(self.content[:1024 * 1024])
        self.curl("-C", "-", "-o", partial, f"{self.url}/big.bin")
        self.assertEqual(file_digest(partial), digest(self.content))
        self.server.wait_for_line(r"^REST 1048576$")

    # --- ftplib -------------------------------------------------------------

    def test_the_logged_226_line_says_what_moved_while_the_reply_stays(self):
        ftp = self.connect()
        self.addCleanup(ftp.close)
        received = io.BytesIO()
        self.assertEqual(ftp.retrbinary("RETR big.bin", received.write),
                         "226 The service has closed the data connection.")
        self.assertEqual(received.getvalue(), self.content)
        line = self.server.wait_for_line(r"^226 The service has closed the data connection\. \(")
        match = re.fullmatch(r"226 The service has closed the data connection\. \((\d+) bytes in (\d+)\.(\d\d) s\)", line)
        self.assertIsNotNone(match, line)
        self.assertEqual(int(match.group(1)), len(self.content))
        self.assertLess(int(match.group(2)), 120)

    def test_ftplib_transfers_both_modes(self):
        for passive in (True, False):
            with self.subTest(passive=passive):
                ftp = self.connect(passive)
                received = io.BytesIO()
                self.assertEqual(ftp.retrbinary("RETR big.bin", received.write),
                                 "226 The service has closed the data connection.")
                self.assertEqual(digest(received.getvalue()), digest(self.content))

                name = f"stored-{passive}.bin"
                self.assertEqual(ftp.storbinary(f"STOR {name}", io.BytesIO(self.content[:999999])),
                                 "226 Upload complete")
                self.assertEqual(file_digest(self.in_root(name)), digest(self.content[:999999]))
                # STOR onto an existing name replaces the file.
                self.assertEqual(ftp.storbinary(f"STOR {name}", io.BytesIO(b"again")), "226 Upload complete")
                self.assertEqual(file_digest(self.in_root(name)), digest(b"again"))
                ftp.storbinary(f"STOR {name}", io.BytesIO(self.content[:999999]))

                # Resume an upload: APPE from an offset.
                ftp.sendcmd("REST 500000")
                ftp.storbinary(f"APPE {name}", io.BytesIO(self.content[500000:1200000]))
                self.assertEqual(file_digest(self.in_root(name)), digest(self.content[:1200000]))

                facts = dict(ftp.mlsd("tree"))
                self.assertEqual(set(facts), {"top.txt", "a", "empty"})
                self.assertEqual(facts["a"]["type"], "dir")
                self.assertEqual((facts["top.txt"]["type"], facts["top.txt"]["size"]), ("file", "10"))
                self.assertEqual(sorted(ftp.nlst("tree/a/b")), ["deep.bin", "zero"])
                ftp.quit()

    def test_ftplib_stou_and_refusals(self):
        ftp = self.connect()
        ftp.cwd("tree/empty")
        reply = ftp.storbinary("STOU", io.BytesIO(b"unique"))
        self.assertEqual(reply, "226 Upload complete")
        [name] = os.listdir(self.in_root("tree", "empty"))
        self.assertTrue(name.isdigit())
        self.server.wait_for_line(rf"^150 {name}$")
        with self.assertRaises(ftplib.error_perm) as outside:
            ftp.storbinary("STOR ../../../escape", io.BytesIO(b"x"))
        self.assertEqual(str(outside.exception), "553 Name not recognized.")
        with self.assertRaises(ftplib.error_temp) as folder:
            ftp.retrbinary("RETR /tree", lambda data: None)
        self.assertEqual(str(folder.exception), "451 That's a directory.")
        ftp.quit()

    # --- ABOR: a transfer ended by its client, the session kept -------------

    def make_huge(self):
        """A file larger than the connections' buffers can hold: a download of
        it is still running when the client stops reading."""
        content = os.urandom(32 * 1024 * 1024)
        with open(self.in_root("huge.bin"), "wb") as f:
            f.write(content)
        return content

    def test_ftplib_abort_mid_download_then_download_again(self):
        content = self.make_huge()
        ftp = self.connect()
        ftp.voidcmd("TYPE I")
        data = ftp.transfercmd("RETR huge.bin")
        self.assertTrue(data.recv(65536))
        # ftplib sends ABOR as urgent data and reads one reply: the transfer's.
        self.assertEqual(ftp.abort(), "426 The data connection has been closed and the transfer has been aborted.")
        self.assertEqual(ftp.getresp(), "226 ABOR command successful.")
        data.close()
        received = io.BytesIO()
        ftp.retrbinary("RETR huge.bin", received.write)
        self.assertEqual(digest(received.getvalue()), digest(content))
        self.assertEqual(ftp.sendcmd("ABOR"), "225 No transfer to abort.")
        ftp.quit()

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_curl_leaving_early_then_downloading_whole(self):
        content = self.make_huge()
        part, whole = self.in_local("part"), self.in_local("whole")
        self.curl("-r", "0-99", f"{self.url}/huge.bin", "-o", part,
                  "--next", "--disable-epsv", "-u", "alice:secret", f"{self.url}/huge.bin", "-o", whole)
        with open(part, "rb") as f:
            self.assertEqual(f.read(), content[:100])
        self.assertEqual(file_digest(whole), digest(content))
        # curl closes the data connection, then sends ABOR: whichever the
        # server hears of first, each command has its reply.
        log = "\n".join(self.server.log())
        self.assertRegex(log, r"\nABOR\n(225 No transfer to abort\.|426 [^\n]*\n226 ABOR command successful\.)\n")

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_interrupted_get_then_get_c_on_the_same_session(self):
        content = self.make_huge()
        settings = "set ftp:prefer-epsv false; set ftp:ssl-allow false; set net:max-retries 1; " \
                   "set net:timeout 20; set net:limit-rate 1000000"
        # Interactive, as a user at a terminal: Ctrl-C interrupts the get.
        controller, terminal = pty.openpty()
        lftp = subprocess.Popen([LFTP, "-u", "alice,secret", "-p", str(self.server.port), "-e", settings, "127.0.0.1"],
                                stdin=terminal, stdout=terminal, stderr=terminal, cwd=self.local.name,
                                start_new_session=True)
        os.close(terminal)
        shown = bytearray()

        def read_terminal():
            while True:
                try:
                    chunk = os.read(controller, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                shown.extend(chunk)

        reader = threading.Thread(target=read_terminal, daemon=True)
        reader.start()
        try:
            os.write(controller, b"get huge.bin\n")
            self.server.wait_for_line(r"^150 ")
            lftp.send_signal(signal.SIGINT)
            deadline = time.monotonic() + 20
            while b"Interrupt" not in shown and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertIn(b"Interrupt", shown)
            os.write(controller, b"set net:limit-rate 0; get -c huge.bin; bye\n")
            self.assertEqual(lftp.wait(timeout=120), 0, shown.decode(errors="replace"))
        finally:
            if lftp.poll() is None:
                lftp.kill()
                lftp.wait()
            os.close(controller)
            reader.join(timeout=5)
        self.assertEqual(file_digest(self.in_local("huge.bin")), digest(content))
        log = self.server.log()
        self.assertEqual(log.count("USER alice"), 1)
        self.assertIn("226 ABOR command successful.", log)
        self.assertTrue(any(re.fullmatch(r"REST [1-9]\d*", line) for line in log), log)

    # --- lftp ---------------------------------------------------------------

    def lftp(self, *commands, passive=True):
        settings = ["set ftp:prefer-epsv false", "set ftp:ssl-allow false", "set net:max-retries 1",
                    "set net:timeout 20", f"set ftp:passive-mode {'on' if passive else 'off'}"]
        script = "; ".join([*settings, *commands, "bye"])
        result = subprocess.run([LFTP, "-u", "alice,secret", "-p", str(self.server.port), "-e", script, "127.0.0.1"],
                                capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_mirrors_a_tree_down_and_up(self):
        # lftp reads only MLSD listings here, and asks for them only when FEAT names the MLST facts.
        expected = tree_digests(self.in_root("tree"))
        for passive in (True, False):
            with self.subTest(passive=passive):
                down = self.in_local(f"down-{passive}")
                up = f"up-{passive}"
                self.lftp(f"mirror tree {down}", f"mirror -R {down} {up}", passive=passive)
                self.assertEqual(tree_digests(down), expected)
                self.assertEqual(tree_digests(self.in_root(up)), expected)


if __name__ == "__main__":
    unittest.main()
