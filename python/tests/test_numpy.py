"""numpy views of pictures: no copy, the right shape and strides, and the
picture's memory kept for as long as a view lives."""

from __future__ import annotations

import gc
import weakref

import numpy as np
import pytest

import dib
from dibfiles import make, pattern


@pytest.mark.parametrize(
    "bits, width, shape_tail",
    [(1, 13, ()), (4, 7, ()), (8, 5, ()), (24, 5, (3,)), (24, 8, (3,)), (32, 3, (3,))],
)
def test_view_shape_dtype_strides(bits: int, width: int, shape_tail: tuple) -> None:
    model = pattern(width, 4, bits)
    picture = dib.load(make(model))
    array = np.asarray(picture)
    assert array.dtype == np.uint8
    assert array.shape == (4, width) + shape_tail
    bands = picture.bands
    assert array.strides == ((picture.stride, 1) if bands == 1 else (picture.stride, bands, 1))
    # The same memory, not a copy.
    assert array.ctypes.data == picture.__array_interface__["data"][0]
    packed = np.frombuffer(model.expected_bytes(), np.uint8).reshape(array.shape)
    assert np.array_equal(array, packed)
    # Writes go to the picture itself.
    array[0, 0] = 3
    assert picture.tobytes()[0] == 3


def test_rgba_view() -> None:
    # A 32-bit picture with an alpha mask (a V5 header's BI_BITFIELDS) is RGBA.
    import struct

    width, height = 3, 2
    pixels = [(10 * x, 20 * y, 30, 40 + x + y) for y in range(height) for x in range(width)]
    rows = b"".join(bytes((b, g, r, a)) for r, g, b, a in pixels)
    # Bottom-up: the file's first row is the picture's last.
    stored = rows[width * 4 :] + rows[: width * 4]
    header = struct.pack("<IiiHHIIiiII", 124, width, height, 1, 32, 3, len(stored), 0, 0, 0, 0)
    masks = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    v5 = header + masks + b"sRGB"[::-1] + b"\0" * (124 - 40 - 16 - 4)
    picture = dib.load(v5 + stored)
    assert picture.mode == "RGBA"
    array = np.asarray(picture)
    assert array.shape == (height, width, 4)
    assert array.strides == (picture.stride, 4, 1)
    assert array.reshape(-1, 4).tolist() == [list(p) for p in pixels]


def test_view_outlives_the_picture() -> None:
    model = pattern(33, 17, 24)
    picture = dib.load(make(model))
    alive = weakref.ref(picture)
    array = np.asarray(picture)
    row_view = array[5]
    del picture
    gc.collect()
    # The array holds the picture: its memory was not freed under it.
    assert alive() is not None
    # Churn the allocator so that freed memory would be reused and show.
    junk = [dib.load(make(pattern(33, 17, 24))) for _ in range(20)]
    for other in junk:
        np.asarray(other)[:] = 0xAA
    expected = np.frombuffer(model.expected_bytes(), np.uint8).reshape(17, 33, 3)
    assert np.array_equal(array, expected)
    del array
    gc.collect()
    assert alive() is not None, "a slice of the view keeps it too"
    assert np.array_equal(row_view, expected[5])
    del row_view
    gc.collect()
    assert alive() is None, "the picture is freed once no view is left"


def test_buffer_and_pillow_copy_outlive_the_picture() -> None:
    model = pattern(9, 4, 8)
    picture = dib.load(make(model))
    alive = weakref.ref(picture)
    buffer = picture.buffer()
    image = picture.to_pillow()
    del picture
    gc.collect()
    assert alive() is not None, "the memoryview keeps the picture"
    assert bytes(buffer[:9]) == model.expected_bytes()[:9]
    del buffer
    gc.collect()
    assert alive() is None
    # The Pillow image is a copy of its own.
    assert image.mode == "P" and image.size == (9, 4)
    assert image.tobytes() == model.expected_bytes()
