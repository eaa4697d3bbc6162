#!/usr/bin/env python3
"""libchirpel from the outside. The examples of docs/embedding.md are the consumer files built here; the shared
library exports the C interface alone, under its soname; its binary interface matches the record in
tests/api/libchirpel.abi; and an install into a folder of the test's own serves a C++ consumer
(find_package), a C consumer (pkg-config, shared and static, and CMake's static target) and Python's
ctypes, each rendering the bytes that chirpel-cli renders.

usage: library_test.py --source DIR --build DIR --version V --library LIB --cli CLI --cmake CMAKE
                       [CLASS ...]
"""

import argparse
import ctypes
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
# What the record in tests/api/libchirpel.abi is compared with: the public headers' types, and the
# interfaces the library exports.
ABI_OPTIONS = ("--exported-interfaces-only", "--drop-private-types")
# The binary interface's version (the soname's number and the symbol version's), and the first
# release that has it: the oldest a find_package request may name.
ABI = "1"
ABI_SINCE = "0.4"
# sizeof(chirpel_sound): the size member and 26 four-byte fields.
CHIRPEL_SOUND_SIZE = 4 + 26 * 4
# The functions each later symbol version added (src/api/libchirpel.map): a program that calls one
# is refused at load time by a library older than its release.
ADDED = {
    f"CHIRPEL_{ABI}.1": {
        "chirpel_render_samples", "chirpel_render_samples_alloc", "chirpel_voice_size",
        "chirpel_voice_alignment", "chirpel_voice_start", "chirpel_voice_start_in",
        "chirpel_voice_next", "chirpel_voice_done", "chirpel_voice_free", "chirpel_render_scale",
        "chirpel_export", "chirpel_export_alloc",
    },
    f"CHIRPEL_{ABI}.2": {"chirpel_check_export_options"},
    f"CHIRPEL_{ABI}.3": {
        "chirpel_random_locked", "chirpel_mutate_locked", "chirpel_lock_mask", "chirpel_write_file",
        "chirpel_set_parse", "chirpel_set_read", "chirpel_container_named",
        "chirpel_container_for_path", "chirpel_container_name",
    },
}
C_CONSUMERS = ("render-sound.c", "stream-sound.c", "finish-sound.c", "Makefile")
CONSUMERS = (*(f"tests/api/consumers/c/{name}" for name in C_CONSUMERS),
             "tests/api/consumers/cpp/render-sound.cpp", "tests/api/consumers/cpp/CMakeLists.txt")


def source(relative):
    return os.path.join(ARGS.source, relative)


def run(*args, env=None, cwd=None, timeout=240):
    return subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, timeout=timeout)


def check(*args, **kwargs):
    result = run(*args, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {result.returncode}:\n"
                             + result.stdout + result.stderr)
    return result.stdout


def public_functions():
    with open(source("include/chirpel/chirpel.h")) as f:
        return set(re.findall(r"CHIRPEL_API\s[^;]*?\b(chirpel_\w+)\s*\(", f.read()))


def install_library(prefix, env=None):
    # The shared library and the files to build against it are two install components, as they
    # are two Debian packages.
    for component in ("library", "development"):
        check(ARGS.cmake, "--install", ARGS.build, "--component", component, "--prefix", prefix,
              env=env)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Readme(unittest.TestCase):
    def test_examples_are_the_consumers_the_tests_build(self):
        with open(source("docs/embedding.md")) as f:
            blocks = re.findall(r"^```[\w+-]*\n(.*?)^```$", f.read(), re.S | re.M)
        for path in CONSUMERS:
            with open(source(path)) as f:
                self.assertIn(f.read(), blocks, f"docs/embedding.md has no block that is {path}")


class Exports(unittest.TestCase):
    def test_only_the_c_interface_is_exported_with_its_version(self):
        lines = check("nm", "-D", "--defined-only", ARGS.library).splitlines()
        symbols = [line.split()[-1] for line in lines]
        nodes = [f"CHIRPEL_{ABI}", *ADDED]
        for node in nodes:
            self.assertIn(node, symbols)  # the version node itself
        functions = [s for s in symbols if s not in nodes]
        versions = {s.split("@")[0]: s.split("@@")[-1] for s in functions if "@@" in s}
        self.assertEqual(len(versions), len(functions), "every function has a default version")
        self.assertEqual(set(versions), public_functions())
        for name, node in versions.items():
            expected = next((n for n, added in ADDED.items() if name in added), nodes[0])
            self.assertEqual(node, expected, name)

    def test_soname_is_the_abi_version(self):
        dynamic = check("readelf", "-d", ARGS.library)
        self.assertIn(f"Library soname: [libchirpel.so.{ABI}]", dynamic)
        for needed in re.findall(r"Shared library: \[([^]]+)\]", dynamic):
            self.assertNotRegex(needed, r"Qt|SDL", "the library depends on no toolkit")


