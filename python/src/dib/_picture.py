"""The decoded picture, :class:`Picture`: its facts, its pixel memory (a
buffer, bytes, numpy's array interface) and a Pillow copy. The memory is
the library's, released with the picture. Re-exported by ``dib``."""

from __future__ import annotations

import ctypes
import weakref
from typing import Any, Optional

from . import _native
from ._errors import Error


_MODES = {_native.INDEXED: "P", _native.RGB: "RGB", _native.RGBA: "RGBA"}
_BANDS = {"P": 1, "RGB": 3, "RGBA": 4}


def _free(lib: ctypes.CDLL, raw: _native.Picture) -> None:
    lib.dib_picture_free(ctypes.byref(raw))


def _dpi(x: int, y: int) -> Optional[tuple[float, float]]:
    """Pixels per metre as dots per inch, as Pillow's BMP reader gives them;
    ``None`` unless both are given."""
    if x <= 0 or y <= 0:
        return None
    return (x / 39.3701, y / 39.3701)


class Picture:
    """A decoded picture: ``height`` rows of ``width`` pixels, top row first,
    ``stride`` bytes apart, in memory the library allocated.

    The memory is released when the last reference goes, numpy arrays made
    from the picture included: ``numpy.asarray(picture)`` is a view that
    keeps the picture alive.
    """

    __slots__ = ("_raw", "_mode", "__weakref__", "_finalizer")

    def __init__(self, _raw: _native.Picture, _lib: ctypes.CDLL) -> None:
        # Made by dib.load only; the structure is this object's alone.
        self._raw = _raw
        self._mode = _MODES.get(_raw.kind)
        self._finalizer = weakref.finalize(self, _free, _lib, _raw)
        if self._mode is None:
            self._finalizer()
            raise Error(_native.MODULE_FAILED, f"the library gave an unknown kind {_raw.kind}")

    @property
    def width(self) -> int:
        """Pixels in a row."""
        return int(self._raw.width)

    @property
    def height(self) -> int:
        """Rows."""
        return int(self._raw.height)

    @property
    def size(self) -> tuple[int, int]:
        """(width, height), as Pillow gives it."""
        return (int(self._raw.width), int(self._raw.height))

    @property
    def mode(self) -> str:
        """``"P"``, ``"RGB"`` or ``"RGBA"``."""
        return self._mode  # type: ignore[return-value]

    @property
    def bands(self) -> int:
        """Bytes a pixel: 1, 3 or 4."""
        return _BANDS[self.mode]

    @property
    def stride(self) -> int:
        """Bytes from one row to the next (at least ``width * bands``)."""
        return int(self._raw.stride)

    @property
    def bits_stored(self) -> int:
        """Bits a pixel as the file stored them (1, 4, 8, 16, 24, 32)."""
        return int(self._raw.bits_stored)

    @property
    def palette(self) -> Optional[tuple[tuple[int, int, int], ...]]:
        """For ``"P"``: the colours the indices name, (red, green, blue) each;
        ``None`` for the other modes."""
        if self._mode != "P":
            return None
        count = self._palette_count()
        return tuple(tuple(self._raw.palette[i]) for i in range(count))  # type: ignore[misc]

    def palette_bytes(self) -> bytes:
        """The palette as R, G, B bytes (empty for ``"RGB"`` and ``"RGBA"``)."""
        if self._mode != "P":
            return b""
        return ctypes.string_at(ctypes.addressof(self._raw.palette), 3 * self._palette_count())

    def _palette_count(self) -> int:
        # The table holds 256 entries whatever the library reports.
        return min(int(self._raw.palette_size), 256)

    @property
    def resolution(self) -> tuple[int, int]:
        """(x, y) pixels per metre as the file gives them; 0 where it gives none."""
        return (int(self._raw.x_pixels_per_metre), int(self._raw.y_pixels_per_metre))

    @property
    def dpi(self) -> Optional[tuple[float, float]]:
        """The resolution in dots per inch, as Pillow's BMP reader gives it;
        ``None`` when the file gives none."""
        return _dpi(*self.resolution)

    @property
    def notes(self) -> tuple[str, ...]:
        """What was changed to read the file, in words (e.g. that RLE8 was
        decoded); empty when the file was read as it is."""
        raw = self._raw
        return tuple(
            (raw.notes[i] or b"").decode("utf-8", "replace") for i in range(int(raw.note_count))
        )

    def _row_bytes(self) -> int:
        return self.width * self.bands

    def _buffer(self) -> ctypes.Array[ctypes.c_uint8]:
        """A ctypes array over the pixel memory that keeps this picture alive."""
        length = self.stride * (self.height - 1) + self._row_bytes()
        array = (ctypes.c_uint8 * length).from_address(self._raw.pixels)
        array._owner = self  # type: ignore[attr-defined]
        return array

    def buffer(self) -> memoryview:
        """The pixel memory itself (writable, no copy), from the first byte
        of the top row to the last pixel of the bottom row; rows are
        ``stride`` bytes apart. It keeps the picture alive."""
        return memoryview(self._buffer()).cast("B")

    def tobytes(self) -> bytes:
        """The pixels as one ``bytes``, rows packed without padding, top row first."""
        row = self._row_bytes()
        if self.stride == row:
            return ctypes.string_at(self._raw.pixels, row * self.height)
        view = self.buffer()
        stride = self.stride
        return b"".join(view[y * stride : y * stride + row] for y in range(self.height))

    @property
    def __array_interface__(self) -> dict[str, Any]:
        """numpy's view: shape (height, width) for ``"P"``, (height, width,
        bands) otherwise, unsigned bytes, the rows' stride. numpy keeps the
        picture as the array's base."""
        if self._mode == "P":
            shape: tuple[int, ...] = (self.height, self.width)
            strides: tuple[int, ...] = (self.stride, 1)
        else:
            shape = (self.height, self.width, self.bands)
            strides = (self.stride, self.bands, 1)
        return {
            "version": 3,
            "shape": shape,
            "typestr": "|u1",
            "data": (int(self._raw.pixels), False),
            "strides": strides,
        }

    def to_pillow(self) -> Any:
        """A ``PIL.Image.Image`` of the same pixels (a copy: it does not need
        the picture afterwards), with the palette for ``"P"`` and
        ``info["dpi"]`` where the file gives a resolution."""
        from PIL import Image

        image = Image.new(self.mode, self.size)
        # Pillow's decoder copies from the picture's memory in place.
        image.frombytes(self._buffer(), "raw", (self.mode, self.stride, 1))
        if self._mode == "P":
            image.putpalette(self.palette_bytes(), "RGB")
        dpi = self.dpi
        if dpi is not None:
            image.info["dpi"] = dpi
        return image

    def __repr__(self) -> str:
        return f"<dib.Picture {self.mode} {self.width}x{self.height}>"
