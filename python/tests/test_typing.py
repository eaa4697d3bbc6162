"""The package's types as a user's type checker sees them: mypy --strict finds nothing in the
package, a render's array has its dtype, and the package's helpers are not part of it."""

import inspect
import subprocess
import sys
import types
from pathlib import Path

import chirpel

PACKAGE = Path(chirpel.__file__).parent

USER = """
import chirpel

sound = chirpel.preset("coin", 1)
pcm = sound.render()
print(pcm.dtype, pcm.shape)
floats = sound.render(48000, "float32")
print(floats.dtype, sound.render(dtype="float32").max() + 1.0)
for block in chirpel.Voice(sound):
    print(block.dtype)
copy: chirpel.Sound = sound.copy()
"""

# Each line is one attribute that is the package's own business; mypy must refuse each.
PRIVATE = """
import chirpel

chirpel.lib
chirpel.os
chirpel.fcntl
"""


def mypy(folder: Path, *targets: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(folder / "cache"), *targets],
                          capture_output=True, text=True, cwd=folder, timeout=300)


def test_the_package_is_clean_under_strict_mypy(tmp_path):
    result = mypy(tmp_path, str(PACKAGE))
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found")


def test_user_code_sees_arrays_and_no_helpers(tmp_path):
    (tmp_path / "user.py").write_text(USER)
    result = mypy(tmp_path, "user.py")
    assert result.returncode == 0, result.stdout + result.stderr

    (tmp_path / "private.py").write_text(PRIVATE)
    result = mypy(tmp_path, "private.py")
    refused = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(refused) == len(PRIVATE.strip().splitlines()) - 2, result.stdout
    # Nor are they there at run time.
    public = [name for name in dir(chirpel) if not name.startswith("_")]
    assert "lib" not in public
    assert [n for n in public if isinstance(getattr(chirpel, n), types.ModuleType)] == []


def test_every_field_and_method_says_what_it_is():
    assert tuple(chirpel.Sound.__slots__) == chirpel.FIELDS
    for name in chirpel.FIELDS:
        assert inspect.getdoc(getattr(chirpel.Sound, name)), name
    methods = [getattr(chirpel.Sound, n) for n in dir(chirpel.Sound)
               if not n.startswith("_") and callable(getattr(chirpel.Sound, n))]
    assert [m.__name__ for m in methods if not m.__doc__] == []
