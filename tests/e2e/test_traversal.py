"""Path traversal against the real binary: every command that takes a path,
aimed at the parent of the root and at sibling folders whose names extend the
root's name. Every one is refused, the working folder stays "/", and nothing
outside the root is read or changed. Percent escapes are no way out either:
paths are taken literally, so "%2e%2e" is an ordinary name inside the root."""

import os
import tempfile
import unittest

from ftpclient import LOGGED_ON, Control, read_until_closed, tree_digests
from headless import HeadlessServer

NOT_RECOGNIZED = "Name not recognized."

# The reply each command gives a path that does not resolve inside the root.
REFUSALS = {
    "CWD": "553 " + NOT_RECOGNIZED,
    "SIZE": "550 " + NOT_RECOGNIZED,
    "MDTM": "550 " + NOT_RECOGNIZED,
    "MKD": "550 Invalid directory name.",
    "RMD": "550 Invalid directory name.",
    "DELE": "553 " + NOT_RECOGNIZED,
    "RNFR": "550 No such file or directory exists.",
    "RNTO": "501 You must specify a new name.",
    "STAT": "450 " + NOT_RECOGNIZED,
    "MLST": "550 No such file or directory.",
    "RETR": "451 " + NOT_RECOGNIZED,
    "STOR": "553 " + NOT_RECOGNIZED,
    "APPE": "553 " + NOT_RECOGNIZED,
}

# Below the root's parent: the parent itself, the siblings, and their contents.
TARGETS = ["", "rootx", "ROOT", "rootx/secret.txt", "ROOT/secret.txt", "rootx/empty", "rootx/sub/deep.txt"]


def escaping_paths():
    """Every target, reached through each form of "..": plain, from the top,
    and from a folder inside the root."""
    paths = ["..", "/..", "../.."]
    for target in TARGETS:
        paths += [f"../{target}", f"/../{target}", f"inside/../../{target}"]
    return sorted(set(paths))


def escaped_paths():
    """Percent-encoded forms of the same paths: names inside the root."""
    paths = ["%2e%2e", "%2e%2e/%2e%2e"]
    for target in TARGETS[1:]:
        paths += [f"%2e%2e/{target}", f"..%2f{target}", f"%2e%2e%2f{target.replace('/', '%2f')}"]
    return sorted(set(paths))


class PathTraversalTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.TemporaryDirectory(prefix="tavrin-jail-")
        self.root = self.folder("root")
        self.write("root/inside.txt", b"inside")
        self.folder("root/inside")
        # Siblings whose names begin with the root's, and one in other letter
        # case: a prefix comparison of paths would take them for the root.
        for sibling in ("rootx", "ROOT"):
            self.folder(sibling, "empty")
            self.folder(sibling, "sub")
            self.write(f"{sibling}/secret.txt", f"secret of {sibling}".encode())
            self.write(f"{sibling}/sub/deep.txt", f"deep secret of {sibling}".encode())
        self.server = HeadlessServer(users_text=f"alice\tpw\t{self.root}\n")
        self.client = Control(self.server.port)
        self.assertEqual(self.client.login("alice", "pw"), LOGGED_ON)

    def tearDown(self):
        self.client.close()
        self.server.close()
        self.base.cleanup()

    def folder(self, *names):
        path = os.path.join(self.base.name, *names)
        os.makedirs(path, exist_ok=True)
        return path

    def write(self, name, content):
        with open(os.path.join(self.base.name, name), "wb") as f:
            f.write(content)

    def snapshot(self):
        """What lies in the base folder: its entries and every tree below it."""
        return sorted(os.listdir(self.base.name)), {name: tree_digests(os.path.join(self.base.name, name))
                                                    for name in os.listdir(self.base.name)}

    def test_paths_leaving_the_root_are_refused(self):
        before = self.snapshot()
        paths = escaping_paths()
        # One data connection serves every refused RETR, STOR and APPE.
        data = self.client.data()
        for verb, refusal in REFUSALS.items():
            for path in paths:
                with self.subTest(verb=verb, path=path):
                    if verb == "RNTO":
                        self.assertEqual(self.client.command("RNFR inside.txt"),
                                         "350 The rename operation is pending. Proceed by sending the new name.")
                    self.assertEqual(self.client.command(f"{verb} {path}"), refusal)
                    self.assertEqual(self.client.command("PWD"), '257 "/"')
        # The session's end closes the data connection: nothing came over it.
        self.assertEqual(self.client.command("QUIT"), "221 Goodbye.")
        self.assertEqual(read_until_closed(data), b"")
        data.close()
        self.assertEqual(self.snapshot(), before)

    def test_percent_escapes_are_names_inside_the_root(self):
        outside = {name: tree_digests(os.path.join(self.base.name, name)) for name in ("rootx", "ROOT")}
        for path in escaped_paths():
            with self.subTest(path=path):
                # Missing names: refused as any missing name is.
                self.assertEqual(self.client.command(f"CWD {path}"), "553 " + NOT_RECOGNIZED)
                self.assertEqual(self.client.command(f"SIZE {path}"), "550 " + NOT_RECOGNIZED)
        # A name with escapes is made as written, below the root.
        self.assertEqual(self.client.command("MKD %2e%2e%2frootx"), "257 The directory was created.")
        self.assertTrue(os.path.isdir(os.path.join(self.root, "%2e%2e%2frootx")))
        self.assertEqual(self.client.command("CWD %2e%2e%2frootx"), "250 The requested file action was successful.")
        self.assertEqual(self.client.command("PWD"), '257 "/%2e%2e%2frootx"')
        self.assertEqual({name: tree_digests(os.path.join(self.base.name, name)) for name in ("rootx", "ROOT")}, outside)


if __name__ == "__main__":
    unittest.main()
