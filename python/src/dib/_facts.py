"""What ``dib.info`` gives: :class:`Info`, made from the library's facts
about a file. Re-exported by ``dib``."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from . import _native
from ._errors import Error, _error
from ._picture import _MODES


@dataclass(frozen=True)
class Info:
    """What a file is, as its headers tell (``dib.info``)."""

    container: str  #: "packed DIB", "BMP file", "PNG file", ...
    header_name: str  #: "BITMAPINFOHEADER", "V5 header (124 bytes)", ...
    compression_name: str  #: "uncompressed", "RLE8", "bit fields", ...
    header_bytes: int  #: the info header's size as found
    width: int  #: as stored
    height: int  #: as stored; negative for top-down rows
    bits_stored: int  #: bits a pixel as stored
    mode: Optional[str]  #: the mode a load gives; None when it is refused
    colours: int  #: meaningful palette entries; 0 for none
    compression: int  #: as stored
    top_down: bool
    alpha: bool  #: the picture carries alpha
    truncated: bool  #: the data ends early; the rest reads as 0
    resolution: tuple[int, int]  #: pixels per metre; 0 where none is given
    converts: bool  #: a load of it would succeed
    refusal: Optional[Error]  #: when it does not convert: why, as a load says it
    notes: tuple[str, ...]  #: what a load changes


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _info(facts: _native.Facts) -> Info:
    notes = tuple(n for n in _text(facts.notes).split("; ") if n)
    refusal = None
    if not facts.converts:
        code = int(facts.refusal.code) or _native.REFUSED
        refusal = _error(code, facts.refusal)
    return Info(
        container=_text(facts.container),
        header_name=_text(facts.header_name),
        compression_name=_text(facts.compression_name),
        header_bytes=int(facts.header_bytes),
        width=int(facts.width),
        height=int(facts.height),
        bits_stored=int(facts.bits_stored),
        mode=_MODES.get(facts.kind),
        colours=int(facts.colours),
        compression=int(facts.compression),
        top_down=bool(facts.top_down),
        alpha=bool(facts.alpha),
        truncated=bool(facts.truncated),
        resolution=(int(facts.x_pixels_per_metre), int(facts.y_pixels_per_metre)),
        converts=bool(facts.converts),
        refusal=refusal,
        notes=notes,
    )
