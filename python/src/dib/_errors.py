"""The errors a load or probe raises: :class:`Error`, one subclass a code,
and the table from the library's codes to them. Re-exported by ``dib``."""

from __future__ import annotations

import ctypes

from . import _native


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
