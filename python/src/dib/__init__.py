"""Read DIB and BMP files into pictures, through libdibload and the dib module.

    >>> import dib
    >>> picture = dib.load("photo.dib")
    >>> picture.width, picture.height, picture.mode
    (64, 48, 'RGB')
    >>> array = numpy.asarray(picture)       # (48, 64, 3), no copy
    >>> image = picture.to_pillow()          # a PIL.Image.Image, a copy

``dib.load`` takes a path, the file's bytes (``bytes``, ``bytearray``,
``memoryview``) or a binary file object. Rows are top row first whatever the
file stored; ``mode`` is ``"P"`` (one byte a pixel, an index into
``palette``), ``"RGB"`` or ``"RGBA"``, as Pillow names them. A file the
library does not read raises a subclass of :class:`dib.Error` carrying the
library's stable code and its words.

``import dib.pillow`` makes ``PIL.Image.open`` read DIB and BMP files this way.
"""

from __future__ import annotations

import ctypes
import io
import os
import weakref
from dataclasses import dataclass
from typing import IO, Any, Optional, Union

from . import _native

__all__ = [
    "load",
    "info",
    "Picture",
    "Info",
    "Error",
    "ArgumentError",
    "ModuleError",
    "UnreadableError",
    "NotDibError",
    "RefusedError",
    "DamagedError",
    "TooLargeError",
    "ChangedError",
    "ModuleFailedError",
    "NoMemoryError",
    "DEFAULT_MAX_PIXELS",
]
__version__ = "0.1.0"

#: The most pixels a picture may have unless ``max_pixels`` says otherwise.
DEFAULT_MAX_PIXELS = 178956970

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]


class Error(Exception):
    """A load or probe that failed: ``code`` is the library's stable number
    (``dib.Error.REFUSED`` and so on), ``name`` its name, ``message`` its
    words (one line; they may change between versions, the code does not).
    """

    OK = _native.OK
    ARGUMENT = _native.ARGUMENT
    MODULE = _native.MODULE
    UNREADABLE = _native.UNREADABLE
    NOT_DIB = _native.NOT_DIB
    REFUSED = _native.REFUSED
    DAMAGED = _native.DAMAGED
    TOO_LARGE = _native.TOO_LARGE
    CHANGED = _native.CHANGED
    MODULE_FAILED = _native.MODULE_FAILED
    NO_MEMORY = _native.NO_MEMORY

    code: int
    message: str

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message

    @property
    def name(self) -> str:
        """The code's name as the library gives it (``dib_code_name``)."""
        try:
            raw = _native.library().dib_code_name(self.code)
        except _native.LibraryMissing:
            raw = None
        return raw.decode("utf-8", "replace") if raw else f"code {self.code}"

    def __str__(self) -> str:
        return self.message

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.code}, {self.message!r})"


class ArgumentError(Error, ValueError):
    """An argument the library refused (code 1)."""


class ModuleError(Error):
    """libdibload or the dib module could not be loaded (code 2)."""


class UnreadableError(Error, OSError):
    """The input could not be opened or read (code 3)."""


class NotDibError(Error):
    """Not a DIB or BMP file: another format, or empty (code 4)."""


class RefusedError(Error):
    """A DIB shape the library does not read (code 5)."""


class DamagedError(Error):
    """A DIB whose sizes or data do not add up (code 6)."""


class TooLargeError(Error):
    """Over the input or pixel limit (code 7)."""


class ChangedError(Error):
    """The input kept changing while it was read (code 8)."""


class ModuleFailedError(Error):
    """The module refused or misreported the file (code 9)."""


class NoMemoryError(Error, MemoryError):
    """The library ran out of memory (code 10)."""


_CLASSES: dict[int, type[Error]] = {
    _native.ARGUMENT: ArgumentError,
    _native.MODULE: ModuleError,
    _native.UNREADABLE: UnreadableError,
    _native.NOT_DIB: NotDibError,
    _native.REFUSED: RefusedError,
    _native.DAMAGED: DamagedError,
    _native.TOO_LARGE: TooLargeError,
    _native.CHANGED: ChangedError,
    _native.MODULE_FAILED: ModuleFailedError,
    _native.NO_MEMORY: NoMemoryError,
}


