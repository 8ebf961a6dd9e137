"""What `cmake --install` puts in place (into a temporary DESTDIR), and what
the daemon loads: no GUI library, so a machine without a display runs it."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("TAVRIN_BUILD_DIR", "build")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
DAEMON = os.environ.get("TAVRIN_FTPD_BINARY", os.path.join(BUILD, "tavrin-ftpd"))
GUI_LIBRARY = re.compile(r"libQt6(Gui|Widgets|OpenGL|DBus)|libX11|libxcb|libGL|libEGL|libwayland")


class InstallTest(unittest.TestCase):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory(prefix="tavrin-install-") as destdir:
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/usr/local"], check=True, capture_output=True,
                           env={**os.environ, "DESTDIR": destdir}, timeout=60)
            root = os.path.join(destdir, "usr/local")
            for path in ("bin/tavrin-ftp", "bin/tavrin-ftpd"):
                self.assertTrue(os.access(os.path.join(root, path), os.X_OK), path)
            with open(os.path.join(root, "share/applications/tavrin-ftp.desktop"), encoding="utf-8") as f:
                desktop = f.read().splitlines()
            self.assertIn("Exec=tavrin-ftp", desktop)
            self.assertIn("Icon=tavrin-ftp", desktop)
            self.assertTrue(os.path.isfile(os.path.join(root, "share/icons/hicolor/scalable/apps/tavrin-ftp.svg")))
            with open(os.path.join(root, "lib/systemd/system/tavrin-ftpd.service"), encoding="utf-8") as f:
                unit = f.read()
            self.assertRegex(unit, r"(?m)^ExecStart=/usr/local/bin/tavrin-ftpd ")
            self.assertRegex(unit, r"(?m)^WantedBy=multi-user\.target$")
            self.assertRegex(unit, r"(?m)^Type=notify$")
            self.assertRegex(unit, r"(?m)^ExecReload=/bin/kill -HUP \$MAINPID$")
            self.verify_unit(unit.replace("/usr/local/bin/tavrin-ftpd", os.path.abspath(DAEMON)), destdir)
            version = subprocess.run([os.path.join(root, "bin/tavrin-ftpd"), "--version"], capture_output=True,
                                     text=True, timeout=30)
            self.assertEqual((version.returncode, version.stdout), (0, "1.0.0.0\n"))

    def verify_unit(self, unit, folder):
        """systemd's own check of the unit, naming the built daemon."""
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        path = os.path.join(folder, "tavrin-ftpd.service")
        with open(path, "w", encoding="utf-8") as f:
            f.write(unit)
        result = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_daemon_loads_no_gui_library(self):
        libraries = subprocess.run(["ldd", DAEMON], capture_output=True, text=True, check=True).stdout
        self.assertIn("libQt6Network", libraries)
        self.assertIsNone(GUI_LIBRARY.search(libraries), libraries)


if __name__ == "__main__":
    unittest.main()
