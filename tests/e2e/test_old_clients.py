"""Older command-line clients against the real binary: tnftp, inetutils-ftp
and ncftpget fetch a folder with `mget *` (a pattern the server expands) and
the files are compared byte for byte; ftplib leaves after a refused logon."""

import ftplib
import os
import shutil
import subprocess
import tempfile
import unittest

from ftpclient import tree_digests
from headless import ServedFolders

TNFTP = shutil.which("tnftp")
INETUTILS_FTP = shutil.which("inetutils-ftp")
NCFTPGET = shutil.which("ncftpget")

USER, PASSWORD = "alice", "secret"

# One folder of files (mget takes no subfolders): names with a space and
# digits, an empty file, one of several hundred kilobytes.
FILES = {
    "plain.txt": 1000,
    "with space.txt": 2000,
    "data1.bin": 3000,
    "zero": 0,
    "large.bin": 700_000,
}


class OldClients(ServedFolders):
    USER, PASSWORD = USER, PASSWORD

    def setUp(self):
        super().setUp()
        for name, size in FILES.items():
            path = self.in_root("flat", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
        self.expected = tree_digests(self.in_root("flat"))
        self.serve()
        # The clients keep their settings below HOME: not the user's.
        self.home = tempfile.TemporaryDirectory(prefix="tavrin-home-")
        self.addCleanup(self.home.cleanup)
        os.makedirs(self.in_local("got"))

    def run_client(self, command, script=None):
        result = subprocess.run(command, input=script, capture_output=True, timeout=120,
                                env={**os.environ, "HOME": self.home.name}, cwd=self.in_local("got"))
        return (result.stdout + result.stderr).decode(errors="replace")

    def assert_fetched_whole(self, output):
        self.assertEqual(tree_digests(self.in_local("got")), self.expected, output)

    def mget_script(self):
        return (f"user {USER} {PASSWORD}\nbinary\nprompt off\ncd flat\nmget *\nquit\n").encode()

    @unittest.skipUnless(TNFTP, "tnftp is not installed")
    def test_tnftp_mget(self):
        output = self.run_client([TNFTP, "-n", "-p", "127.0.0.1", str(self.server.port)], self.mget_script())
        self.assert_fetched_whole(output)

    @unittest.skipUnless(INETUTILS_FTP, "inetutils-ftp is not installed")
    def test_inetutils_ftp_mget(self):
        output = self.run_client([INETUTILS_FTP, "-n", "-p", "127.0.0.1", str(self.server.port)], self.mget_script())
        self.assert_fetched_whole(output)

    @unittest.skipUnless(NCFTPGET, "ncftp is not installed")
    def test_ncftpget_pattern(self):
        output = self.run_client([NCFTPGET, "-u", USER, "-p", PASSWORD, "-P", str(self.server.port), "-F",
                                  "127.0.0.1", self.in_local("got"), "/flat/*"])
        self.assert_fetched_whole(output)

    def test_ftplib_quits_after_a_refused_logon(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=15)
        with self.assertRaises(ftplib.error_perm):
            ftp.login(USER, "wrong")
        self.assertEqual(ftp.quit(), "221 Goodbye.")


if __name__ == "__main__":
    unittest.main()
