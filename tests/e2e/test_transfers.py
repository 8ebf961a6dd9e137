"""The real binary, headless, moving data with real clients: curl, Python's
ftplib and lftp, in passive and active mode; contents compared by checksum."""

import ftplib
import io
import os
import shutil
import subprocess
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
