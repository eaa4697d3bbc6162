"""The package's build backend: setuptools for the sdist and the build itself, and the wheel
zipped here.

setuptools before 70.1 makes wheels only through the separate wheel package, which a plain venv
does not have, so `pip install --no-build-isolation --no-index ./python` would fail there with
"invalid command 'bdist_wheel'". A wheel is a zip of the built files and a few lines of metadata,
so this writes it from what `setup.py egg_info` and `setup.py build` leave, with nothing but
setuptools installed.
"""

import base64
import hashlib
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

from setuptools import build_meta as _setuptools

# The sdist is setuptools' own (setup.py adds the C++ sources to it).
get_requires_for_build_sdist = _setuptools.get_requires_for_build_sdist
build_sdist = _setuptools.build_sdist

HERE = Path.cwd()


def get_requires_for_build_wheel(config_settings=None):
    return []


def _setup(*arguments: str) -> None:
    # stdout to stderr: a frontend reads nothing from it, and the build's log stays in order.
    subprocess.check_call([sys.executable, "setup.py", *arguments], cwd=HERE,
                          stdout=sys.stderr)


def _tag() -> str:
    # Any CPython 3 of this platform: ctypes loads the library, nothing is compiled against the
    # interpreter.
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"py3-none-{platform}"


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _requirements(info: Path) -> list:
    """Requires-Dist lines from egg_info's requires.txt, where "[extra]" or "[extra:marker]"
    heads the requirements of an extra."""
    path = info / "requires.txt"
    lines, marker = [], ""
    for line in (path.read_text().splitlines() if path.is_file() else []):
        line = line.strip()
        if not line:
            continue
        if line.startswith("["):
            extra, _, condition = line[1:-1].partition(":")
            parts = [f'extra == "{extra}"'] if extra else []
            if condition:
                parts.append(f"({condition})")
            marker = " and ".join(parts)
            continue
        lines.append(f"Requires-Dist: {line}; {marker}" if marker else f"Requires-Dist: {line}")
    return lines


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="chirpel-wheel-") as work:
        work_path = Path(work)
        _setup("egg_info", "--egg-base", str(work_path))
        _setup("build", "--build-base", str(work_path / "build"), "--build-lib",
               str(work_path / "lib"))
        info = next(work_path.glob("*.egg-info"))
        head, _, body = (info / "PKG-INFO").read_text().partition("\n\n")
        fields = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
        head = "\n".join([head, *_requirements(info)])
        metadata = f"{head}\n\n{body}".encode()
        name, version = fields["Name"], fields["Version"]
        dist_info = f"{name}-{version}.dist-info"
        wheel_name = f"{name}-{version}-{_tag()}.whl"
        files = {}
        lib = work_path / "lib"
        for path in sorted(lib.rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts:
                files[path.relative_to(lib).as_posix()] = path.read_bytes()
        files[f"{dist_info}/METADATA"] = metadata
        files[f"{dist_info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: chirpel_backend\n"
                                       f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
        files[f"{dist_info}/top_level.txt"] = (info / "top_level.txt").read_bytes()
        record = [_record_line(n, data) for n, data in files.items()]
        record.append(f"{dist_info}/RECORD,,")
        files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
        target = Path(wheel_directory) / wheel_name
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
            for n, data in files.items():
                entry = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
                # The library and the modules as the build made them: readable, the library
                # executable, as a shared object is installed.
                mode = 0o755 if n.endswith(".so.1") else 0o644
                entry.external_attr = (0o100000 | mode) << 16
                entry.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(entry, data)
    return wheel_name
