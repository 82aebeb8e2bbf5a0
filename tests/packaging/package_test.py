#!/usr/bin/python3
"""Builds the Debian package with CPack into a temp folder and checks what it installs: the program,
the desktop entry and the icons in the freedesktop places, named the way the entry names them."""
import argparse
import configparser
import glob
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="bx-package-")
        out = os.path.join(cls.tmp.name, "out")
        run("cpack", "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", out)
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).strip()

    def test_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), "brindlex_1.0.1_amd64.deb")
        self.assertEqual(self.field("Package"), "brindlex")
        self.assertEqual(self.field("Version"), "1.0.1")
        self.assertEqual(self.field("Architecture"), "amd64")
        depends = self.field("Depends")
        # Library dependencies come from the program; the updater's install step needs pkexec.
        for needed in ("libwebkit2gtk-4.1", "libgtk-3", "libsodium", "libcurl", "pkexec"):
            self.assertIn(needed, depends)

    def test_program_is_installed_and_runs(self):
        exe = os.path.join(self.root, "usr/bin/brindlex")
        self.assertTrue(os.access(exe, os.X_OK))
        # Stripped, but the same program: its dynamic section names the same libraries.
        self.assertEqual(sorted(self.needed(exe)), sorted(self.needed(ARGS.app)))

    def test_program_exports_none_of_its_own_names(self):
        # An export table is paged in by the dynamic linker at every start, and nothing outside the
        # program calls into it: only names that the libraries share with it are left there.
        exe = os.path.join(self.root, "usr/bin/brindlex")
        rows = [l.split() for l in run("readelf", "--dyn-syms", "-W", exe).splitlines()]
        defined = [r[7] for r in rows if len(r) >= 8 and r[0].rstrip(":").isdigit() and r[6] != "UND"]
        self.assertTrue(defined, "the table was read")
        self.assertEqual([name for name in defined if "8brindlex" in name], [])

    def needed(self, path):
        return [l.split("[")[1].rstrip("]") for l in run("readelf", "-d", path).splitlines() if "(NEEDED)" in l]

    def test_desktop_entry_and_icons(self):
        entry_path = os.path.join(self.root, "usr/share/applications/com.brindlex.app.desktop")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(entry_path)
        e = entry["Desktop Entry"]
        self.assertEqual(e["Type"], "Application")
        self.assertEqual(e["Name"], "Brindlex")
        self.assertEqual(e["Exec"].split()[0], "brindlex")
        self.assertTrue(os.path.exists(os.path.join(self.root, "usr/bin", e["Exec"].split()[0])))
        # The icon name that the window's desktop notifications carry, too.
        self.assertEqual(e["Icon"], "com.brindlex.app")
        icons = glob.glob(os.path.join(self.root, "usr/share/icons/hicolor/*/apps", e["Icon"] + ".*"))
        self.assertTrue(icons, "the entry's icon is installed")
        for icon in icons:
            size = icon.split(os.sep)[-3]
            if icon.endswith(".png"):
                w, h = self.png_size(icon)
                self.assertEqual(f"{w}x{h}", size, icon)
            else:
                self.assertEqual(size, "scalable", icon)
        self.assertTrue(any("/32x32/" in i for i in icons))
        # The validator of the distribution the package is built on; scripts/install-deps installs it.
        check = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertNotIn("error:", check.stdout + check.stderr)

    @staticmethod
    def png_size(path):
        with open(path, "rb") as f:
            head = f.read(24)
        assert head[:8] == b"\x89PNG\r\n\x1a\n", path
        return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--app", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
