#!/usr/bin/env python3
"""The Debian packages of the embedding library, libchirpel1 and libchirpel-dev, as CPack makes
them: their control archives, their contents against the install tree, lintian, and the embedding guide's C
and C++ examples built against nothing but the two packages unpacked into a folder (dpkg -x) and
checked against chirpel-cli.

Usage: library_packages_test.py BUILD_DIR SOURCE_DIR VERSION CMAKE CPACK CLI [unittest arguments]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = SOURCE = VERSION = CMAKE = CPACK = CLI = None
RUNTIME, DEV = "libchirpel1", "libchirpel-dev"
# The release of each symbol version, which the symbols file gives every function of that node.
SYMBOLS_TEMPLATE = "data/debian/libchirpel1.symbols"
# Compiler, C library and C++ runtime: on every machine that builds Debian packages, so no -dev
# package names them.
BUILD_ESSENTIAL = {"stdc++", "m", "c", "pthread", "dl"}

PACKAGES = {}
TEMP = None


def run(*args, env=None, cwd=None, timeout=240):
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, timeout=timeout)


def check(*args, **kwargs):
    result = run(*args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {result.returncode}:\n"
                             + result.stdout + result.stderr)
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def multiarch():
    return check("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()


def control(deb):
    fields, name = {}, None
    for line in check("dpkg-deb", "--field", deb).splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def depends(fields):
    found = {}
    for entry in fields.get("Depends", "").split(","):
        name, _, version = entry.strip().partition(" ")
        found[name] = version
    return found


def contents(deb):
    """Path -> (mode string, link target or None), without the leading ./"""
    found = {}
    for line in check("dpkg-deb", "--contents", deb).splitlines():
        mode, owner, _, _, _, path = line.split(None, 5)
        if owner != "root/root":
            raise AssertionError(line)
        target = None
        if " -> " in path:
            path, target = path.split(" -> ")
        path = path[2:] if path.startswith("./") else path
        found[path.rstrip("/")] = (mode, target)
    return found


def library_file():
    """The shared library's file: the soname's number, then the release's minor and patch."""
    return "libchirpel.so.1." + ".".join(VERSION.split(".")[1:])


def symbol_releases():
    with open(os.path.join(SOURCE, SYMBOLS_TEMPLATE)) as f:
        return dict(re.findall(r"^ \(symver\)(\S+) (\S+)$", f.read(), re.MULTILINE))


