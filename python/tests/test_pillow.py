"""dib.pillow: Image.open reads DIB and BMP through dib, every other format
as before, and what the library refuses through Pillow's own readers."""

from __future__ import annotations

import io
from pathlib import Path

import numpy as np
import pytest
from PIL import BmpImagePlugin, Image

import dib
import dib.pillow
from dibfiles import make, pattern, rgba

PILLOW_OWN = ["BMP", "DIB"]


def test_registered_ahead_of_pillows_readers() -> None:
    dib.pillow.register()
    dib.pillow.register()
    assert Image.ID.count(dib.pillow.ID) == 1
    assert Image.ID.index(dib.pillow.ID) < Image.ID.index("BMP")
    assert Image.ID.index(dib.pillow.ID) < Image.ID.index("DIB")


@pytest.mark.parametrize(
    "bits, bmp, want_format",
    [(1, False, "DIB"), (4, True, "BMP"), (8, False, "DIB"), (8, True, "BMP"), (24, False, "DIB"), (24, True, "BMP")],
)
def test_same_pixels_as_dib_load(tmp_path: Path, bits: int, bmp: bool, want_format: str) -> None:
    model = pattern(11, 6, bits)
    model.ppm = (3780, 3780)
    data = make(model, bmp=bmp)
    path = tmp_path / ("p.bmp" if bmp else "p.dib")
    path.write_bytes(data)
    picture = dib.load(data)
    for source in (path, io.BytesIO(data)):
        with Image.open(source) as image:
            assert isinstance(image, dib.pillow.DibModuleImageFile)
            assert image.format == want_format
            assert (image.mode, image.size) == (picture.mode, picture.size)
            assert image.info["dpi"] == pytest.approx((96.0, 96.0), abs=0.02)
            image.load()
            assert image.tobytes() == picture.tobytes()
            if picture.mode == "P":
                assert bytes(image.getpalette()[: 3 * len(picture.palette)]) == picture.palette_bytes()
    # Opened by name, the file is closed after loading as Pillow does.
    image = Image.open(path)
    image.load()
    assert image.fp is None


# Larger than the plugin reads on opening.
LARGE = pattern(1100, 1000, 8)
LARGE_FILE = make(LARGE)
assert len(LARGE_FILE) > dib.pillow.EAGER_BYTES


def test_a_large_file_is_opened_without_its_pixels(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    path = tmp_path / "lazy.dib"
    path.write_bytes(LARGE_FILE)
    calls = []
    real = dib.load
    monkeypatch.setattr(dib, "load", lambda *a, **k: calls.append(a) or real(*a, **k))
    for source in (path, io.BytesIO(LARGE_FILE)):
        calls.clear()
        with Image.open(source) as image:
            assert isinstance(image, dib.pillow.DibModuleImageFile)
            assert (image.mode, image.size) == ("P", (1100, 1000)) and calls == []
            image.load()
            assert len(calls) == 1
            assert image.tobytes() == LARGE.expected_bytes()
            assert bytes(image.getpalette()) == b"".join(bytes(c) for c in LARGE.palette)


def test_other_formats_stay_pillows() -> None:
    out = io.BytesIO()
    Image.new("RGB", (3, 2), (1, 2, 3)).save(out, "PNG")
    with Image.open(io.BytesIO(out.getvalue())) as image:
        assert image.format == "PNG"
        assert image.getpixel((0, 0)) == (1, 2, 3)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"\x89PNG-not really"))


def test_refused_files_go_to_pillow(monkeypatch: pytest.MonkeyPatch) -> None:
    refusal = dib.RefusedError(dib.Error.REFUSED, "a shape this library does not read")

    def refusing_load(*a, **k):
        raise refusal

    real_info = dib.info

    def refusing_info(source, **options):
        facts = real_info(source, **options)
        return type(facts)(**{**facts.__dict__, "converts": False, "mode": None, "refusal": refusal})

    monkeypatch.setattr(dib, "load", refusing_load)
    monkeypatch.setattr(dib, "info", refusing_info)
    for data, size in ((make(pattern(5, 3, 8)), (5, 3)), (LARGE_FILE, (1100, 1000))):
        with Image.open(io.BytesIO(data)) as image:
            assert isinstance(image, BmpImagePlugin.DibImageFile)
            assert image.size == size


def open_error(data: bytes) -> tuple[type, str]:
    try:
        Image.open(io.BytesIO(data)).load()
    except Exception as error:
        return type(error), str(error).split(" at 0x")[0]
    return type(None), ""


def test_what_neither_reads_fails_as_pillow_fails() -> None:
    for data in (b"BM" + b"\0" * 30, b"(\0\0\0" + b"\xff" * 36, b"BM", b"\x0c\0\0\0"):
        dib.pillow.unregister()
        try:
            want = open_error(data)
        finally:
            dib.pillow.register()
        assert want[0] is not type(None), data
        assert open_error(data) == want, data


def test_a_large_file_that_fails_on_load_raises_os_error(monkeypatch: pytest.MonkeyPatch) -> None:
    with Image.open(io.BytesIO(LARGE_FILE)) as image:
        def failing(*a, **k):
            raise dib.ChangedError(dib.Error.CHANGED, "the input kept changing")

        monkeypatch.setattr(dib, "load", failing)
        with pytest.raises(OSError, match="kept changing") as caught:
            image.load()
        assert isinstance(caught.value.__cause__, dib.ChangedError)


