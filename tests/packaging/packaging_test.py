#!/usr/bin/env python3
"""Desktop integration and the Debian package: the data files through their validators, the tree
that `cmake --install` lays out, and the .deb that CPack makes, through dpkg-deb and lintian.

Usage: packaging_test.py BUILD_DIR SOURCE_DIR VERSION CMAKE CPACK [unittest arguments]
"""

import configparser
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = SOURCE = VERSION = CMAKE = CPACK = None

APP_ID = "org.chirpel.FxGenerator"
MIME_TYPE = "application/x-chirpel-sound"
SET_MIME_TYPE = "application/x-chirpel-sound-set"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The default record's code, as a saved .bsf file holds it.
DEFAULT_CODE = ("AAAAAJqZmT4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACamZk+zczMPgAAAAAAAAAA"
                "AACAPwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAA=")

EXECUTABLES = {"usr/bin/chirpel", "usr/bin/chirpel-cli"}
INSTALLED = EXECUTABLES | {
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/mime/packages/{APP_ID}.xml",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "usr/share/man/man1/chirpel.1.gz",
    "usr/share/man/man1/chirpel-cli.1.gz",
    "usr/share/doc/chirpel/copyright",
    "usr/share/doc/chirpel/changelog.gz",
    "usr/share/bash-completion/completions/chirpel-cli",
    "usr/share/zsh/vendor-completions/_chirpel-cli",
    "usr/share/fish/vendor_completions.d/chirpel-cli.fish",
} | {f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES}


def run(*args, env=None, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)


def data_file(name):
    return os.path.join(SOURCE, "data", name)


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def install_into(destdir):
    env = dict(os.environ, DESTDIR=destdir)
    # The desktop program's part of the install; the embedding library has its own test.
    result = run(CMAKE, "--install", BUILD, "--component", "Unspecified", "--prefix", "/usr",
                 env=env)
    if result.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)


def roff_version(page):
    with open(data_file(os.path.join("man", page))) as f:
        header = next(line for line in f if line.startswith(".TH "))
    return re.search(r'"chirpel ([^"]+)"', header).group(1)


