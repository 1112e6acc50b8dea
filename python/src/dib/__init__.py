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
from typing import IO, Optional, Union

from . import _native
from ._errors import (
    _CLASSES,
    ArgumentError,
    ChangedError,
    DamagedError,
    Error,
    ModuleError,
    ModuleFailedError,
    NoMemoryError,
    NotDibError,
    RefusedError,
    TooLargeError,
    UnreadableError,
    _error,
    _library,
)
from ._facts import Info, _info, _text
from ._picture import _BANDS, _MODES, Picture, _free
from ._sources import _file_descriptor, _is_path, _Memory, _options, _read_file_object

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

# The classes are defined in the package's own modules; they are dib's, as
# help(), repr() of the class and pickle name them.
for _public in (
    Error, ArgumentError, ModuleError, UnreadableError, NotDibError, RefusedError,
    DamagedError, TooLargeError, ChangedError, ModuleFailedError, NoMemoryError,
    Picture, Info,
):
    _public.__module__ = __name__
del _public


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