def setUpModule():
    global TEMP
    TEMP = tempfile.TemporaryDirectory()
    out = os.path.join(TEMP.name, "debs")
    result = run(CPACK, "-G", "DEB", "-B", out, "--config",
                 os.path.join(BUILD, "CPackConfig.cmake"), timeout=600)
    if result.returncode != 0:
        raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
    for package in (RUNTIME, DEV):
        debs = [n for n in os.listdir(out) if n.startswith(package + "_") and n.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {os.listdir(out)}")
        PACKAGES[package] = os.path.join(out, debs[0])


def tearDownModule():
    TEMP.cleanup()


class Control(unittest.TestCase):
    def test_fields_of_both_packages(self):
        arch = check("dpkg", "--print-architecture").strip()
        for package, section in ((RUNTIME, "libs"), (DEV, "libdevel")):
            with self.subTest(package):
                fields = control(PACKAGES[package])
                self.assertEqual(os.path.basename(PACKAGES[package]),
                                 f"{package}_{VERSION}_{arch}.deb")
                self.assertEqual(
                    (fields["Package"], fields["Version"], fields["Architecture"],
                     fields["Section"], fields["Priority"], fields["Multi-Arch"]),
                    (package, VERSION, arch, section, "optional", "same"))
                summary, *long = fields["Description"].split("\n")
                self.assertTrue(0 < len(summary) <= 80, summary)
                self.assertGreaterEqual(len(long), 3)
                # The desktop program's recommendation is its own.
                self.assertNotIn("Recommends", fields)

    def test_runtime_depends_come_from_the_library_and_name_no_toolkit(self):
        found = depends(control(PACKAGES[RUNTIME]))
        # The export libraries, loaded when an export needs them, are named by hand.
        for library in ("libc6", "libstdc++6", "libsoxr0", "libsndfile1", "libogg0",
                        "libebur128-1"):
            self.assertTrue(found.get(library, "").startswith("(>= "), f"{library} in {found}")
        self.assertFalse([p for p in found if re.match(r"libqt|libsdl", p)], found)

    def test_control_archive_has_shlibs_and_the_ldconfig_trigger_and_no_scripts(self):
        with tempfile.TemporaryDirectory() as folder:
            check("dpkg-deb", "--control", PACKAGES[RUNTIME], folder)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["control", "md5sums", "shlibs", "symbols", "triggers"])
            with open(os.path.join(folder, "shlibs")) as f:
                shlibs = f.read().split()
            with open(os.path.join(folder, "triggers")) as f:
                self.assertEqual(f.read().split(), ["activate-noawait", "ldconfig"])
        # For tools that read no symbols file: the version a dependent package was built with.
        self.assertEqual(shlibs, ["libchirpel", "1", RUNTIME, "(>=", f"{VERSION})"])

    def test_symbols_file_lists_every_function_of_the_header_under_its_release(self):
        with tempfile.TemporaryDirectory() as folder:
            check("dpkg-deb", "--control", PACKAGES[RUNTIME], folder)
            with open(os.path.join(folder, "symbols")) as f:
                lines = f.read().splitlines()
        self.assertEqual(lines[:2], [f"libchirpel.so.1 {RUNTIME} #MINVER#",
                                     f"* Build-Depends-Package: {DEV}"])
        releases = symbol_releases()
        listed = {}
        for line in lines[2:]:
            symbol, release = line.split()
            name, node = symbol.split("@")
            self.assertEqual(release, releases[node], line)
            listed[name] = node
        with open(os.path.join(SOURCE, "include/chirpel/chirpel.h")) as f:
            functions = set(re.findall(r"CHIRPEL_API\s[^;]*?\b(chirpel_\w+)\s*\(", f.read()))
        self.assertEqual(set(listed) - set(releases), functions)

    def test_a_program_depends_on_the_release_of_the_newest_function_it_calls(self):
        releases = symbol_releases()
        with tempfile.TemporaryDirectory() as folder:
            root, unpacked = os.path.join(folder, "root"), os.path.join(folder, "package")
            for deb in PACKAGES.values():
                check("dpkg-deb", "--extract", deb, root)
            check("dpkg-deb", "--raw-extract", PACKAGES[RUNTIME], unpacked)
            os.makedirs(os.path.join(folder, "debian"))
            with open(os.path.join(folder, "debian/control"), "w") as f:
                f.write("Source: consumer\n\nPackage: consumer\nArchitecture: any\n")
            calls = {"CHIRPEL_1": "chirpel_decode(\"x\", 1, &sound)",
                     "CHIRPEL_1.1": "chirpel_render_samples(&sound, 1, 44100, CHIRPEL_INT16, 0, "
                                    "0, &size)",
                     "CHIRPEL_1.2": "chirpel_check_export_options(0, 0, 0, 0, &size)",
                     "CHIRPEL_1.3": "chirpel_lock_mask(0, 0)"}
            self.assertEqual(set(calls), set(releases))
            for node, call in calls.items():
                with self.subTest(node):
                    program = os.path.join(folder, "consumer")
                    with open(program + ".c", "w") as f:
                        f.write("#include <chirpel/chirpel.h>\nint main(void) {\n"
                                "  chirpel_sound sound = CHIRPEL_SOUND_INIT;\n  size_t size;\n"
                                f"  (void)size;\n  return {call};\n}}\n")
                    check("cc", "-I", os.path.join(root, "usr/include"), "-o", program,
                          program + ".c", "-L", os.path.join(root, "usr/lib", multiarch()),
                          "-lchirpel")
                    output = check("dpkg-shlibdeps", "-O", f"-S{unpacked}", program, cwd=folder)
                    self.assertIn(f"{RUNTIME} (>= {releases[node]})", output)


