"""Shared fixtures. The suite runs against the package in ../src (unless
DIB_TEST_INSTALLED is set, to test an installed copy) and the library that
DIBLOAD_LIBRARY names; CTest sets both, and DIBTOOL, DIB_MODULE and
DIB_BMPSUITE_DIR, for the build it runs in."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
if not os.environ.get("DIB_TEST_INSTALLED"):
    sys.path.insert(0, str(HERE.parent / "src"))
sys.path.insert(0, str(HERE))


def in_ci() -> bool:
    return os.environ.get("CI") == "true"


def need(what: str, why: str) -> None:
    """Skip for want of something, or fail under CI=true, where nothing may
    be missing."""
    if in_ci():
        pytest.fail(f"{what} is missing under CI=true: {why}")
    pytest.skip(f"{what} is missing: {why}")


@pytest.fixture(scope="session")
def corpus() -> Path:
    folder = Path(os.environ.get("DIB_BMPSUITE_DIR") or SOURCE.parent / "shared" / "bmpsuite")
    if not folder.is_dir():
        need("the shared BMP suite", f"no folder {folder}")
    return folder


def program_environment() -> dict[str, str]:
    """The environment for a program built with the sanitizers linked in:
    without the runtime preloaded into this Python (the asan build's)."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


@pytest.fixture(scope="session")
def dibtool() -> Path:
    tool = os.environ.get("DIBTOOL")
    if not tool or not os.access(tool, os.X_OK):
        need("dibtool", "DIBTOOL names no program (CTest sets it)")
    return Path(tool)
