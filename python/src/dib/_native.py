"""The C side: finding libdibload and declaring its calls through ctypes.

Nothing here decides what a picture is; it only mirrors include/dibload.h
(the structures field for field, in the same order and with the same C
types, so ctypes lays them out as the C compiler does) and loads the
library once, on first use, so that ``import dib`` works without it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Optional

# dib_code: stable numbers, the same as the header's.
OK = 0
ARGUMENT = 1
MODULE = 2
UNREADABLE = 3
NOT_DIB = 4
REFUSED = 5
DAMAGED = 6
TOO_LARGE = 7
CHANGED = 8
MODULE_FAILED = 9
NO_MEMORY = 10

# dib_kind
INDEXED = 1
RGB = 2
RGBA = 3


class Error(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int), ("message", ctypes.c_char * 512)]


class Picture(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("kind", ctypes.c_int),
        ("bits_stored", ctypes.c_int),
        ("pixels", ctypes.c_void_p),
        ("stride", ctypes.c_size_t),
        ("palette_size", ctypes.c_uint32),
        ("palette", (ctypes.c_uint8 * 3) * 256),
        ("x_pixels_per_metre", ctypes.c_int32),
        ("y_pixels_per_metre", ctypes.c_int32),
        ("note_count", ctypes.c_size_t),
        ("notes", ctypes.POINTER(ctypes.c_char_p)),
        ("internal_", ctypes.c_void_p),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("module_path", ctypes.c_char_p),
        ("max_pixels", ctypes.c_uint64),
    ]


class Facts(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("container", ctypes.c_char * 48),
        ("header_name", ctypes.c_char * 48),
        ("compression_name", ctypes.c_char * 32),
        ("header_bytes", ctypes.c_uint32),
        ("width", ctypes.c_int64),
        ("height", ctypes.c_int64),
        ("bits_stored", ctypes.c_int),
        ("kind", ctypes.c_int),
        ("colours", ctypes.c_uint32),
        ("compression", ctypes.c_uint32),
        ("top_down", ctypes.c_int),
        ("alpha", ctypes.c_int),
        ("truncated", ctypes.c_int),
        ("x_pixels_per_metre", ctypes.c_int32),
        ("y_pixels_per_metre", ctypes.c_int32),
        ("converts", ctypes.c_int),
        ("refusal", Error),
        ("notes", ctypes.c_char * 512),
    ]


class LibraryMissing(Exception):
    """libdibload could not be found or lacks a call; the words say which."""


_P = ctypes.POINTER
_SIGNATURES = {
    "dib_load_options_init": (None, [_P(Options)]),
    "dib_load_path": (
        ctypes.c_int,
        [ctypes.c_char_p, _P(Options), _P(Picture), _P(Error)],
    ),
    "dib_load_memory": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_size_t, _P(Options), _P(Picture), _P(Error)],
    ),
    "dib_load_fd": (
        ctypes.c_int,
        [ctypes.c_int, _P(Options), _P(Picture), _P(Error)],
    ),
    "dib_probe_path": (
        ctypes.c_int,
        [ctypes.c_char_p, _P(Options), _P(Facts), _P(Error)],
    ),
    "dib_probe_memory": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_size_t, _P(Options), _P(Facts), _P(Error)],
    ),
    "dib_picture_free": (None, [_P(Picture)]),
    "dib_code_name": (ctypes.c_char_p, [ctypes.c_int]),
}
# Calls a library may lack (dib_load_fd is not built on Windows).
_OPTIONAL = {"dib_load_fd"}


def _names() -> list[str]:
    if sys.platform == "win32":
        return ["dibload.dll", "libdibload.dll"]
    if sys.platform == "darwin":
        return ["libdibload.0.dylib", "libdibload.dylib"]
    return ["libdibload.so.0", "libdibload.so"]


def _installed_dir() -> Optional[str]:
    """The library folder that `cmake --install` wrote beside the package."""
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    folder = getattr(_installed, "LIBDIR", "")
    if not folder:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), folder))


# Prefixes searched last: the usual local one and the one the README's
# install line uses; neither is on the loader's path by default.
_PREFIX_DIRS = ("/usr/local/lib", "/opt/dib/lib")


def _open() -> ctypes.CDLL:
    tried: list[str] = []
    explicit = os.environ.get("DIBLOAD_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as error:
            raise LibraryMissing(
                f"libdibload could not be loaded from DIBLOAD_LIBRARY={explicit}: {error}"
            ) from None
    candidates: list[str] = []
    installed = _installed_dir()
    if installed:
        candidates += [os.path.join(installed, n) for n in _names()]
    # Bare names: the loader's own search (LD_LIBRARY_PATH, its cache, the
    # system folders).
    candidates += _names()
    found = ctypes.util.find_library("dibload")
    if found:
        candidates.append(found)
    for folder in _PREFIX_DIRS:
        candidates += [os.path.join(folder, n) for n in _names()]
    for candidate in candidates:
        if os.sep in candidate and not os.path.exists(candidate):
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
    detail = "; ".join(tried) if tried else "no candidate file exists"
    raise LibraryMissing(
        "libdibload was not found: set DIBLOAD_LIBRARY to its path, install it "
        "(cmake --install), or put its folder on LD_LIBRARY_PATH; tried "
        + detail
    )


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, (restype, argtypes) in _SIGNATURES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            if name in _OPTIONAL:
                continue
            raise LibraryMissing(
                f"{lib._name} has no {name}: it is not libdibload, or too old"
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """libdibload, loaded and declared on the first call."""
    global _library
    lib = _library
    if lib is not None:
        return lib
    with _lock:
        if _library is None:
            _library = _declare(_open())
        return _library
