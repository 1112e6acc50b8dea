"""A Pillow plugin: ``PIL.Image.open`` reads DIB and BMP files through dib.

    import dib.pillow            # registers on import; dib.pillow.register() again is harmless
    from PIL import Image
    image = Image.open("photo.dib")

The plugin goes ahead of Pillow's own BMP and DIB readers and looks only at
files that start as those do (``BM``, or an info header's size); every other
format is Pillow's as before. The pixels are those of ``dib.load``;
``image.format`` is ``"BMP"`` or ``"DIB"``, as Pillow's readers name them,
and ``image.info`` has ``"dpi"`` where the file gives a resolution and
``"dib_notes"`` where the library changed something to read it.

A file of up to 1 MiB (``EAGER_BYTES``) is read on ``Image.open``, since one
load costs less than a look at the headers and a load. A larger one is
opened as Pillow opens files: ``Image.open`` asks the library what it is
(its headers, not its pixels), and ``load()`` reads the pixels.

Choice: a file the library does not read on ``Image.open`` (a shape it
refuses, damaged data, not a DIB at all; also every file when libdibload
or the module cannot be loaded) is left to Pillow: ``Image.open``
goes on to Pillow's own readers, which open it if they can and otherwise
fail as they always did. A large file the library accepted on opening but
fails to read on ``load()`` (it changed, or its data is damaged) raises
``OSError`` there, as Pillow's readers do for broken data, with the
:class:`dib.Error` as its cause.
"""

from __future__ import annotations

import os
import threading
from typing import IO, Any, Optional

from PIL import Image, ImageFile, ImagePalette

import dib
from dib._picture import _dpi

__all__ = ["DibModuleImageFile", "register", "unregister", "ID"]

#: The identifier the plugin is registered under in ``PIL.Image.OPEN``.
ID = "DIBMODULE"

# Info header sizes a packed DIB may start with (the OS/2 and Windows ones).
_HEADER_SIZES = (12, 16, 40, 52, 56, 64, 108, 124)


def _accept(prefix: bytes) -> bool:
    if prefix[:2] == b"BM":
        return True
    return len(prefix) >= 4 and int.from_bytes(prefix[:4], "little") in _HEADER_SIZES


def _path_of(fd: int, filename: object) -> Optional[str]:
    """The name Pillow gave, when it names the file open on fd."""
    if not isinstance(filename, (str, bytes)) or not filename:
        return None
    path = os.fsdecode(filename)
    try:
        a, b = os.fstat(fd), os.stat(path)
    except (OSError, ValueError):
        return None
    return path if (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino) else None


def _max_pixels() -> Optional[int]:
    """Pillow's own limit: it refuses a picture of more than twice
    MAX_IMAGE_PIXELS; with the limit off, the library's default holds."""
    limit = Image.MAX_IMAGE_PIXELS
    return None if limit is None else max(1, int(2 * limit))


# Files up to this size are read whole on opening: one load costs less than
# a look at the headers and a load after it. Larger ones are opened lazily.
EAGER_BYTES = 1 << 20


class DibModuleImageFile(ImageFile.ImageFile):
    """A DIB or BMP file opened through libdibload."""

    format = ID
    format_description = "DIB or BMP file, read by the dib module"

    _data: Optional[bytes]
    _picture: Optional[dib.Picture]
    _fd_backed: bool
    _max_pixels: Optional[int]

    def _open(self) -> None:
        fp: IO[bytes] = self.fp
        self._data = None
        self._picture = None
        self._fd_backed = False
        try:
            fd = fp.fileno()
            length = os.fstat(fd).st_size
        except (AttributeError, OSError, ValueError):
            fd, length = -1, 0
        # Past Pillow's limit the library refuses, and Pillow's own reader
        # then raises its DecompressionBombError, as without the plugin.
        self._max_pixels = _max_pixels()
        path = _path_of(fd, self.filename) if fd >= 0 and length > EAGER_BYTES else None
        try:
            if path is not None and fp.tell() == 0:
                # A large file of its own: the headers by name now, the
                # pixels on load() through the descriptor Pillow holds.
                facts = dib.info(path, max_pixels=self._max_pixels)
                self._fd_backed = True
                start = fp.read(2)
            else:
                data = fp.read()
                start = data[:2]
                if len(data) <= EAGER_BYTES:
                    self._picture = dib.load(data, max_pixels=self._max_pixels)
                    facts = None
                else:
                    facts = dib.info(data, max_pixels=self._max_pixels)
                    self._data = data
        except dib.Error as error:
            # Pillow goes on to its own readers (see the module's notes).
            raise SyntaxError(f"dib: {error}") from error
        if facts is not None:
            if not facts.converts or facts.mode is None:
                words = facts.refusal.message if facts.refusal else "not read"
                raise SyntaxError(f"dib: {words}")
            self.mode = facts.mode
            self._size = (int(facts.width), abs(int(facts.height)))
            dpi = _dpi(*facts.resolution)
            notes = facts.notes
        else:
            picture = self._picture
            assert picture is not None
            self.mode = picture.mode
            self._size = picture.size
            dpi = picture.dpi
            notes = picture.notes
        self.format = "BMP" if start == b"BM" else "DIB"
        if dpi is not None:
            self.info["dpi"] = dpi
        if notes:
            self.info["dib_notes"] = notes
        if self.mode == "P":
            # The colours arrive with the pixels; until then a grey ramp.
            self.palette = ImagePalette.ImagePalette("RGB", [i for i in range(256) for _ in "rgb"])
        self.tile = [("dib", (0, 0) + self.size, 0, None)]

    def load(self) -> Any:
        if self.tile:
            self._load_picture()
        return Image.Image.load(self)

    def _load_picture(self) -> None:
        picture = self._picture
        if picture is None:
            try:
                if self._fd_backed:
                    self.fp.seek(0)
                    picture = dib.load(self.fp, max_pixels=self._max_pixels)
                else:
                    assert self._data is not None
                    picture = dib.load(self._data, max_pixels=self._max_pixels)
            except dib.Error as error:
                raise OSError(f"dib: {error}") from error
        if picture.size != self.size or picture.mode != self.mode:
            raise OSError(
                f"dib: the file changed after it was opened: {picture.mode} "
                f"{picture.width}x{picture.height}, was {self.mode} "
                f"{self.size[0]}x{self.size[1]}"
            )
        self.im = Image.core.new(self.mode, self.size)
        # Pillow's decoder reads the picture's memory in place (a ctypes
        # array: a buffer it accepts, where a memoryview is refused).
        self.frombytes(picture._buffer(), "raw", (self.mode, picture.stride, 1))
        if self.mode == "P":
            self.palette = ImagePalette.raw("RGB", picture.palette_bytes())
        self.tile = []
        self._data = None
        self._picture = None
        if self._exclusive_fp and self._close_exclusive_fp_after_loading:
            self.fp.close()
            self.fp = None


_lock = threading.Lock()


def register() -> None:
    """Makes ``PIL.Image.open`` try this plugin before Pillow's BMP and DIB
    readers. Calling it again changes nothing."""
    with _lock:
        # Pillow's own readers first, so that ours can go in front of them.
        Image.preinit()
        Image.OPEN[ID] = (DibModuleImageFile, _accept)
        if ID in Image.ID:
            Image.ID.remove(ID)
        Image.ID.insert(0, ID)


def unregister() -> None:
    """Undoes :func:`register`: Pillow's own readers open DIB and BMP again."""
    with _lock:
        if ID in Image.ID:
            Image.ID.remove(ID)
        Image.OPEN.pop(ID, None)


register()
