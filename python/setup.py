"""Builds libchirpel with CMake and ships it inside the package.

The C++ sources are the project's own: in a checkout they are the folder above this one, and an
sdist carries a copy of them under native/, so that a wheel built from the sdist (as
`python -m build` does) needs nothing but the compiler, CMake and the libraries the project links.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:  # setuptools 70.1 and later carry it; before, the wheel package does
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:  # neither: only sdists and in-place installs are built
        bdist_wheel = None

HERE = Path(__file__).resolve().parent
# The library as the module loads it: by this name, next to the module.
LIBRARY_NAME = "libchirpel.so.1"
# What CMake needs to configure the library alone (CHIRPEL_LIBRARY_ONLY).
NATIVE_ITEMS = ("CMakeLists.txt", "cmake", "src", "include")


def native_root() -> Path:
    """The project root whose CMakeLists.txt builds libchirpel."""
    for root in (HERE / "native", HERE.parent):
        if (root / "CMakeLists.txt").is_file() and (root / "src" / "api").is_dir():
            return root
    sys.exit("chirpel: the C++ sources are neither in native/ nor in the folder above")


def project_version() -> str:
    text = (native_root() / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(chirpel\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("chirpel: no project version in CMakeLists.txt")
    return found.group(1)


class BuildWithLibrary(build_py):
    """The Python modules, and libchirpel built by CMake beside them."""

    def run(self) -> None:
        super().run()
        if self.dry_run:
            return
        build_temp = Path(self.get_finalized_command("build").build_temp).resolve() / "libchirpel"
        subprocess.check_call([
            "cmake", "-S", str(native_root()), "-B", str(build_temp),
            "-DCMAKE_BUILD_TYPE=Release", "-DCHIRPEL_LIBRARY_ONLY=ON",
            # The library goes elsewhere, so it must not name the build's temporary folder as a
            # place to look for libraries.
            "-DCMAKE_SKIP_RPATH=ON",
        ])
        command = ["cmake", "--build", str(build_temp), "--target", "chirpel_shared"]
        # A default that leaves a shared machine usable; CMAKE_BUILD_PARALLEL_LEVEL overrides it.
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(min(4, os.cpu_count() or 1))]
        subprocess.check_call(command)
        built = build_temp / "src" / "api" / LIBRARY_NAME
        target = Path(self.build_lib) / "chirpel" / LIBRARY_NAME
        target.parent.mkdir(parents=True, exist_ok=True)
        # The file itself, not the link CMake makes: a wheel holds no links.
        shutil.copyfile(built.resolve(), target)

    def get_outputs(self, include_bytecode: bool = True) -> list:
        return super().get_outputs(include_bytecode) + [
            str(Path(self.build_lib) / "chirpel" / LIBRARY_NAME)]


class SdistWithSources(sdist):
    """An sdist that carries the C++ sources under native/."""

    def make_release_tree(self, base_dir: str, files: list) -> None:
        super().make_release_tree(base_dir, files)
        root = native_root()
        for item in NATIVE_ITEMS:
            source = root / item
            target = Path(base_dir) / "native" / item
            if source.is_dir():
                shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(source, target)


class BinaryDistribution(Distribution):
    """The package holds a compiled library, so its wheel is for one platform."""

    def has_ext_modules(self) -> bool:
        return True


commands = {"build_py": BuildWithLibrary, "sdist": SdistWithSources}
if bdist_wheel is not None:

    class PlatformWheel(bdist_wheel):
        """Tagged py3-none-PLATFORM: ctypes loads the library from any CPython 3, so the wheel
        depends on the platform alone, not on the interpreter's ABI."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self) -> tuple:
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel

setup(version=project_version(), cmdclass=commands, distclass=BinaryDistribution)
