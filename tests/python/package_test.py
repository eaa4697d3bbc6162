#!/usr/bin/env python3
"""The Python package as its users get it, from a copy of the checkout so that the build's
folders never land in the source tree.

install: into a venv that sees Debian's packages (pytest, NumPy, pygame), with
  `pip install --no-build-isolation --no-index`, then the package's pytest suite against it.
wheel: `python -m build --no-isolation` (an sdist, then the wheel from that sdist alone), the
  wheel installed into a clean venv with no system packages, imported, and its render checked
  against chirpel-cli's file.
readme: docs/embedding.md's offline install, its shell lines run as written from the checkout's folder
  (with HOME a folder of the test's own and Debian's python3 first on PATH), and the package
  checked in that plain venv as in the wheel's.

usage: package_test.py install|wheel|readme PROJECT_ROOT CHIRPEL_CLI SANITIZED
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

SKIP = 77
# What the package's build reads from the checkout, and the package itself.
TREE = ("CMakeLists.txt", "cmake", "src", "include", "python")


def run(*command, **kwargs):
    print("+", " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True, **kwargs)


def copy_tree(root: Path, into: Path) -> Path:
    into.mkdir(parents=True)
    for item in TREE:
        source = root / item
        if source.is_dir():
            shutil.copytree(source, into / item,
                            ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        else:
            shutil.copyfile(source, into / item)
    return into / "python"


def environment(cli: str) -> dict:
    env = dict(os.environ, CHIRPEL_CLI=cli, PYTHONDONTWRITEBYTECODE="1", PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1",
               CMAKE_BUILD_PARALLEL_LEVEL="4")
    # No per-user packages or interpreter settings from the machine.
    for name in ("PYTHONPATH", "PYTHONHOME", "PYTHONUSERBASE", "PIP_INDEX_URL"):
        env.pop(name, None)
    env["PYTHONNOUSERSITE"] = "1"
    return env


def install(root: Path, cli: str, work: Path) -> None:
    package = copy_tree(root, work / "checkout")
    env = environment(cli)
    venv = work / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, env=env)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", package, env=env)
    # The suite runs from outside the copy, so `import chirpel` is the installed package.
    run(python, "-m", "pytest", "-p", "no:cacheprovider", "-v", package / "tests", env=env,
        cwd=work)


CLEAN_CHECK = r"""
import array, subprocess, sys, tempfile, os
import chirpel
sound = chirpel.preset("explosion", 4)
samples = sound.render(rate=22050)
assert isinstance(samples, array.array) and samples.typecode == "h", type(samples)
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "cli.wav")
    subprocess.run([os.environ["CHIRPEL_CLI"], "render", "--code", sound.code, "--rate", "22050",
                    "-o", path], check=True)
    with open(path, "rb") as wav:
        data = wav.read()
assert sound.export_bytes(rate=22050) == data, "export differs from chirpel-cli's file"
assert data[44:] == samples.tobytes(), "render differs from chirpel-cli's samples"
print("clean venv:", chirpel.__version__, len(samples), "samples")
"""


def wheel(root: Path, cli: str, work: Path) -> None:
    package = copy_tree(root, work / "checkout")
    env = environment(cli)
    dist = work / "dist"
    run(sys.executable, "-m", "build", "--no-isolation", "--outdir", dist, package, env=env)
    wheels = list(dist.glob("*.whl"))
    sdists = list(dist.glob("*.tar.gz"))
    assert len(wheels) == 1 and len(sdists) == 1, list(dist.iterdir())
    built = wheels[0]
    # One platform, any CPython 3: the library is loaded through ctypes, not compiled against
    # the interpreter.
    assert built.name.endswith(".whl") and "-py3-none-linux_" in built.name, built.name
    with zipfile.ZipFile(built) as archive:
        names = set(archive.namelist())
    for needed in ("chirpel/__init__.py", "chirpel/_native.py", "chirpel/py.typed",
                   "chirpel/libchirpel.so.1"):
        assert needed in names, f"{needed} missing from {built.name}: {sorted(names)}"
    # The library names no folder of the build as a place to look for others.
    with zipfile.ZipFile(built) as archive:
        (work / "libchirpel.so.1").write_bytes(archive.read("chirpel/libchirpel.so.1"))
    dynamic = subprocess.run(["readelf", "-d", work / "libchirpel.so.1"], check=True,
                             capture_output=True, text=True).stdout
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic, dynamic
    venv = work / "clean"
    # No system site packages: neither NumPy nor anything else the package might lean on.
    run(sys.executable, "-m", "venv", venv, env=env)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-index", built, env=env)
    run(python, "-c", CLEAN_CHECK, env=env, cwd=work)


def readme(root: Path, cli: str, work: Path) -> None:
    text = (root / "docs" / "embedding.md").read_text(encoding="utf-8")
    blocks = [b for b in re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M)
              if "--no-index ./python" in b]
    assert len(blocks) == 1, f"docs/embedding.md has {len(blocks)} offline install blocks"
    package = copy_tree(root, work / "checkout")
    home = work / "home"
    home.mkdir()
    env = environment(cli)
    # A fresh Debian machine's python3, whatever else this one has on PATH.
    env.update(HOME=str(home), PATH=os.pathsep.join(["/usr/bin", "/bin", env["PATH"]]))
    run("bash", "-euo", "pipefail", "-c", blocks[0], env=env, cwd=package.parent)
    venv = re.search(r"^python3 -m venv (\S+)$", blocks[0], re.M)
    assert venv, blocks[0]
    python = Path(venv.group(1).replace("~", str(home), 1)) / "bin" / "python"
    run(python, "-c", CLEAN_CHECK, env=env, cwd=work)


def main() -> int:
    mode, root, cli, sanitized = sys.argv[1], Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    if sanitized == "1":
        print("skipped: the package builds its own library without the sanitizers")
        return SKIP
    with tempfile.TemporaryDirectory(prefix=f"chirpel-python-{mode}-") as folder:
        {"install": install, "wheel": wheel, "readme": readme}[mode](root, cli, Path(folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
