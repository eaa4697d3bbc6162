"""What the package's tests share: chirpel-cli, whose files every result is checked against."""

import os
import subprocess
from pathlib import Path
from typing import List

import pytest


@pytest.fixture(scope="session")
def cli() -> str:
    path = os.environ.get("CHIRPEL_CLI")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("set CHIRPEL_CLI to the chirpel-cli the results are checked against")
    return path


@pytest.fixture
def run_cli(cli, tmp_path):
    """Runs chirpel-cli with the arguments; returns its standard output."""

    def run(*arguments: str) -> str:
        return subprocess.run([cli, *arguments], check=True, capture_output=True, text=True,
                              cwd=tmp_path).stdout

    return run


@pytest.fixture
def cli_file(cli, tmp_path):
    """The bytes of the file `chirpel-cli render --code CODE ARGUMENTS -o NAME` writes."""

    def render(code: str, name: str, *arguments: str) -> bytes:
        path = tmp_path / name
        subprocess.run([cli, "render", "--code", code, *arguments, "-o", str(path)], check=True)
        return path.read_bytes()

    return render


def wav_data(image: bytes) -> bytes:
    """The data chunk of a WAV image."""
    position = 12
    while position + 8 <= len(image):
        chunk, size = image[position:position + 4], int.from_bytes(image[position + 4:position + 8],
                                                                    "little")
        if chunk == b"data":
            return image[position + 8:position + 8 + size]
        position += 8 + size + (size & 1)
    raise AssertionError("no data chunk")
