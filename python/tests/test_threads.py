"""Loads from several threads at once (ctypes lets go of the GIL for each
call, so they do run together in the library): each gives what it gives
alone."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import dib
from dibfiles import make, pattern


def test_concurrent_loads(tmp_path: Path) -> None:
    files = []
    for i, (bits, width, height) in enumerate(
        [(1, 301, 40), (4, 77, 90), (8, 130, 64), (24, 257, 129), (32, 64, 33)]
    ):
        model = pattern(width, height, bits)
        path = tmp_path / f"{i}.dib"
        path.write_bytes(make(model, bmp=i % 2 == 1))
        files.append((path, model.expected_bytes()))
    work = [files[i % len(files)] for i in range(200)]

    def one(job):
        index, (path, want) = job
        # Paths, bytes and file objects all at once.
        source = (path, path.read_bytes(), open(path, "rb"))[index % 3]
        picture = dib.load(source)
        if hasattr(source, "close"):
            source.close()
        return np.asarray(picture).tobytes() == want, picture.tobytes() == want

    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(one, enumerate(work)))
    assert all(a and b for a, b in results)
