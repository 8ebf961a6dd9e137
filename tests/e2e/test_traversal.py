"""Path traversal against the real binary: every command that takes a path,
aimed at the parent of the root and at sibling folders whose names extend the
root's name. Every one is refused, the working folder stays "/", and nothing
outside the root is read or changed. Percent escapes are no way out either:
paths are taken literally, so "%2e%2e" is an ordinary name inside the root.
Links inside the root that lead out of it are no way out by default; with
--allow-links-outside-root they are followed."""

import os
import tempfile
import unittest

from ftpclient import LOGGED_ON, SENT, STARTING, Control, read_until_closed, tree_digests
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
        self.assertEqual(self.client.command("MKD %2e%2e%2frootx"), '257 "/%2e%2e%2frootx" The directory was created.')
        self.assertTrue(os.path.isdir(os.path.join(self.root, "%2e%2e%2frootx")))
        self.assertEqual(self.client.command("CWD %2e%2e%2frootx"), "250 The requested file action was successful.")
        self.assertEqual(self.client.command("PWD"), '257 "/%2e%2e%2frootx"')
        self.assertEqual({name: tree_digests(os.path.join(self.base.name, name)) for name in ("rootx", "ROOT")}, outside)


NO_SUCH_ENTRY = "550 No such file or directory."


class LinksLeavingTheRootTest(unittest.TestCase):
    """A root holding a link to a folder outside it and a chain of two links
    to the same folder, served with and without --allow-links-outside-root."""

    def setUp(self):
        self.base = tempfile.TemporaryDirectory(prefix="tavrin-links-")
        self.root = os.path.join(self.base.name, "root")
        self.outside = os.path.join(self.base.name, "outside")
        os.makedirs(os.path.join(self.root, "inside"))
        os.makedirs(os.path.join(self.outside, "sub"))
        with open(os.path.join(self.outside, "secret.txt"), "wb") as f:
            f.write(b"secret")
        os.symlink(self.outside, os.path.join(self.root, "dlink"))
        os.symlink(self.outside, os.path.join(self.root, "hop"))
        os.symlink("hop", os.path.join(self.root, "chain"))

    def tearDown(self):
        self.base.cleanup()

    def serve(self, *extra_args):
        server = HeadlessServer(users_text=f"alice\tpw\t{self.root}\n", extra_args=extra_args)
        self.addCleanup(server.close)
        client = Control(server.port)
        self.addCleanup(client.close)
        self.assertEqual(client.login("alice", "pw"), LOGGED_ON)
        return client

    def over_data(self, client, command):
        """The first reply, and for a started transfer the bytes and the last reply."""
        data = client.data()
        try:
            reply = client.command(command)
            if not reply.startswith("1"):
                return reply
            if command.startswith("STOR"):
                data.close()
                return reply, client.reply()
            return reply, read_until_closed(data), client.reply()
        finally:
            data.close()

    def names(self, client):
        _, listing, _ = self.over_data(client, "NLST")
        return sorted(listing.decode().split("\r\n")[:-1])

    def test_links_out_of_the_root_name_nothing_by_default(self):
        before = tree_digests(self.outside), sorted(os.listdir(self.outside))
        client = self.serve()
        for command in ("DELE dlink/secret.txt", "RMD dlink/sub", "RNFR dlink/secret.txt", "MKD dlink/d",
                        "SITE CHMOD 777 dlink/secret.txt", "MFMT 20200101000000 dlink/secret.txt",
                        "SIZE chain/secret.txt", "MLST dlink", "STAT chain", "CWD dlink", "CWD chain/sub"):
            with self.subTest(command=command):
                self.assertEqual(client.command(command), NO_SUCH_ENTRY)
                self.assertEqual(client.command("PWD"), '257 "/"')
        self.assertEqual(client.command("RNFR inside"),
                         "350 The rename operation is pending. Proceed by sending the new name.")
        self.assertEqual(client.command("RNTO dlink/moved"), NO_SUCH_ENTRY)
        for command in ("RETR dlink/secret.txt", "STOR dlink/new", "STOR chain/new", "LIST dlink", "MLSD chain"):
            with self.subTest(command=command):
                self.assertEqual(self.over_data(client, command), NO_SUCH_ENTRY)
        self.assertEqual(self.names(client), ["inside"])
        self.assertEqual((tree_digests(self.outside), sorted(os.listdir(self.outside))), before)

    def test_links_out_of_the_root_are_followed_when_allowed(self):
        client = self.serve("--allow-links-outside-root")
        self.assertEqual(self.over_data(client, "RETR chain/secret.txt"), (STARTING, b"secret", SENT))
        self.assertEqual(client.command("CWD dlink/sub"), "250 The requested file action was successful.")
        # The client's path, never the machine's.
        self.assertEqual(client.command("PWD"), '257 "/dlink/sub"')
        self.assertEqual(client.command("CWD /"), "250 The requested file action was successful.")
        self.assertEqual(self.names(client), ["chain", "dlink", "hop", "inside"])
        self.assertEqual(client.command("MKD dlink/made"), '257 "/dlink/made" The directory was created.')
        self.assertTrue(os.path.isdir(os.path.join(self.outside, "made")))


if __name__ == "__main__":
    unittest.main()