class DataFiles(unittest.TestCase):
    def test_desktop_entry_is_valid_and_names_our_icon_and_type(self):
        path = data_file(f"{APP_ID}.desktop")
        result = run("desktop-file-validate", path)
        # It exits 0 on warnings and hints, so anything it says counts.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path)
        self.assertEqual(entry["Desktop Entry"]["Icon"], APP_ID)
        self.assertEqual(entry["Desktop Entry"]["MimeType"], f"{MIME_TYPE};{SET_MIME_TYPE};")
        self.assertEqual(entry["Desktop Entry"]["Exec"].split()[0], "chirpel")

    def test_metainfo_is_valid_and_provides_our_binaries(self):
        path = data_file(f"{APP_ID}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual({b.text for b in component.iter("binary")},
                         {os.path.basename(e) for e in EXECUTABLES})

    def test_mime_package_is_well_formed(self):
        result = run("xmllint", "--noout", data_file(f"{APP_ID}.xml"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_version_is_the_projects(self):
        # A release bump has to reach the package, the AppStream release list and the manuals.
        releases = ElementTree.parse(data_file(f"{APP_ID}.metainfo.xml")).getroot().iter("release")
        self.assertEqual(next(releases).get("version"), VERSION)
        with open(data_file("doc/changelog")) as f:
            self.assertTrue(f.readline().startswith(f"chirpel ({VERSION}) "))
        self.assertEqual(roff_version("chirpel.1"), VERSION)
        self.assertEqual(roff_version("chirpel-cli.1"), VERSION)


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.destdir = os.path.join(cls.temp.name, "dest")
        install_into(cls.destdir)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def installed(self, relative):
        return os.path.join(self.destdir, relative)

    def test_tree_holds_exactly_the_expected_files(self):
        self.assertEqual(files_under(self.destdir), INSTALLED)
        for path in EXECUTABLES:
            self.assertTrue(os.access(self.installed(path), os.X_OK), path)
        for path in INSTALLED - EXECUTABLES:
            mode = stat.S_IMODE(os.stat(self.installed(path)).st_mode)
            self.assertEqual(mode, 0o644, path)

    def test_appstream_finds_the_desktop_entry_it_launches(self):
        result = run("appstreamcli", "validate-tree", "--no-net", self.destdir)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_bitmap_icon_has_the_size_of_its_folder(self):
        for n in ICON_SIZES:
            path = self.installed(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")
            self.assertEqual(png_size(path), (n, n), path)

    def test_xdg_mime_reports_our_types_for_a_sound_and_a_set(self):
        share = self.installed("usr/share")
        mime = os.path.join(share, "mime")
        # Also a note on stderr unless the folder is on the search path.
        result = run("update-mime-database", mime, env=dict(os.environ, XDG_DATA_DIRS=share))
        # It only warns about unknown elements and bad globs, and still exits 0.
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        home = os.path.join(self.temp.name, "home")
        os.makedirs(home, exist_ok=True)
        files = {"x.bsf": (DEFAULT_CODE + "\n", MIME_TYPE),
                 "game.bsfset": ("# sounds\n" + DEFAULT_CODE + "\tcoin\n", SET_MIME_TYPE)}
        for name, (text, _) in files.items():
            with open(os.path.join(home, name), "w") as f:
                f.write(text)

        def filetype(name, data_dirs):
            env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_DATA_DIRS": data_dirs,
                   "XDG_DATA_HOME": os.path.join(home, "data"),
                   "XDG_CONFIG_HOME": os.path.join(home, "config")}
            result = run("xdg-mime", "query", "filetype", os.path.join(home, name), env=env)
            return result.stdout.strip()

        empty = os.path.join(self.temp.name, "empty")
        os.makedirs(empty, exist_ok=True)
        for name, (_, expected) in files.items():
            with self.subTest(name):
                self.assertEqual(filetype(name, share), expected)
                # Without our database the same file is something else, so the answer is ours.
                self.assertNotEqual(filetype(name, empty), expected)

    def man(self, page):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = run("man", "--warnings", "-l", self.installed(f"usr/share/man/man1/{page}.gz"),
                     env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""), page)
        # groff's hyphen and minus glyphs, so that option names read as typed.
        return result.stdout.replace("\u2010", "-").replace("\u2212", "-")

    def test_manuals_render_without_warnings(self):
        self.assertIn("chirpel [FILE.bsf | SET.bsfset]", self.man("chirpel.1"))
        self.assertIn("chirpel-cli render", self.man("chirpel-cli.1"))

    def help_options(self, *command):
        result = run(self.installed(command[0]), *command[1:], "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        options = set()
        for line in result.stdout.splitlines():
            if re.match(r"\s+-", line):
                options |= set(re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", line))
        return result.stdout, options

    def assertDocumented(self, page, words):
        text = self.man(page)
        missing = sorted(w for w in words if not re.search(rf"(?<![\w-]){re.escape(w)}(?![\w-])",
                                                          text))
        self.assertEqual(missing, [], f"in --help but not in {page}")

    def test_manuals_cover_every_option_that_help_shows(self):
        _, options = self.help_options("usr/bin/chirpel")
        self.assertDocumented("chirpel.1", options)
        cli = "usr/bin/chirpel-cli"
        text, options = self.help_options(cli)
        listing = text.split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
        commands = re.findall(r"^  (\w[\w-]*) ", listing, re.MULTILINE)
        self.assertIn("render", commands)
        for command in commands:
            options |= self.help_options(cli, command)[1]
        self.assertDocumented("chirpel-cli.1", options | {f"chirpel-cli {c}" for c in commands})


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        result = run(CPACK, "-G", "DEB", "-B", cls.temp.name, "--config",
                     os.path.join(BUILD, "CPackConfig.cmake"), timeout=600)
        if result.returncode != 0:
            raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
        # The library's own packages are made too; library_packages_test.py checks them.
        debs = [n for n in os.listdir(cls.temp.name)
                if n.startswith("chirpel_") and n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}")
        cls.deb = os.path.join(cls.temp.name, debs[0])

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def control(self):
        result = run("dpkg-deb", "--field", self.deb)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields, name = {}, None
        for line in result.stdout.splitlines():
            if line.startswith(" ") and name:
                fields[name] += "\n" + line
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        return fields

    def test_control_fields(self):
        fields = self.control()
        self.assertEqual(os.path.basename(self.deb),
                         f"chirpel_{VERSION}_{fields['Architecture']}.deb")
        self.assertEqual((fields["Package"], fields["Version"], fields["Section"],
                          fields["Priority"]), ("chirpel", VERSION, "sound", "optional"))
        # Computed from the binaries by dpkg-shlibdeps, with versions.
        depends = [d.strip() for d in fields["Depends"].split(",")]
        for library in ("libc6", "libqt6widgets6", "libqt6gui6", "libsdl2-2.0-0", "libstdc++6"):
            self.assertTrue(any(re.match(rf"{re.escape(library)} \(>= ", d) for d in depends),
                            f"{library} in {depends}")
        self.assertIn("qt6-wayland", fields["Recommends"])
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        self.assertTrue(fields["Homepage"].startswith("https://"))
        summary, *long = fields["Description"].split("\n")
        self.assertTrue(summary and len(summary) <= 80, summary)
        self.assertGreaterEqual(len(long), 2)

    def test_depends_on_the_export_libraries_with_versions(self):
        # chirpel-cli loads them by soname only when an export needs them, so they are not among
        # its NEEDED entries; the package must still depend on each by version, or the packaged
        # tool could not write resampled Ogg, which needs the first three, or measure loudness.
        with tempfile.TemporaryDirectory() as root:
            result = run("dpkg-deb", "--extract", self.deb, root)
            self.assertEqual(result.returncode, 0, result.stderr)
            cli = os.path.join(root, "usr/bin/chirpel-cli")
            headers = run("objdump", "-p", cli)
            self.assertEqual(headers.returncode, 0, headers.stderr)
            with open(cli, "rb") as binary:
                loaded = sorted(set(re.findall(rb"lib(?:soxr|sndfile|ogg|ebur128)\.so\.[0-9]+",
                                               binary.read())))
            result = run(cli, "render", "--code", DEFAULT_CODE, "--rate", "22050", "-o",
                         os.path.join(root, "out.ogg"))
            self.assertEqual(result.returncode, 0, result.stderr)
        needed = re.findall(r"^\s*NEEDED\s+(\S+)$", headers.stdout, re.MULTILINE)
        self.assertEqual([n for n in needed if re.match(r"lib(soxr|sndfile|ogg|ebur128)\.so\.", n)], [],
                         needed)
        self.assertEqual(len(loaded), 4, loaded)
        depends = {}
        for entry in self.control()["Depends"].split(","):
            name, _, version = entry.strip().partition(" ")
            depends[name] = version
        for soname in loaded:
            owners = run("dpkg-query", "--search", "*/" + soname.decode())
            self.assertEqual(owners.returncode, 0, owners.stderr)
            packages = {line.split(":")[0] for line in owners.stdout.splitlines()}
            versioned = [p for p in packages if depends.get(p, "").startswith("(>= ")]
            self.assertTrue(versioned, f"{soname} is in {packages}; Depends: {depends}")

    def test_contents_are_the_install_tree_owned_by_root(self):
        result = run("dpkg-deb", "--contents", self.deb)
        self.assertEqual(result.returncode, 0, result.stderr)
        files, folders = {}, []
        for line in result.stdout.splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            path = path[2:] if path.startswith("./") else path
            if mode.startswith("d"):
                folders.append((path, mode))
            else:
                files[path] = mode
        self.assertEqual(set(files), INSTALLED)
        for path, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if path in EXECUTABLES else "-rw-r--r--", path)
        for path, mode in folders:
            self.assertEqual(mode, "drwxr-xr-x", path)

    def test_lintian_gives_no_tag_at_all(self):
        # Errors and warnings, and the info and pedantic tags as well: the programs linked with
        # -z now and stripped as dh_strip strips them, as the libraries are.
        root = ["--allow-root"] if os.geteuid() == 0 else []
        result = run("lintian", *root, "--display-info", "--pedantic", self.deb, timeout=600)
        sys.stderr.write(result.stdout + result.stderr)
        tags = re.findall(r"^[EWIPX]: \S+: (.+)$", result.stdout, re.MULTILINE)
        self.assertEqual(tags, [], result.stdout)
        # Also non-zero when lintian itself could not check the package.
        self.assertEqual(result.returncode, 0, result.stderr)


def main():
    global BUILD, SOURCE, VERSION, CMAKE, CPACK
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    BUILD, SOURCE, VERSION, CMAKE, CPACK = sys.argv[1:6]
    for tool in ("desktop-file-validate", "appstreamcli", "xmllint", "update-mime-database",
                 "xdg-mime", "man", "dpkg-deb", "lintian"):
        if shutil.which(tool) is None:
            sys.exit(f"packaging_test: {tool} is missing (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], *sys.argv[6:]], verbosity=2)


if __name__ == "__main__":
    main()
