"""dib.load and dib.info over files made in code, each against its model."""

from __future__ import annotations

import io
import os
from pathlib import Path

import pytest

import dib
from dibfiles import Model, make, pattern

# Widths chosen so that rows need padding to 4 bytes in the file.
CASES = {
    "1-bit": (pattern(13, 5, 1), {}),
    "4-bit": (pattern(7, 3, 4), {}),
    "8-bit, 100 colours": (pattern(5, 4, 8, colours=100), {}),
    "8-bit, top-down": (pattern(6, 3, 8), {"top_down": True}),
    "24-bit": (pattern(5, 3, 24), {}),
    "24-bit, 1 pixel": (pattern(1, 1, 24), {}),
    "32-bit": (pattern(3, 2, 32), {}),
    "24-bit BMP file": (pattern(5, 3, 24), {"bmp": True}),
    "4-bit BMP file": (pattern(9, 2, 4), {"bmp": True}),
}


def check(picture: dib.Picture, model: Model) -> None:
    assert (picture.width, picture.height) == (model.width, model.height)
    assert picture.size == (model.width, model.height)
    assert picture.mode == model.mode
    assert picture.bits_stored == model.bits
    assert picture.tobytes() == model.expected_bytes()
    if model.mode == "P":
        assert picture.palette == tuple(model.palette)
        assert picture.palette_bytes() == b"".join(bytes(c) for c in model.palette)
    else:
        assert picture.palette is None
        assert picture.palette_bytes() == b""
    assert picture.stride >= picture.width * picture.bands


@pytest.mark.parametrize("name", CASES)
def test_every_depth_from_a_path(tmp_path: Path, name: str) -> None:
    model, shape = CASES[name]
    path = tmp_path / "picture.dib"
    path.write_bytes(make(model, **shape))
    check(dib.load(path), model)
    check(dib.load(str(path)), model)


def sources(data: bytes, tmp_path: Path):
    """The same file as each kind of source dib.load takes."""
    path = tmp_path / "source.dib"
    path.write_bytes(data)
    padded = b"x" * 7 + data + b"y" * 5
    yield "bytes", lambda: data
    yield "bytearray", lambda: bytearray(data)
    yield "memoryview of bytes", lambda: memoryview(data)
    yield "read-only memoryview slice", lambda: memoryview(padded)[7:-5]
    yield "writable memoryview slice", lambda: memoryview(bytearray(padded))[7:-5]
    interleaved = bytes(b for pair in zip(data, b"z" * len(data)) for b in pair)
    yield "memoryview with a step", lambda: memoryview(interleaved)[::2]
    yield "memoryview of 16-bit items", lambda: memoryview(data + b"\0" * (len(data) % 2)).cast("H")
    yield "BytesIO", lambda: io.BytesIO(data)
    yield "binary file", lambda: open(path, "rb")
    yield "unbuffered file", lambda: open(path, "rb", buffering=0)


@pytest.mark.parametrize("name", ["8-bit, 100 colours", "24-bit", "4-bit BMP file"])
def test_every_kind_of_source(tmp_path: Path, name: str) -> None:
    model, shape = CASES[name]
    data = make(model, **shape)
    for kind, source in sources(data, tmp_path):
        value = source()
        try:
            picture = dib.load(value)
        finally:
            if hasattr(value, "close"):
                value.close()
        # The 16-bit view carries one more byte for an odd length: a file
        # with a byte behind its rows, which is still the same picture.
        check(picture, model)


def test_file_object_is_read_from_its_own_position(tmp_path: Path) -> None:
    # A buffered reader has read ahead of what it has handed out: the
    # descriptor's position is not the object's, and the library must start
    # where the object says.
    model, _ = CASES["24-bit"]
    prefix = b"\x89junk" * 3
    path = tmp_path / "behind.bin"
    path.write_bytes(prefix + make(model))
    with open(path, "rb") as f:
        assert f.read(len(prefix)) == prefix
        assert os.lseek(f.fileno(), 0, os.SEEK_CUR) != f.tell()
        check(dib.load(f), model)
        assert f.read() == b"", "the object is left at the end, as a read leaves it"
    stream = io.BytesIO(prefix + make(model))
    stream.seek(len(prefix))
    check(dib.load(stream), model)


def test_sources_it_does_not_take(tmp_path: Path) -> None:
    path = tmp_path / "text.dib"
    path.write_bytes(make(CASES["24-bit"][0]))
    with open(path, "r", encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary"):
            dib.load(text)
    for wrong in (None, 42, [1, 2, 3]):
        with pytest.raises(TypeError):
            dib.load(wrong)  # type: ignore[arg-type]
    with pytest.raises(ValueError):
        dib.load(path, max_pixels=0)


def test_resolution_and_dpi(tmp_path: Path) -> None:
    model = pattern(4, 2, 24)
    model.ppm = (3780, 2835)
    picture = dib.load(make(model))
    assert picture.resolution == (3780, 2835)
    assert picture.dpi == pytest.approx((96.0, 72.0), abs=0.02)
    assert dib.load(make(pattern(4, 2, 24))).dpi is None


def test_notes_say_what_was_changed() -> None:
    model = pattern(5, 3, 8)
    assert dib.load(make(model)).notes == ()
    notes = dib.load(make(model, bmp=True)).notes
    assert notes and all(isinstance(n, str) and n for n in notes)


def test_info_tells_without_loading(tmp_path: Path) -> None:
    model = pattern(6, 3, 8, colours=20)
    model.ppm = (100, 200)
    path = tmp_path / "info.dib"
    path.write_bytes(make(model, top_down=True))
    for source in (path, path.read_bytes(), io.BytesIO(path.read_bytes())):
        facts = dib.info(source)
        assert facts.container == "packed DIB"
        assert facts.header_bytes == 40
        assert (facts.width, facts.height) == (6, -3)
        assert facts.top_down
        assert facts.bits_stored == 8
        assert facts.mode == "P"
        assert facts.colours == 20
        assert facts.resolution == (100, 200)
        assert facts.converts and facts.refusal is None
        assert not facts.truncated
    bmp = dib.info(make(pattern(4, 4, 24), bmp=True))
    assert bmp.container.startswith("BMP")
    assert bmp.mode == "RGB" and bmp.converts and bmp.notes


def test_info_of_what_does_not_convert() -> None:
    png = b"\x89PNG\r\n\x1a\n" + b"\0" * 64
    facts = dib.info(png)
    assert not facts.converts
    assert facts.mode is None
    assert isinstance(facts.refusal, dib.Error)
    assert facts.refusal.code == dib.Error.NOT_DIB
    assert facts.refusal.message
