"""The real binary, headless, with Python's ftplib: folders made and removed,
files renamed and deleted, SIZE, MDTM, SITE CHMOD, STAT and FEAT."""

import calendar
import ftplib
import os
import stat
import tempfile
import unittest

from headless import HeadlessServer


class HeadlessFilesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="tavrin-root-")
        self.write("notes.txt", b"line\n" * 200)
        self.write("keep.txt", b"keep")
        self.server = HeadlessServer(users_text=f"alice\tpw\t{self.root.name}\n")
        self.ftp = ftplib.FTP()
        self.ftp.connect("127.0.0.1", self.server.port, timeout=10)
        self.ftp.login("alice", "pw")

    def tearDown(self):
        self.ftp.close()
        self.server.close()
        self.root.cleanup()

    def path(self, *names):
        return os.path.join(self.root.name, *names)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

    def test_folders_and_renames(self):
        self.assertEqual(self.ftp.sendcmd("MKD reports"), '257 "/reports" The directory was created.')
        self.assertTrue(os.path.isdir(self.path("reports")))
        self.assertEqual(self.ftp.rename("notes.txt", "reports/2024.txt"), "250 Rename successful.")
        self.assertTrue(os.path.isfile(self.path("reports", "2024.txt")))
        self.assertFalse(os.path.exists(self.path("notes.txt")))

        with self.assertRaises(ftplib.error_temp) as refused:
            self.ftp.rename("keep.txt", "reports/2024.txt")
        self.assertEqual(str(refused.exception), "451 System error: File exists")
        with open(self.path("reports", "2024.txt"), "rb") as f:
            self.assertEqual(f.read(), b"line\n" * 200)

        with self.assertRaises(ftplib.error_temp) as refused:
            self.ftp.rmd("reports")
        self.assertEqual(str(refused.exception), "450 The directory is not empty.")
        self.ftp.cwd("reports")
        self.assertEqual(self.ftp.delete("2024.txt"), "250 Delete successful.")
        self.ftp.cwd("/")
        self.assertEqual(self.ftp.rmd("reports"), "250 The directory was deleted successfully.")
        self.assertEqual(sorted(os.listdir(self.root.name)), ["keep.txt"])

        with self.assertRaises(ftplib.error_perm) as refused:
            self.ftp.delete("notes.txt")
        self.assertEqual(str(refused.exception), "553 Name not recognized.")

    def test_size_time_and_permissions(self):
        os.utime(self.path("notes.txt"), (0, calendar.timegm((2005, 1, 7, 3, 4, 5))))
        self.ftp.voidcmd("TYPE A")
        self.assertEqual(self.ftp.size("notes.txt"), 1000)
        self.assertEqual(self.ftp.sendcmd("MDTM notes.txt"), "213 20050107030405")
        with self.assertRaises(ftplib.error_perm) as refused:
            self.ftp.sendcmd("MDTM /")
        self.assertEqual(str(refused.exception), "550 That's a directory.")

        self.assertEqual(self.ftp.sendcmd("SITE CHMOD 640 notes.txt"), "200 Command successful.")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("notes.txt")).st_mode), 0o640)

        mtime = calendar.timegm((2005, 1, 7, 3, 4, 5))
        self.assertEqual(self.ftp.sendcmd("STAT notes.txt"),
                         f"213-Status of notes.txt: \n r,s1000,m{mtime},UP416,\tnotes.txt\n213 End of status")
        self.assertEqual(self.ftp.sendcmd("STAT"),
                         "211-FTP Server status:\n Connected to 127.0.0.1\n Logged in as alice\n"
                         " Session timeout in seconds is 0\n TYPE: BINARY\n211 End of status")
        features = self.ftp.sendcmd("FEAT").split("\n")
        self.assertEqual(features[0], "211-Features:")
        self.assertEqual(features[1:-1], [" PASV", " EPSV", " EPRT", " UTF8", " MDTM", " MFMT", " SIZE", " REST STREAM", " TVFS", " MLST Type*;Size*;Modify*;Create*;",
                                          " XPWD", " XCWD"])
        self.assertEqual(features[-1], "211 End")
        self.assertEqual(self.ftp.sendcmd("OPTS UTF8 ON"), "200 Command successful.")

        # The log reaches the test through a pipe: wait for the last line asked about.
        self.server.wait_for_line(r"^OPTS UTF8 ON$")
        log = self.server.log()
        self.assertIn("SITE CHMOD 640 notes.txt", log)
        self.assertIn("211 End of status", log)
        self.assertNotIn("211-FTP Server status:", log)


if __name__ == "__main__":
    unittest.main()
