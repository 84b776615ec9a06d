"""What the Python package's tests share: the files that tests/python.sh
made (PRODTAG_TEST_FILES), and the stamper to hold the package to
(PRODTAG_TEST_STAMPER)."""
import os
import shutil
import subprocess
from typing import NamedTuple, Union

import pytest

FILES = os.environ["PRODTAG_TEST_FILES"]
STAMPER = os.environ["PRODTAG_TEST_STAMPER"]


class Run(NamedTuple):
    status: int
    output: bytes
    message: str  # what follows "Error: "


def program(*args: Union[str, bytes]) -> Run:
    run = subprocess.run([STAMPER, *args], capture_output=True)
    return Run(run.returncode, run.stdout, run.stderr.decode(errors="replace").removeprefix("Error: ").rstrip("\n"))


def stamped(path: str, tag: Union[str, bytes]) -> bytes:
    """prodtag-stamp -o - PATH TAG."""
    run = program("-o", "-", path, tag)
    assert run.status == 0, run.message
    return run.output


@pytest.fixture
def folder(tmp_path):
    """A folder of the tests' own, with copies of the files."""
    for name in os.listdir(FILES):
        shutil.copy(os.path.join(FILES, name), tmp_path / name)
    return tmp_path


def path_of(name: str) -> str:
    return os.path.join(FILES, name)


def descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))
