"""Errors: the library's code, its class and its words; a missing library
or module as a dib.Error, never a ctypes traceback."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

import dib
from dibfiles import make, pattern

SRC = str(Path(__file__).resolve().parents[1] / "src")


def header(width=4, height=4, bits=8, compression=0, size=40, colours=0) -> bytes:
    return struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 0, 0, colours, 0)


GOOD = make(pattern(4, 4, 8))

# (what, input, class, code)
CASES = [
    ("empty", b"", dib.NotDibError, dib.Error.NOT_DIB),
    ("a PNG file", b"\x89PNG\r\n\x1a\n" + b"\0" * 100, dib.NotDibError, dib.Error.NOT_DIB),
    ("text", b"hello, world\n" * 10, dib.NotDibError, dib.Error.NOT_DIB),
    ("JPEG inside", header(bits=24, compression=4) + b"\xff\xd8\xff" + b"\0" * 64,
     dib.RefusedError, dib.Error.REFUSED),
    # A PNG inside whose start checks (signature, IHDR of the header's size,
    # chunks through IEND; CRCs are not read) is refused as a shape the
    # library leaves to a PNG reader; one that is no PNG is damaged.
    ("PNG inside", header(bits=0, compression=5)
     + b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
     + struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0) + b"\0" * 4
     + struct.pack(">I", 0) + b"IEND" + b"\0" * 4,
     dib.RefusedError, dib.Error.REFUSED),
    ("PNG inside, no PNG", header(bits=24, compression=5) + b"\x89PNG" + b"\0" * 64,
     dib.DamagedError, dib.Error.DAMAGED),
]


@pytest.mark.parametrize("what, data, kind, code", CASES, ids=[c[0] for c in CASES])
def test_code_class_and_words(what: str, data: bytes, kind: type, code: int) -> None:
    with pytest.raises(dib.Error) as caught:
        dib.load(data)
    error = caught.value
    assert type(error) is kind, f"{what}: have {type(error).__name__}, want {kind.__name__}"
    assert error.code == code
    assert error.message and str(error) == error.message
    assert "\n" not in error.message
    assert error.name and error.name != f"code {code}"


def test_unreadable_is_an_os_error(tmp_path: Path) -> None:
    missing = tmp_path / "nothing-here.dib"
    with pytest.raises(dib.UnreadableError) as caught:
        dib.load(missing)
    assert isinstance(caught.value, OSError)
    assert caught.value.code == dib.Error.UNREADABLE
    with pytest.raises(dib.UnreadableError):
        dib.info(missing)
    folder = tmp_path / "a-folder.dib"
    folder.mkdir()
    with pytest.raises(dib.Error) as caught:
        dib.load(folder)
    assert caught.value.code in (dib.Error.UNREADABLE, dib.Error.NOT_DIB)


def test_too_large_by_the_callers_limit() -> None:
    data = make(pattern(8, 8, 8))
    assert dib.load(data, max_pixels=64).size == (8, 8)
    with pytest.raises(dib.TooLargeError) as caught:
        dib.load(data, max_pixels=63)
    assert caught.value.code == dib.Error.TOO_LARGE


def test_every_prefix_is_an_error_or_a_picture() -> None:
    # A file cut short anywhere: a picture of the right size (the rest read
    # as 0) or a dib.Error, never another exception or a crash.
    data = make(pattern(5, 3, 24), bmp=True)
    for end in range(len(data)):
        try:
            picture = dib.load(data[:end])
        except dib.Error as error:
            assert error.code in dib._CLASSES, f"prefix of {end}: code {error.code}"
        else:
            assert picture.size == (5, 3), f"prefix of {end}"


def run_python(code: str, **env: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ)
    environment.update(env)
    environment["PYTHONPATH"] = SRC
    return subprocess.run(
        [sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60
    )


REPORT = """
import dib, sys
try:
    dib.load(sys.argv[1] if len(sys.argv) > 1 else {data!r})
except dib.Error as error:
    print(type(error).__name__, error.code)
    print(error.message)
else:
    print("loaded")
"""


def test_missing_library(tmp_path: Path) -> None:
    missing = str(tmp_path / "libdibload.so.0")
    done = run_python(REPORT.format(data=GOOD), DIBLOAD_LIBRARY=missing)
    assert done.returncode == 0, done.stderr
    kind, words = done.stdout.splitlines()
    assert kind == f"ModuleError {dib.Error.MODULE}"
    assert "DIBLOAD_LIBRARY" in words and missing in words
    assert "Traceback" not in done.stderr


def test_a_library_that_is_not_libdibload() -> None:
    # The C library loads but has none of the calls.
    done = run_python(REPORT.format(data=GOOD), DIBLOAD_LIBRARY="libc.so.6")
    assert done.returncode == 0, done.stderr
    kind, words = done.stdout.splitlines()
    assert kind == f"ModuleError {dib.Error.MODULE}"
    assert "dib_load" in words


def test_missing_module(tmp_path: Path) -> None:
    missing = str(tmp_path / "libdib.so.0")
    done = run_python(REPORT.format(data=GOOD), DIB_MODULE=missing)
    assert done.returncode == 0, done.stderr
    kind, words = done.stdout.splitlines()
    assert kind == f"ModuleError {dib.Error.MODULE}"
    assert words
    with pytest.raises(dib.ModuleError) as caught:
        dib.load(GOOD, module=missing)
    assert caught.value.code == dib.Error.MODULE