class Contents(unittest.TestCase):
    def test_the_two_packages_split_the_library_install_tree(self):
        lib = f"usr/lib/{multiarch()}"
        runtime, dev = contents(PACKAGES[RUNTIME]), contents(PACKAGES[DEV])
        files = lambda listing: {p for p, (mode, _) in listing.items() if not mode.startswith("d")}
        self.assertEqual(files(runtime), {
            f"{lib}/{library_file()}", f"{lib}/libchirpel.so.1",
            f"usr/share/doc/{RUNTIME}/copyright", f"usr/share/doc/{RUNTIME}/changelog.gz"})
        # The soname is the package's number, and the development link is in the -dev package.
        self.assertEqual(runtime[f"{lib}/libchirpel.so.1"][1], library_file())
        self.assertEqual(dev[f"{lib}/libchirpel.so"][1], "libchirpel.so.1")

        # Together, and without overlap, they are what `cmake --install` of the two components
        # lays out under /usr, besides the documents.
        with tempfile.TemporaryDirectory() as stage:
            env = dict(os.environ, DESTDIR=stage)
            for component in ("library", "development"):
                check(CMAKE, "--install", BUILD, "--component", component, "--prefix", "/usr",
                      env=env)
            installed = set()
            for folder, _, names in os.walk(stage):
                installed |= {os.path.relpath(os.path.join(folder, n), stage) for n in names}
        packaged = files(runtime) | files(dev)
        self.assertEqual(files(runtime) & files(dev), set())
        self.assertEqual({p for p in packaged if not p.startswith("usr/share/doc/")}, installed)
        for package, listing in ((RUNTIME, runtime), (DEV, dev)):
            for path, (mode, _) in listing.items():
                expected = ("drwxr-xr-x" if mode.startswith("d") else
                            "lrwxrwxrwx" if mode.startswith("l") else "-rw-r--r--")
                self.assertEqual(mode, expected, f"{package}: {path}")

    def test_objects_are_stripped_and_carry_no_run_path(self):
        with tempfile.TemporaryDirectory() as root:
            for deb in PACKAGES.values():
                check("dpkg-deb", "--extract", deb, root)
            lib = os.path.join(root, "usr/lib", multiarch())
            shared = os.path.join(lib, library_file())
            dynamic = check("readelf", "--dynamic", shared)
            self.assertIn("Library soname: [libchirpel.so.1]", dynamic)
            self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
            self.assertRegex(dynamic, r"\(FLAGS\).*BIND_NOW")
            for path in (shared, os.path.join(lib, "libchirpel.a")):
                sections = check("readelf", "--wide", "--section-headers", path)
                self.assertNotRegex(sections, r"\.debug_|\s\.comment\s", path)


class Lintian(unittest.TestCase):
    def test_lintian_gives_no_tag_at_all(self):
        root = ["--allow-root"] if os.geteuid() == 0 else []
        result = run("lintian", *root, "--display-info", "--pedantic", PACKAGES[RUNTIME],
                     PACKAGES[DEV], timeout=600)
        sys.stderr.write(result.stdout + result.stderr)
        # Errors and warnings, and the info and pedantic tags as well.
        tags = re.findall(r"^[EWIPX]: \S+: (\S+)", result.stdout, re.MULTILINE)
        self.assertEqual(tags, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stderr)


