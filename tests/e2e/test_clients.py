"""The clients people use, against the real binary, the way they use them:
lftp, wget, rclone, curl, Python's ftplib and GVfs mirror, sync, resume and
list a tree whose names hold spaces, letters outside ASCII, a leading dash,
"#" and "%", with an empty folder; every tree is compared byte for byte."""

import ftplib
import io
import os
import shutil
import subprocess
import time
import unittest
import urllib.parse

from ftpclient import digest, file_digest, tree_digests
from headless import ServedFolders

LFTP = shutil.which("lftp")
WGET = shutil.which("wget")
RCLONE = shutil.which("rclone")
CURL = shutil.which("curl")
GIO = shutil.which("gio")
DBUS_RUN_SESSION = shutil.which("dbus-run-session")
GVFS_FTP = "/usr/libexec/gvfsd-ftp"

USER, PASSWORD = "alice", "secret"

# Files of the tree and their sizes; names that clients get wrong when a
# server escapes, decodes or drops what it should not.
FILES = {
    "plain.txt": 1000,
    "with space.txt": 2000,
    "caf\u00e9 \u00fcber \u65e5\u672c.bin": 3000,
    "-dash.txt": 10,
    "hash#sign.txt": 20,
    "pct%20literal.txt": 30,
    "100%.txt": 40,
    "zero": 0,
    "sub dir/notes.txt": 500,
    "sub dir/deep \u00e9/file.bin": 1_500_000,
}
FOLDERS = ["empty", "sub dir/empty inside"]


def make_tree(top):
    for name, size in FILES.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
    for name in FOLDERS:
        os.makedirs(os.path.join(top, name), exist_ok=True)


def run(command, timeout=180, env=None):
    """Runs a client to its end; returns its result (standard output and
    error as bytes) whatever its exit status."""
    return subprocess.run(command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL, env=env)