def _error(code: int, raw: _native.Error) -> Error:
    message = raw.message.decode("utf-8", "replace") or f"failed with code {code}"
    return _CLASSES.get(code, Error)(code, message)


def _library() -> ctypes.CDLL:
    try:
        return _native.library()
    except _native.LibraryMissing as missing:
        raise ModuleError(_native.MODULE, str(missing)) from None


_MODES = {_native.INDEXED: "P", _native.RGB: "RGB", _native.RGBA: "RGBA"}
_BANDS = {"P": 1, "RGB": 3, "RGBA": 4}


def _options(
    lib: ctypes.CDLL, module: Optional[Union[str, "os.PathLike[str]"]], max_pixels: Optional[int]
) -> _native.Options:
    options = _native.Options()
    lib.dib_load_options_init(ctypes.byref(options))
    if module is not None:
        options.module_path = os.fsencode(module)
    if max_pixels is not None:
        if max_pixels <= 0:
            raise ValueError(f"max_pixels must be positive, not {max_pixels}")
        options.max_pixels = max_pixels
    return options


def _free(lib: ctypes.CDLL, raw: _native.Picture) -> None:
    lib.dib_picture_free(ctypes.byref(raw))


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
        count = min(int(self._raw.palette_size), 256)
        return tuple(tuple(self._raw.palette[i]) for i in range(count))  # type: ignore[misc]

    def palette_bytes(self) -> bytes:
        """The palette as R, G, B bytes (empty for ``"RGB"`` and ``"RGBA"``)."""
        if self._mode != "P":
            return b""
        count = min(int(self._raw.palette_size), 256)
        return ctypes.string_at(ctypes.addressof(self._raw.palette), 3 * count)

    @property
    def resolution(self) -> tuple[int, int]:
        """(x, y) pixels per metre as the file gives them; 0 where it gives none."""
        return (int(self._raw.x_pixels_per_metre), int(self._raw.y_pixels_per_metre))

    @property
    def dpi(self) -> Optional[tuple[float, float]]:
        """The resolution in dots per inch, as Pillow's BMP reader gives it;
        ``None`` when the file gives none."""
        x, y = self.resolution
        if x <= 0 or y <= 0:
            return None
        return (x / 39.3701, y / 39.3701)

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


class _Memory:
    """A pointer and length over a bytes-like object, kept alive while used.

    bytes and writable buffers are passed in place; ctypes cannot reach a
    read-only buffer in place, so one that is not a whole bytes object, or
    one that is not contiguous, is copied first.
    """

    __slots__ = ("keep", "address", "size")

    def __init__(self, data: Union[bytes, bytearray, memoryview]) -> None:
        if not isinstance(data, bytes):
            view = memoryview(data)
            if not view.c_contiguous:
                data = view.tobytes()
            else:
                view = view.cast("B")
                if view.readonly:
                    whole = isinstance(view.obj, bytes) and len(view.obj) == view.nbytes
                    data = view.obj if whole else view.tobytes()
                elif view.nbytes:
                    self.keep: Any = (ctypes.c_char * view.nbytes).from_buffer(view)
                    self.address: Optional[int] = ctypes.addressof(self.keep)
                    self.size = view.nbytes
                    return
                else:
                    data = b""
        assert isinstance(data, bytes)
        self.keep = data
        self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        self.size = len(data)


def _is_path(source: object) -> bool:
    return isinstance(source, (str, os.PathLike))


def _file_descriptor(source: Any) -> Optional[int]:
    """The descriptor of a binary file object positioned where Python's own
    position says, or None when the object is not a seekable real file."""
    try:
        fd = source.fileno()
        if not source.seekable():
            return None
        position = source.tell()
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return None
    os.lseek(fd, position, os.SEEK_SET)
    return int(fd)


