"""Packed DIBs and BMP files made in code, with the picture they hold, and
pictures as RGBA arrays for comparing them.

`make()` writes a file from a model (top row first: palette indices, or
(r, g, b[, a]) tuples) so that the tests compare what the library gives
against the model, not against another reader.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence


@dataclass
class Model:
    width: int
    height: int
    bits: int
    palette: list[tuple[int, int, int]] = field(default_factory=list)
    rows: list[list] = field(default_factory=list)  # top row first
    ppm: tuple[int, int] = (0, 0)

    @property
    def mode(self) -> str:
        return "P" if self.bits <= 8 else "RGB"

    def expected_bytes(self) -> bytes:
        """Rows top first, packed, as Picture.tobytes() should give them."""
        out = bytearray()
        for row in self.rows:
            for value in row:
                if self.mode == "P":
                    out.append(value)
                else:
                    out += bytes(value)
        return bytes(out)


def pattern(width: int, height: int, bits: int, colours: Optional[int] = None) -> Model:
    """A picture whose pixels differ by row and column, so a flipped,
    shifted or mis-strided read shows."""
    model = Model(width, height, bits)
    if bits <= 8:
        count = colours or (1 << bits)
        model.palette = [((i * 37) & 255, (i * 91 + 7) & 255, (255 - i * 13) & 255) for i in range(count)]
        model.rows = [[(x * 3 + y * 5) % count for x in range(width)] for y in range(height)]
    else:
        model.rows = [
            [((x * 7 + y) & 255, (y * 11 + 3) & 255, (x ^ y) & 255) for x in range(width)]
            for y in range(height)
        ]
    return model


def _row_bytes(model: Model, row: Sequence) -> bytes:
    bits = model.bits
    if bits == 24:
        data = b"".join(bytes((b, g, r)) for r, g, b in row)
    elif bits == 32:
        data = b"".join(bytes((b, g, r, 0)) for r, g, b in row)
    elif bits == 8:
        data = bytes(row)
    else:
        per_byte = 8 // bits
        out = bytearray((len(row) + per_byte - 1) // per_byte)
        for x, value in enumerate(row):
            shift = 8 - bits * (x % per_byte + 1)
            out[x // per_byte] |= value << shift
        data = bytes(out)
    return data + b"\0" * (-len(data) % 4)


def make(model: Model, *, bmp: bool = False, top_down: bool = False) -> bytes:
    """The file: a 40-byte info header, the colour table, the rows (bottom
    row first unless top_down); behind a 14-byte BM header when bmp."""
    rows = model.rows if top_down else list(reversed(model.rows))
    pixels = b"".join(_row_bytes(model, r) for r in rows)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in model.palette)
    height = -model.height if top_down else model.height
    header = struct.pack(
        "<IiiHHIIiiII",
        40,
        model.width,
        height,
        1,
        model.bits,
        0,
        len(pixels),
        model.ppm[0],
        model.ppm[1],
        len(model.palette) if model.bits <= 8 else 0,
        0,
    )
    dib = header + table + pixels
    if not bmp:
        return dib
    return struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, 14 + 40 + len(table)) + dib


def rgba(picture: Any) -> Any:
    """A dib.Picture as an (h, w, 4) RGBA array, the palette applied."""
    import numpy as np

    array = np.asarray(picture)
    if picture.mode == "P":
        palette = np.frombuffer(picture.palette_bytes(), np.uint8).reshape(-1, 3)
        array = palette[array]
    if array.shape[2] == 3:
        alpha = np.full(array.shape[:2] + (1,), 255, np.uint8)
        array = np.concatenate([array, alpha], axis=2)
    return array