def test_unregister_gives_pillow_back() -> None:
    data = make(pattern(5, 3, 8))
    dib.pillow.unregister()
    try:
        with Image.open(io.BytesIO(data)) as image:
            assert isinstance(image, BmpImagePlugin.DibImageFile)
    finally:
        dib.pillow.register()
    with Image.open(io.BytesIO(data)) as image:
        assert isinstance(image, dib.pillow.DibModuleImageFile)


# Files of the shared suite where Pillow's own reader is wrong, and why;
# the plugin is held to dibtool's PNG for them in test_corpus.py.
PILLOW_WRONG = {
    "b-badrle.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-badrle4.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-badrle4bis.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-badrle4ter.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-badrlebis.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-badrleter.dib": "runs and deltas pass the row's end: Pillow carries them into the next row",
    "b-pal8badindex.dib": "indices past the table's 101 entries: Pillow shows grey (i, i, i), they are black",
    "g-pal4rle.dib": "Pillow reads an RLE4 absolute run of odd length one byte short",
    "g-rgb24pal.dib": "Pillow reads a packed DIB's 24-bit rows from behind the header, over its colour table",
    "q-rgb24largepal.dib": "Pillow reads a packed DIB's 24-bit rows from behind the header, over its colour table",
    "q-pal4rlecut.dib": "Pillow reads the two bytes of an RLE delta twice",
    "q-pal4rletrns.dib": "Pillow reads the two bytes of an RLE delta twice",
    "q-pal8rlecut.dib": "Pillow reads the two bytes of an RLE delta twice",
    "q-pal8rletrns.dib": "Pillow reads the two bytes of an RLE delta twice",
}
# Channels of fewer than 8 bits: Pillow truncates v * 255 / max where the
# library rounds, so they may differ by 1.
PILLOW_TRUNCATES = {"g-rgb16.dib", "g-rgb16-565.dib"}


def test_plugin_and_pillow_agree_on_the_suite(corpus: Path) -> None:
    compared = []
    problems = []
    for path in sorted(p for p in corpus.iterdir() if p.suffix in (".dib", ".bmp")):
        try:
            with Image.open(path, formats=PILLOW_OWN) as own:
                own.load()
                want = np.asarray(own.convert("RGBA")).astype(int)
        except Exception:  # Pillow does not read it: nothing to agree on
            continue
        try:
            with Image.open(path) as image:
                ours = isinstance(image, dib.pillow.DibModuleImageFile)
                image.load()
                have = np.asarray(image.convert("RGBA")).astype(int)
        except Exception as error:
            problems.append(f"{path.name}: Pillow reads it, the plugin raises {error!r}")
            continue
        if not ours:
            continue
        # The plugin's pixels are dib.load's, which test_corpus.py holds
        # to dibtool's PNG.
        if not np.array_equal(have, rgba(dib.load(path)).astype(int)):
            problems.append(f"{path.name}: the plugin's pixels are not dib.load's")
        compared.append(path.name)
        same_shape = have.shape == want.shape
        largest = int(np.abs(have - want).max()) if same_shape and have.size else 0
        if path.name in PILLOW_WRONG:
            if same_shape and largest == 0:
                problems.append(f"{path.name}: Pillow agrees now; drop it from PILLOW_WRONG")
            continue
        if not same_shape:
            problems.append(f"{path.name}: have {have.shape}, Pillow {want.shape}")
            continue
        allowed = 1 if path.name in PILLOW_TRUNCATES else 0
        if largest > allowed:
            count = int(np.any(have != want, axis=2).sum())
            problems.append(f"{path.name}: {count} pixels differ from Pillow's, by up to {largest}")
    assert not problems, "\n".join(problems)
    assert len(compared) >= 20, f"only {compared} compared"


def test_pillows_pixel_limit_holds(monkeypatch: pytest.MonkeyPatch) -> None:
    # Over twice Image.MAX_IMAGE_PIXELS the library refuses before decoding
    # anything, and Pillow's reader raises its DecompressionBombError, as
    # without the plugin; over the limit itself Pillow warns, and the
    # plugin's pictures load.
    decoded = []
    real = dib.load
    monkeypatch.setattr(dib, "load", lambda *a, **k: decoded.append(real(*a, **k)))
    small = make(pattern(8, 8, 8))
    for data, pixels in ((small, 64), (LARGE_FILE, 1100 * 1000)):
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", pixels // 2 - 1)
        with pytest.raises(Image.DecompressionBombError):
            Image.open(io.BytesIO(data)).load()
        assert decoded == [], f"{pixels} pixels decoded past Pillow's limit"
        monkeypatch.setattr(dib, "load", real)
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", pixels - 1)
        with pytest.warns(Image.DecompressionBombWarning):
            with Image.open(io.BytesIO(data)) as image:
                assert isinstance(image, dib.pillow.DibModuleImageFile)
                image.load()


def test_without_the_library_pillow_reads_as_before(tmp_path: Path) -> None:
    import os
    import subprocess
    import sys

    path = tmp_path / "p.dib"
    path.write_bytes(make(pattern(5, 3, 24)))
    program = (
        "import sys, dib.pillow; from PIL import Image; "
        "image = Image.open(sys.argv[1]); image.load(); "
        "print(type(image).__name__, image.size[0], image.size[1])"
    )
    env = dict(os.environ, DIBLOAD_LIBRARY=str(tmp_path / "missing.so"))
    env["PYTHONPATH"] = str(Path(dib.__file__).parents[1])
    done = subprocess.run([sys.executable, "-c", program, str(path)], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["DibImageFile", "5", "3"]