class ClientsEndToEnd(ServedFolders):
    USER, PASSWORD = USER, PASSWORD

    def setUp(self):
        super().setUp()
        make_tree(self.in_root("tree"))
        self.expected = tree_digests(self.in_root("tree"))
        self.serve()

    def succeeds(self, command, **options):
        result = run(command, **options)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr).decode(errors="replace"))
        return result.stdout

    def write_local(self, name, content):
        path = self.in_local(name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    # --- lftp ---------------------------------------------------------------

    def lftp(self, *commands):
        settings = ["set ftp:ssl-allow false", "set net:max-retries 1", "set net:timeout 20", "set cmd:fail-exit true"]
        script = "; ".join([*settings, *commands, "bye"])
        return self.succeeds([LFTP, "-u", f"{USER},{PASSWORD}", "-p", str(self.server.port), "-e", script,
                              "127.0.0.1"])

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_mirrors_both_ways_with_each_listing_form(self):
        # MLSD by default; with it off, lftp parses the ls -l lines of LIST.
        for mlsd in ("true", "false"):
            with self.subTest(mlsd=mlsd):
                down, up = self.in_local(f"down-{mlsd}"), f"up-{mlsd}"
                self.lftp(f"set ftp:use-mlsd {mlsd}", f'mirror tree "{down}"', f'mirror -R "{down}" {up}')
                self.assertEqual(tree_digests(down), self.expected)
                self.assertEqual(tree_digests(self.in_root(up)), self.expected)
                # Modes are copied with SITE CHMOD, names with spaces too.
                self.assertNotIn("451 Not found.", self.server.log())
                self.assertEqual(os.stat(self.in_root(up, "with space.txt")).st_mode & 0o777,
                                 os.stat(os.path.join(down, "with space.txt")).st_mode & 0o777)
                # Times survive both ways: lftp reads them from the listing and sets them with MFMT.
                for name in FILES:
                    self.assertEqual(int(os.path.getmtime(self.in_root(up, name))),
                                     int(os.path.getmtime(self.in_root("tree", name))), name)

    @unittest.skipUnless(LFTP, "lftp is not installed")
    def test_lftp_resumes_an_upload_and_a_download(self):
        content = os.urandom(2_000_000)
        source = self.write_local("whole.bin", content)
        with open(self.in_root("resumed up.bin"), "wb") as f:
            f.write(content[:700_000])
        partial = self.write_local("resumed down.bin", content[:1_300_000])
        with open(self.in_root("whole.bin"), "wb") as f:
            f.write(content)
        self.lftp(f'put -c "{source}" -o "resumed up.bin"', f'get -c whole.bin -o "{partial}"')
        self.assertEqual(file_digest(self.in_root("resumed up.bin")), digest(content))
        self.assertEqual(file_digest(partial), digest(content))
        log = self.server.log()
        self.assertIn("REST 700000", log)
        self.assertIn("REST 1300000", log)

    # --- wget ---------------------------------------------------------------

    @unittest.skipUnless(WGET, "wget is not installed")
    def test_wget_fetches_a_tree_recursively(self):
        # wget reads LIST as ls -l lines; it makes the folders it enters.
        self.succeeds([WGET, "-q", "-r", "-nH", "--no-remove-listing", "-P", self.in_local("got"),
                       f"ftp://{USER}:{PASSWORD}@127.0.0.1:{self.server.port}/tree/"])
        files, folders = tree_digests(self.in_local("got", "tree"))
        files = {name: files[name] for name in files if os.path.basename(name) != ".listing"}
        # wget names its local copy after the URL it built, decoding it: the
        # server sent the file it asked for, pct%20literal.txt.
        expected = dict(self.expected[0])
        expected["pct literal.txt"] = expected.pop("pct%20literal.txt")
        self.assertEqual(files, expected)
        self.assertEqual(folders, self.expected[1])
        self.assertIn("RETR pct%20literal.txt", self.server.log())
        # Dates are read back from the listing (year or time of day).
        for name in ("plain.txt", "sub dir/deep \u00e9/file.bin"):
            self.assertEqual(int(os.path.getmtime(self.in_local("got", "tree", name))) // 60,
                             int(os.path.getmtime(self.in_root("tree", name))) // 60, name)

    # --- rclone -------------------------------------------------------------

    def rclone(self, *args, check=True):
        obscured = run([RCLONE, "obscure", PASSWORD]).stdout.decode().strip()
        env = dict(os.environ, RCLONE_CONFIG=self.in_local("no-rclone.conf"))
        remote = f":ftp,host=127.0.0.1,port={self.server.port},user={USER},pass={obscured}:"
        command = [RCLONE, "--low-level-retries", "2", "--retries", "1", "--contimeout", "10s", "--timeout", "30s",
                   *[arg.replace("remote:", remote) for arg in args]]
        return self.succeeds(command, env=env) if check else run(command, env=env, timeout=60)

    @unittest.skipUnless(RCLONE, "rclone is not installed")
    def test_rclone_copy_sync_and_check(self):
        # Down, then up into a folder that does not exist yet.
        self.rclone("copy", "remote:tree", self.in_local("copy"), "--create-empty-src-dirs")
        self.assertEqual(tree_digests(self.in_local("copy")), self.expected)
        self.rclone("sync", self.in_local("copy"), "remote:synced", "--create-empty-src-dirs")
        self.assertEqual(tree_digests(self.in_root("synced")), self.expected)
        self.rclone("check", self.in_local("copy"), "remote:synced")
        # MFMT keeps each file's time on upload.
        for name in FILES:
            self.assertEqual(int(os.path.getmtime(self.in_root("synced", name))),
                             int(os.path.getmtime(self.in_local("copy", name))), name)

        # Changed between two syncs: one file longer, one of the same size
        # with another time; one removed. The next sync replaces them in place.
        with open(self.in_local("copy", "plain.txt"), "ab") as f:
            f.write(b"more")
        same_size = self.in_local("copy", "with space.txt")
        with open(same_size, "r+b") as f:
            f.write(b"X" * 10)
        os.utime(same_size, (time.time() - 86400, time.time() - 86400))
        os.remove(self.in_local("copy", "hash#sign.txt"))
        self.rclone("sync", self.in_local("copy"), "remote:synced", "--create-empty-src-dirs")
        self.assertEqual(tree_digests(self.in_root("synced")), tree_digests(self.in_local("copy")))
        self.rclone("check", self.in_local("copy"), "remote:synced")

    @unittest.skipUnless(RCLONE, "rclone is not installed")
    def test_rclone_listing_of_a_missing_folder_fails(self):
        # Once answered with the working folder's listing, which rclone walked forever.
        for listing in ("mlsd", "list"):
            with self.subTest(listing=listing):
                extra = ["--ftp-disable-mlsd"] if listing == "list" else []
                result = self.rclone("lsf", "-R", *extra, "remote:no such folder", check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                listed = self.rclone("lsf", "-R", *extra, "remote:tree")
                self.assertEqual(len(listed.decode().splitlines()), len(FILES) + len(FOLDERS) + 2)

    # --- Python's ftplib ----------------------------------------------------

    def ftplib_session(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=20)
        ftp.login(USER, PASSWORD)
        return ftp

    def ftplib_mirror(self, ftp, remote, local):
        """Fetches a folder with MLSD, as a mirror script does."""
        os.makedirs(local, exist_ok=True)
        for name, facts in ftp.mlsd(remote):
            if facts["type"] == "dir":
                self.ftplib_mirror(ftp, f"{remote}/{name}", os.path.join(local, name))
            else:
                with open(os.path.join(local, name), "wb") as f:
                    ftp.retrbinary(f"RETR {remote}/{name}", f.write)

    def test_ftplib_mirrors_and_resumes(self):
        # No OPTS UTF8 ON is sent: names outside ASCII come as UTF-8 anyway.
        ftp = self.ftplib_session()
        self.ftplib_mirror(ftp, "/tree", self.in_local("mirror"))
        self.assertEqual(tree_digests(self.in_local("mirror")), self.expected)
        self.assertEqual(sorted(ftp.nlst("tree")), sorted(name for name in os.listdir(self.in_root("tree"))))

        content = os.urandom(1_000_000)
        with open(self.in_root("up.bin"), "wb") as f:
            f.write(content[:400_000])
        self.assertEqual(ftp.storbinary("STOR up.bin", io.BytesIO(content[400_000:]), rest=400_000),
                         "226 Upload complete")
        self.assertEqual(file_digest(self.in_root("up.bin")), digest(content))
        received = io.BytesIO()
        ftp.retrbinary("RETR up.bin", received.write, rest=600_000)
        self.assertEqual(received.getvalue(), content[600_000:])

        # Missing paths are errors, not the working folder's listing.
        for listing in (lambda: ftp.nlst("nowhere"), lambda: ftp.dir("nowhere"), lambda: list(ftp.mlsd("nowhere"))):
            with self.assertRaises(ftplib.error_perm):
                listing()
        ftp.quit()

    # --- curl ---------------------------------------------------------------

    def curl(self, *args):
        return self.succeeds([CURL, "-s", "-S", "-u", f"{USER}:{PASSWORD}", *args])

    def quoted(self, name):
        return f"{self.url}/tree/" + urllib.parse.quote(name)

    @unittest.skipUnless(CURL, "curl is not installed")
    def test_curl_names_overwrite_and_resume(self):
        for name in ("with space.txt", "hash#sign.txt", "pct%20literal.txt", "-dash.txt", "caf\u00e9 \u00fcber \u65e5\u672c.bin"):
            with self.subTest(name=name):
                self.assertEqual(digest(self.curl(self.quoted(name))), file_digest(self.in_root("tree", name)))
        listing = self.curl(f"{self.url}/tree/").decode()
        self.assertEqual(sorted(line.split(None, 8)[8] for line in listing.splitlines()),
                         sorted(os.listdir(self.in_root("tree"))))

        # An upload onto an existing name replaces it.
        source = self.write_local("new.bin", os.urandom(5000))
        self.curl("-T", source, self.quoted("plain.txt"))
        self.assertEqual(file_digest(self.in_root("tree", "plain.txt")), file_digest(source))

        content = os.urandom(1_500_000)
        with open(self.in_root("big.bin"), "wb") as f:
            f.write(content)
        partial = self.write_local("big.bin", content[:500_000])
        self.curl("-C", "-", "-o", partial, f"{self.url}/big.bin")
        self.assertEqual(file_digest(partial), digest(content))
        with open(self.in_root("big.bin"), "r+b") as f:
            f.truncate(900_000)
        self.curl("-C", "-", "-T", partial, f"{self.url}/big.bin")
        self.assertEqual(file_digest(self.in_root("big.bin")), digest(content))

    # --- GVfs ---------------------------------------------------------------

    @unittest.skipUnless(GIO and DBUS_RUN_SESSION and os.path.exists(GVFS_FTP), "GVfs with its FTP backend is not installed")
    def test_gio_lists_and_describes(self):
        # GVfs runs unprivileged on a private session bus; the mount asks for the password on standard input.
        location = f"ftp://{USER}@127.0.0.1:{self.server.port}/"
        script = (f'printf "%s\\n" "{PASSWORD}" | gio mount "{location}" >/dev/null || exit 1; '
                  f'gio list -a standard::size,time::modified "{location}tree/sub dir/" && '
                  f'gio info -a standard::size,time::modified "{location}tree/sub dir/notes.txt"; '
                  f'status=$?; gio mount -u "{location}"; exit $status')
        result = run([DBUS_RUN_SESSION, "--", "sh", "-c", script], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        output = result.stdout.decode()
        modified = int(os.path.getmtime(self.in_root("tree", "sub dir", "notes.txt")))
        # GNOME Files shows what gio lists: every entry, its size and its date
        # (to the minute, as ls -l gives it).
        listed = [line.split("\t") for line in output.splitlines() if "\t" in line]
        self.assertEqual(sorted(entry[0] for entry in listed), sorted(os.listdir(self.in_root("tree", "sub dir"))))
        self.assertIn(["notes.txt", "500", "(regular)", f"time::modified={modified - modified % 60}"], listed)
        self.assertIn("standard::size: 500", output)
        self.assertIn(f"time::modified: {modified - modified % 60}", output)


if __name__ == "__main__":
    unittest.main()