class Consumers(unittest.TestCase):
    """The embedding guide's examples against the packages alone, unpacked into a root of the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.temp.name, "root")
        for deb in PACKAGES.values():
            check("dpkg-deb", "--extract", deb, cls.root)
        cls.libdir = os.path.join(cls.root, "usr/lib", multiarch())
        cls.pkgconfig = os.path.join(cls.libdir, "pkgconfig")
        explosion = check(CLI, "preset", "explosion", "--seed", "3").strip()
        coin = check(CLI, "preset", "coin", "--seed", "7").strip()
        cls.cases = [(explosion, 12345), (coin, 1)]
        cls.expected = {}
        for code, seed in cls.cases:
            path = os.path.join(cls.temp.name, "cli.wav")
            check(CLI, "render", "--code", code, "--seed", str(seed), "-o", path)
            cls.expected[(code, seed)] = read(path)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def assert_renders_as_the_cli(self, program, env=None):
        for code, seed in self.cases:
            out = os.path.join(self.temp.name, "consumer.wav")
            check(program, code, str(seed), out, env=env)
            self.assertEqual(read(out), self.expected[(code, seed)], f"{program} {seed}")

    def needed(self, program):
        return re.findall(r"Shared library: \[([^]]+)\]", check("readelf", "-d", program))

    def loaded_from(self, program, env):
        # What the dynamic loader resolves libchirpel.so.1 to, with the root's folder on its path.
        listing = check("ldd", program, env=env)
        return re.search(r"libchirpel\.so\.1 => (\S+)", listing).group(1)

    def assert_finishes_as_the_cli(self, program, env=None):
        # The finished 48 kHz samples and a 24-bit FLAC file, as chirpel-cli writes them.
        code, seed = self.cases[0]
        names = ("finish.raw", "finish.flac", "cli.wav", "cli.flac")
        raw, flac, wav, cli_flac = (os.path.join(self.temp.name, n) for n in names)
        check(program, code, str(seed), raw, flac, env=env)
        check(CLI, "render", "--code", code, "--seed", str(seed), "--rate", "48000", "-o", wav)
        check(CLI, "render", "--code", code, "--seed", str(seed), "--rate", "48000", "--bits", "24",
              "-o", cli_flac)
        data = read(wav)
        # chirpel-cli's 16-bit WAV at another rate is libsndfile's canonical 44-byte layout.
        self.assertEqual(data[36:40], b"data")
        self.assertTrue(read(raw) == data[44:], f"{program}: the samples")
        self.assertTrue(read(flac) == read(cli_flac), f"{program}: the FLAC file")

    def assert_streams(self, program, env=None):
        # Blocks of 512 float frames as an audio callback takes them; api.install checks them
        # against the raw render sample for sample.
        code, seed = self.cases[0]
        out = os.path.join(self.temp.name, "stream.f32")
        check(program, code, str(seed), out, env=env)
        size = os.path.getsize(out)
        self.assertTrue(size > 0 and size % (512 * 4) == 0, f"{program}: {size} bytes")

    def test_installed_pkg_config_files_name_no_system_folder(self):
        # As the system's own .pc files: prefix /usr, so that pkg-config leaves out its own
        # folders, /usr/include and the multiarch library folder.
        env = dict(os.environ, PKG_CONFIG_PATH=self.pkgconfig)
        for package, libs in (("chirpel", "-lchirpel"),
                              ("chirpel-static",
                               f"/usr/lib/{multiarch()}/libchirpel.a -lsoxr -lsndfile -logg "
                               "-lunistring -lstdc++ -lm")):
            with self.subTest(package):
                self.assertEqual(check("pkg-config", "--variable=prefix", package,
                                       env=env).strip(), "/usr")
                self.assertEqual(check("pkg-config", "--cflags", package, env=env).strip(), "")
                self.assertEqual(check("pkg-config", "--libs", package, env=env).strip(), libs)

    def test_c_examples_through_pkg_config(self):
        # The unpacked folder as the system root, as for any staged tree: nothing under /usr is
        # asked for chirpel.
        env = dict(os.environ, PKG_CONFIG_PATH=self.pkgconfig, PKG_CONFIG_SYSROOT_DIR=self.root,
                   PKG_CONFIG_ALLOW_SYSTEM_CFLAGS="1", PKG_CONFIG_ALLOW_SYSTEM_LIBS="1")
        self.assertEqual(check("pkg-config", "--modversion", "chirpel", env=env).strip(), VERSION)
        cflags = check("pkg-config", "--cflags", "chirpel", env=env)
        self.assertEqual(os.path.realpath(re.search(r"-I(\S+)", cflags).group(1)),
                         os.path.realpath(os.path.join(self.root, "usr/include")))
        run_env = dict(os.environ, LD_LIBRARY_PATH=self.libdir)
        for package, shared in (("chirpel", True), ("chirpel-static", False)):
            with self.subTest(package):
                folder = os.path.join(self.temp.name, f"c-{package}")
                os.makedirs(folder)
                # Every C example of Embedding, and the Makefile that builds them all.
                examples = os.path.join(SOURCE, "tests/api/consumers/c")
                for name in os.listdir(examples):
                    shutil.copy(os.path.join(examples, name), folder)
                check("make", "-C", folder, f"PKG={package}", "CFLAGS=-O2 -Wall -Wextra -Werror",
                      env=env)
                program = os.path.join(folder, "render-sound")
                self.assertEqual("libchirpel.so.1" in self.needed(program), shared)
                if shared:
                    self.assertEqual(os.path.realpath(self.loaded_from(program, run_env)),
                                     os.path.realpath(
                                         os.path.join(self.libdir, library_file())))
                program_env = run_env if shared else None
                self.assert_renders_as_the_cli(program, env=program_env)
                self.assert_finishes_as_the_cli(os.path.join(folder, "finish-sound"), program_env)
                self.assert_streams(os.path.join(folder, "stream-sound"), program_env)

    def test_cpp_example_through_find_package(self):
        build = os.path.join(self.temp.name, "cpp-build")
        check(CMAKE, "-S", os.path.join(SOURCE, "tests/api/consumers/cpp"), "-B", build,
              f"-DCMAKE_PREFIX_PATH={os.path.join(self.root, 'usr')}",
              "-DCMAKE_BUILD_TYPE=Release")
        check(CMAKE, "--build", build)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            self.assertIn(f"Chirpel_DIR:PATH={self.libdir}/cmake/Chirpel", f.read())
        program = os.path.join(build, "render-sound")
        self.assertIn("libchirpel.so.1", self.needed(program))
        self.assert_renders_as_the_cli(program, env=dict(os.environ, LD_LIBRARY_PATH=self.libdir))

    def test_dev_depends_on_the_package_of_every_library_the_static_link_names(self):
        env = dict(os.environ, PKG_CONFIG_PATH=self.pkgconfig)
        wanted = set()
        for module in ("chirpel", "chirpel-static"):
            flags = check("pkg-config", "--static", "--libs", module, env=env).split()
            wanted |= {f[2:] for f in flags if f.startswith("-l")}
            # A module required through pkg-config is served by the package of its .pc file.
            for required in check("pkg-config", "--print-requires", "--print-requires-private",
                                  module, env=env).split():
                if re.match(r"[A-Za-z]", required):
                    wanted.add("pc:" + required)
        found = depends(control(PACKAGES[DEV]))
        self.assertEqual(found.get(RUNTIME), f"(= {VERSION})")
        for name in sorted(wanted - {"chirpel"} - BUILD_ESSENTIAL):
            with self.subTest(name):
                pattern = (f"*/pkgconfig/{name[3:]}.pc" if name.startswith("pc:") else
                           f"*/lib{name}.so")
                owners = check("dpkg-query", "--search", pattern)
                packages = {line.split(":")[0] for line in owners.splitlines()}
                self.assertTrue(packages & set(found), f"{name} is in {packages}; {found}")


def main():
    global BUILD, SOURCE, VERSION, CMAKE, CPACK, CLI
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    BUILD, SOURCE, VERSION, CMAKE, CPACK, CLI = sys.argv[1:7]
    for tool in ("dpkg-deb", "dpkg-architecture", "dpkg-query", "dpkg-shlibdeps", "lintian",
                 "pkg-config", "readelf", "ldd", "make", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"library_packages_test: {tool} is missing (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], *sys.argv[7:]], verbosity=2)


if __name__ == "__main__":
    main()