class Abi(unittest.TestCase):
    def test_binary_interface_is_the_recorded_one(self):
        record = source("tests/api/libchirpel.abi")
        result = run("abidiff", *ABI_OPTIONS, "--headers-dir2", source("include/chirpel"),
                     record, ARGS.library)
        # Bit 2 (4): the interface changed; bit 3 (8): incompatibly. A compatible change fails
        # too, so that the record always says what the library offers.
        kind = ("an incompatible change" if result.returncode & 8 else
                "a compatible change" if result.returncode & 4 else "abidiff failed")
        self.assertEqual(result.returncode, 0,
                         f"{kind}; if it is deliberate, run `cmake --build BUILD --target "
                         f"abi-update` and commit the record:\n{result.stdout}{result.stderr}")


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.temp.name, "prefix")
        install_library(cls.prefix)
        found = glob.glob(os.path.join(cls.prefix, "**", f"libchirpel.so.{ABI}"), recursive=True)
        if len(found) != 1:
            raise AssertionError(f"libchirpel.so.{ABI} installed {len(found)} times")
        cls.libdir = os.path.dirname(found[0])
        explosion = cls.cli("preset", "explosion", "--seed", "3").strip()
        random = cls.cli("random", "--seed", "11").strip()
        coin = cls.cli("preset", "coin", "--seed", "7").strip()
        cls.cases = [(explosion, 1), (explosion, 12345), (random, 2), (coin, 1)]
        cls.expected = {case: cls.cli_wav(*case) for case in cls.cases}

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    @classmethod
    def cli(cls, *args):
        return check(ARGS.cli, *args)

    @classmethod
    def cli_wav(cls, code, seed):
        path = os.path.join(cls.temp.name, "cli.wav")
        cls.cli("render", "--code", code, "--seed", str(seed), "-o", path)
        return read(path)

    def folder(self, name):
        path = os.path.join(self.temp.name, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def assert_renders_as_the_cli(self, program, env=None):
        for code, seed in self.cases:
            out = os.path.join(self.temp.name, "consumer.wav")
            check(program, code, str(seed), out, env=env)
            self.assertEqual(read(out), self.expected[(code, seed)], f"{program} {code} {seed}")

    def raw_render(self, code, seed):
        """The raw samples of chirpel_render_into, and the image's scale, from the installed
        library."""
        lib = ctypes.CDLL(os.path.join(self.libdir, f"libchirpel.so.{ABI}"))
        sound = ctypes.create_string_buffer(4096)
        struct.pack_into("I", sound, 0, CHIRPEL_SOUND_SIZE)
        text = code.encode()
        self.assertEqual(lib.chirpel_decode_strict(text, ctypes.c_size_t(len(text)), sound), 0)
        samples = (ctypes.c_float * 768000)()
        count = ctypes.c_size_t()
        self.assertEqual(lib.chirpel_render_into(sound, ctypes.c_uint32(seed), samples,
                                                 ctypes.c_size_t(768000), ctypes.byref(count)), 0)
        scale = ctypes.c_float()
        trimmed = ctypes.c_size_t()
        self.assertEqual(lib.chirpel_render_scale(sound, ctypes.c_uint32(seed),
                                                  ctypes.byref(scale), ctypes.byref(trimmed)), 0)
        return list(samples[:count.value]), scale.value

    def assert_streams_the_raw_render(self, program, env):
        for code, seed in self.cases[:2]:
            out = os.path.join(self.temp.name, "stream.f32")
            check(program, code, str(seed), out, env=env)
            raw, scale = self.raw_render(code, seed)
            # The callback's blocks, each raw sample times the scale in float, then silence.
            padded = -len(raw) % 512
            expected = struct.pack(f"{len(raw)}f", *(r * scale for r in raw)) + bytes(4 * padded)
            self.assertTrue(read(out) == expected, f"{program} {code} {seed}")

    def assert_finishes_as_the_cli(self, program, env):
        for code, seed in self.cases[:2]:
            raw, flac = (os.path.join(self.temp.name, name) for name in ("finish.raw", "f.flac"))
            check(program, code, str(seed), raw, flac, env=env)
            wav, cli_flac = (os.path.join(self.temp.name, name) for name in ("cli.wav", "c.flac"))
            self.cli("render", "--code", code, "--seed", str(seed), "--rate", "48000", "-o", wav)
            self.cli("render", "--code", code, "--seed", str(seed), "--rate", "48000", "--bits",
                     "24", "-o", cli_flac)
            data = read(wav)
            # chirpel-cli's 16-bit WAV at another rate is libsndfile's canonical 44-byte layout.
            self.assertEqual(data[36:40], b"data")
            self.assertTrue(read(raw) == data[44:], f"{program} {code} {seed}")
            self.assertTrue(read(flac) == read(cli_flac), f"{program} {code} {seed}")

    def assert_links_chirpel(self, program, shared):
        needed = re.findall(r"Shared library: \[([^]]+)\]", check("readelf", "-d", program))
        self.assertEqual(f"libchirpel.so.{ABI}" in needed, shared, needed)

    def pkg_config_env(self):
        return dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))

    @staticmethod
    def library_file():
        # Named after the soname's number, then the release's minor and patch: libchirpel.so.1.6.0
        # for 0.6.0, so that the file's major is the soname's as ldconfig and lintian expect.
        return f"libchirpel.so.{ABI}." + ".".join(ARGS.version.split(".")[1:])

    def expected_tree(self, root, libdir):
        lib = os.path.relpath(libdir, root)
        return {
            "include/chirpel/chirpel.h", "include/chirpel/chirpel.hpp",
            "include/chirpel/chirpel_version.h",
            f"{lib}/{self.library_file()}", f"{lib}/libchirpel.so.{ABI}",
            f"{lib}/libchirpel.so", f"{lib}/libchirpel.a",
            f"{lib}/cmake/Chirpel/ChirpelConfig.cmake",
            f"{lib}/cmake/Chirpel/ChirpelConfigVersion.cmake",
            f"{lib}/cmake/Chirpel/ChirpelTargets.cmake",
            f"{lib}/pkgconfig/chirpel.pc", f"{lib}/pkgconfig/chirpel-static.pc",
        }

    @staticmethod
    def files_under(root):
        found = set()
        for folder, _, names in os.walk(root):
            found |= {os.path.relpath(os.path.join(folder, n), root) for n in names}
        # One file per build type, named after it.
        return {f for f in found if not re.fullmatch(r".*/ChirpelTargets-\w+\.cmake", f)}

    def test_tree_holds_the_library_alone_and_honours_destdir(self):
        self.assertEqual(self.files_under(self.prefix), self.expected_tree(self.prefix, self.libdir))
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libchirpel.so")),
                         f"libchirpel.so.{ABI}")
        self.assertEqual(os.readlink(os.path.join(self.libdir, f"libchirpel.so.{ABI}")),
                         self.library_file())

        stage = self.folder("stage")
        env = dict(os.environ, DESTDIR=stage)
        install_library("/opt/chirpel", env=env)
        root = os.path.join(stage, "opt/chirpel")
        libdir = os.path.join(root, os.path.relpath(self.libdir, self.prefix))
        self.assertEqual({os.path.relpath(os.path.join(root, f), stage)
                          for f in self.files_under(root)}, self.files_under(stage))
        self.assertEqual(self.files_under(root), self.expected_tree(root, libdir))

    def test_cpp_consumer_through_find_package(self):
        build = self.folder("cpp-build")
        check(ARGS.cmake, "-S", source("tests/api/consumers/cpp"), "-B", build,
              f"-DCMAKE_PREFIX_PATH={self.prefix}", "-DCMAKE_BUILD_TYPE=Release")
        check(ARGS.cmake, "--build", build)
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            self.assertIn(f"Chirpel_DIR:PATH={self.libdir}/cmake/Chirpel", f.read())
        program = os.path.join(build, "render-sound")
        self.assert_links_chirpel(program, shared=True)
        self.assert_renders_as_the_cli(program)

    def test_c_consumer_through_pkg_config(self):
        env = self.pkg_config_env()
        self.assertEqual(check("pkg-config", "--modversion", "chirpel", env=env).strip(),
                         ARGS.version)
        for package, shared in (("chirpel", True), ("chirpel-static", False)):
            with self.subTest(package):
                folder = self.folder(f"c-{package}")
                for name in C_CONSUMERS:
                    shutil.copy(source(f"tests/api/consumers/c/{name}"), folder)
                check("make", "-C", folder, f"PKG={package}", "CFLAGS=-O2 -Wall -Wextra -Werror",
                      env=env)
                program = os.path.join(folder, "render-sound")
                self.assert_links_chirpel(program, shared)
                run_env = dict(os.environ, LD_LIBRARY_PATH=self.libdir) if shared else None
                self.assert_renders_as_the_cli(program, env=run_env)
                self.assert_streams_the_raw_render(os.path.join(folder, "stream-sound"), run_env)
                self.assert_finishes_as_the_cli(os.path.join(folder, "finish-sound"), run_env)

    def test_c_consumer_through_the_static_cmake_target(self):
        project = self.folder("c-cmake")
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\n"
                    "project(render_sound_static LANGUAGES C)\n"
                    f"find_package(Chirpel {ABI_SINCE} REQUIRED)\n"
                    "add_executable(render-sound "
                    f"{source('tests/api/consumers/c/render-sound.c')})\n"
                    "target_link_libraries(render-sound PRIVATE Chirpel::chirpel_static)\n")
        build = os.path.join(project, "build")
        check(ARGS.cmake, "-S", project, "-B", build, f"-DCMAKE_PREFIX_PATH={self.prefix}")
        check(ARGS.cmake, "--build", build)
        program = os.path.join(build, "render-sound")
        self.assert_links_chirpel(program, shared=False)
        self.assert_renders_as_the_cli(program)

    def test_package_version_takes_requests_of_its_major_from_its_binary_interface_on(self):
        major, minor, _ = (int(n) for n in ARGS.version.split("."))
        since_major, since_minor = (int(n) for n in ABI_SINCE.split("."))
        # A program written for the release before the record's size member would not set it.
        before = (f"{since_major}.{since_minor - 1}" if since_minor > 0 else
                  f"{since_major - 1}.99")
        requests = [("", True), (ABI_SINCE, True), (f"{major}.{minor}", True),
                    (ARGS.version, True), (before, False), (f"{major}.{minor + 1}", False),
                    (f"{major + 1}.0", False)]
        for request, found in requests:
            with self.subTest(request):
                project = self.folder("version")
                with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                    # A language, so that find_package looks in the multiarch folder too.
                    f.write("cmake_minimum_required(VERSION 3.16)\nproject(version C)\n"
                            f"find_package(Chirpel {request} QUIET)\n"
                            'message(STATUS "found: ${Chirpel_FOUND}")\n')
                output = check(ARGS.cmake, "-S", project, "-B", os.path.join(project, "build"),
                               f"-DCMAKE_PREFIX_PATH={self.prefix}")
                self.assertIn("found: 1" if found else "found: 0", output)

    def test_headers_stand_alone_in_c89_c99_and_cxx17(self):
        include = os.path.join(self.prefix, "include")
        strict = ("-pedantic-errors", "-Wall", "-Wextra", "-Werror", "-fsyntax-only")
        # The initializer too: plain C89, and a value for every field, which -Wextra checks.
        c = ("#include <chirpel/chirpel.h>\nint main(void) {\n"
             "  chirpel_sound sound = CHIRPEL_SOUND_INIT;\n"
             "  return sound.size == sizeof sound ? CHIRPEL_OK : 1;\n}\n")
        cxx = "#include <chirpel/chirpel.hpp>\nint main() { return chirpel::api::version().empty(); }\n"
        for compiler, standard, text in (("cc", "-std=c89", c), ("cc", "-std=c99", c),
                                         ("c++", "-std=c++17", c), ("c++", "-std=c++17", cxx)):
            with self.subTest(f"{compiler} {standard} {text.split()[1]}"):
                language = "c" if compiler == "cc" else "c++"
                result = subprocess.run([compiler, standard, *strict, "-I", include, "-x",
                                         language, "-"], input=text, capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_python_ctypes_loads_the_installed_library(self):
        lib = ctypes.CDLL(os.path.join(self.libdir, f"libchirpel.so.{ABI}"))
        lib.chirpel_version.restype = ctypes.c_char_p
        self.assertEqual(lib.chirpel_version().decode(), ARGS.version)

        # The record as a Python program would declare it, the fields named as `show` prints them.
        show = [line.split() for line in self.cli("show", "--code", self.cases[0][0]).splitlines()]
        snake = [re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), n) for n, _ in show]
        fields = [("wave_type", ctypes.c_int32), *((n, ctypes.c_float) for n in snake[1:-2]),
                  ("super_sample", ctypes.c_int32), ("pad_byte", ctypes.c_int32)]
        self.assertEqual([f[0] for f in fields], snake)
        # The size member leads, and the caller sets it.
        Sound = type("Sound", (ctypes.Structure,),
                     {"_fields_": [("size", ctypes.c_uint32), *fields]})
        # The record as it was before the size member: refused, not misread.
        Unsized = type("Unsized", (ctypes.Structure,), {"_fields_": fields})
        sound_p, size_t, seed_t = ctypes.POINTER(Sound), ctypes.c_size_t, ctypes.c_uint32
        lib.chirpel_decode_strict.argtypes = [ctypes.c_char_p, size_t, sound_p]
        lib.chirpel_encode.argtypes = [sound_p, ctypes.c_char_p, size_t, ctypes.POINTER(size_t)]
        lib.chirpel_render_wav.argtypes = [sound_p, seed_t, ctypes.POINTER(ctypes.c_uint8), size_t,
                                           ctypes.POINTER(size_t)]
        lib.chirpel_random.argtypes = [seed_t, sound_p, size_t]
        lib.chirpel_preset.argtypes = [ctypes.c_char_p, seed_t, sound_p, size_t]
        lib.chirpel_mutate.argtypes = [sound_p, seed_t, sound_p, size_t]
        lib.chirpel_preset_name.argtypes = [size_t, ctypes.POINTER(ctypes.c_char_p)]

        def sized(sound):
            sound.size = ctypes.sizeof(Sound)
            return sound

        def decode(code):
            sound = sized(Sound())
            text = code.encode()
            self.assertEqual(lib.chirpel_decode_strict(text, len(text), ctypes.byref(sound)), 0)
            return sound

        def encode(sound):
            text = ctypes.create_string_buffer(133)
            size = size_t()
            self.assertEqual(lib.chirpel_encode(ctypes.byref(sound), text, 133, ctypes.byref(size)),
                             0)
            return text.value.decode()

        def as_float32(text):
            return struct.unpack("f", struct.pack("f", float(text)))[0]

        sound = decode(self.cases[0][0])
        for (_, value), (name, kind) in zip(show, fields):
            expected = as_float32(value) if kind is ctypes.c_float else int(value)
            self.assertEqual(getattr(sound, name), expected, name)

        for code, seed in self.cases:
            buffer = (ctypes.c_uint8 * 768000)()
            size = size_t()
            status = lib.chirpel_render_wav(ctypes.byref(decode(code)), seed, buffer, len(buffer),
                                            ctypes.byref(size))
            self.assertEqual(status, 0)
            self.assertEqual(bytes(buffer[:size.value]), self.expected[(code, seed)])

        text = self.cases[0][0].encode()
        unsized = Unsized()
        self.assertEqual(lib.chirpel_decode_strict(text, len(text), ctypes.cast(
            ctypes.byref(unsized), sound_p)), 8)  # CHIRPEL_ERROR_BAD_SIZE
        self.assertEqual(bytes(unsized), bytes(Unsized()))

        # The designs give what the tool prints, several results from one seed. The first
        # record's size is every record's.
        out = (Sound * 3)()
        sized(out[0])
        self.assertEqual(lib.chirpel_random(5, out, 3), 0)
        self.assertEqual([encode(s) for s in out],
                         self.cli("random", "--seed", "5", "--count", "3").split())
        for index in range(7):
            name = ctypes.c_char_p()
            self.assertEqual(lib.chirpel_preset_name(index, ctypes.byref(name)), 0)
            self.assertEqual(lib.chirpel_preset(name, 9, out, 3), 0)
            self.assertEqual([encode(s) for s in out],
                             self.cli("preset", name.value.decode(), "--seed", "9", "--count",
                                      "3").split())
        input_code = self.cases[0][0]
        self.assertEqual(lib.chirpel_mutate(ctypes.byref(decode(input_code)), 4, out, 3), 0)
        self.assertEqual([encode(s) for s in out],
                         self.cli("mutate", "--code", input_code, "--seed", "4", "--count",
                                  "3").split())
        self.assertEqual(lib.chirpel_preset(b"gong", 1, out, 1), 4)  # CHIRPEL_ERROR_UNKNOWN_PRESET


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("--source", "--build", "--version", "--library", "--cli", "--cmake"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("nm", "readelf", "abidiff", "pkg-config", "make", "cc", "c++"):
        if shutil.which(tool) is None:
            sys.exit(f"library_test: {tool} is missing (scripts/install-deps installs it)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