def _read_file_object(source: Any) -> bytes:
    data = source.read()
    if not isinstance(data, (bytes, bytearray)):
        raise TypeError(
            f"a file object for dib must be opened in binary mode, not give {type(data).__name__}"
        )
    return bytes(data)


def load(
    source: Source,
    *,
    module: Optional[Union[str, "os.PathLike[str]"]] = None,
    max_pixels: Optional[int] = None,
) -> Picture:
    """Read a DIB or BMP file into a :class:`Picture`.

    ``source`` is a path (``str`` or ``os.PathLike``), the file's bytes
    (``bytes``, ``bytearray``, ``memoryview``), or a binary file object,
    read from its current position to its end. ``module`` names the dib
    module to use (by default ``DIB_MODULE``, else the one installed beside
    the library); ``max_pixels`` bounds width x height (default
    :data:`DEFAULT_MAX_PIXELS`).

    Raises a subclass of :class:`Error`: :class:`RefusedError`,
    :class:`NotDibError`, :class:`UnreadableError` and the others by code.
    """
    lib = _library()
    options = _options(lib, module, max_pixels)
    raw = _native.Picture()
    error = _native.Error()
    if _is_path(source):
        code = lib.dib_load_path(
            os.fsencode(source), ctypes.byref(options), ctypes.byref(raw), ctypes.byref(error)
        )
    elif isinstance(source, (bytes, bytearray, memoryview)):
        memory = _Memory(source)
        code = lib.dib_load_memory(
            memory.address, memory.size, ctypes.byref(options), ctypes.byref(raw), ctypes.byref(error)
        )
    elif hasattr(source, "read"):
        if isinstance(source, io.TextIOBase):
            raise TypeError("a file object for dib must be opened in binary mode")
        fd = _file_descriptor(source) if hasattr(lib, "dib_load_fd") else None
        if fd is not None:
            code = lib.dib_load_fd(fd, ctypes.byref(options), ctypes.byref(raw), ctypes.byref(error))
            # The library read to the end: the object's position follows.
            source.seek(0, os.SEEK_END)
        else:
            memory = _Memory(_read_file_object(source))
            code = lib.dib_load_memory(
                memory.address,
                memory.size,
                ctypes.byref(options),
                ctypes.byref(raw),
                ctypes.byref(error),
            )
    else:
        raise TypeError(
            "dib.load takes a path, bytes, bytearray, memoryview or binary file, "
            f"not {type(source).__name__}"
        )
    if code != _native.OK:
        _free(lib, raw)  # the library cleared it; freeing a cleared one is no error
        raise _error(code, error)
    return Picture(raw, lib)


def info(
    source: Source,
    *,
    module: Optional[Union[str, "os.PathLike[str]"]] = None,
    max_pixels: Optional[int] = None,
) -> Info:
    """What a file is, from its headers, without decoding its pixels where
    the headers tell all (an RLE file is decoded to learn whether it is
    whole). Takes the same sources as :func:`load`.

    A file that is no DIB, or one the library refuses, still gives an
    :class:`Info` (``converts`` False, ``refusal`` the error a load would
    raise); an input that cannot be read at all raises :class:`Error`.
    """
    lib = _library()
    options = _options(lib, module, max_pixels)
    facts = _native.Facts()
    facts.struct_size = ctypes.sizeof(_native.Facts)
    error = _native.Error()
    if _is_path(source):
        code = lib.dib_probe_path(
            os.fsencode(source), ctypes.byref(options), ctypes.byref(facts), ctypes.byref(error)
        )
    else:
        if isinstance(source, (bytes, bytearray, memoryview)):
            memory = _Memory(source)
        elif hasattr(source, "read") and not isinstance(source, io.TextIOBase):
            memory = _Memory(_read_file_object(source))
        else:
            raise TypeError(
                "dib.info takes a path, bytes, bytearray, memoryview or binary file, "
                f"not {type(source).__name__}"
            )
        code = lib.dib_probe_memory(
            memory.address, memory.size, ctypes.byref(options), ctypes.byref(facts), ctypes.byref(error)
        )
    if code != _native.OK:
        raise _error(code, error)
    return _info(facts)
