"""The inputs ``dib.load`` and ``dib.info`` take, made ready for the
library: its options, a bytes-like object as a pointer and length, and a
file object as a descriptor or as its bytes."""

from __future__ import annotations

import ctypes
import io
import os
from typing import Any, Optional, Union

from . import _native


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
