#!/usr/bin/env python3
"""dib.load against Pillow's own reader, in one process, with timeit.

    /usr/bin/python3 bench/bench_python.py [--repeat N] [--library PATH]

Makes its inputs in a temporary folder: a 24-bit 4096x4096 picture as a
packed DIB and as a BMP file, and 1,000 small files (64x48, 8- and 24-bit,
packed and BMP, alternating). For each it times dib.load, the same through
the Pillow plugin (Image.open(...).load() with dib.pillow registered), and
Pillow's own reader (Image.open(..., formats=["BMP", "DIB"]).load()),
interleaved, and prints the median of each and the ratio Pillow / dib.load.
The library is DIBLOAD_LIBRARY, else --library, else the release build's
(build/release/load/libdibload.so.0: `cmake --preset release && cmake
--build --preset release`); the Debug builds are no measure of speed.
"""

from __future__ import annotations

import argparse
import os
import statistics
import struct
import sys
import tempfile
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "python" / "src"))


def dib_file(width: int, height: int, bits: int, bmp: bool, seed: int) -> bytes:
    """A picture of `bits` (8 or 24) with a pattern that differs by pixel."""
    import numpy as np

    row_bytes = (width * bits // 8 + 3) // 4 * 4
    y, x = np.mgrid[0:height, 0:row_bytes]
    pixels = ((x * 7 + y * 13 + seed) & 255).astype(np.uint8).tobytes()
    colours = 256 if bits == 8 else 0
    table = bytes((i, 255 - i, (i * 5) & 255, 0)[j] for i in range(colours) for j in range(4))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 3780, 3780, colours, 0)
    body = header + table + pixels
    if not bmp:
        return body
    return struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40 + len(table)) + body





def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--library", default=str(ROOT / "build" / "release" / "load" / "libdibload.so.0"))
    args = parser.parse_args()
    os.environ.setdefault("DIBLOAD_LIBRARY", args.library)

    from PIL import Image

    import dib
    import dib.pillow

    def own(path: Path) -> None:
        with Image.open(path, formats=["BMP", "DIB"]) as image:
            image.load()

    def plugin(path: Path) -> None:
        with Image.open(path) as image:
            assert isinstance(image, dib.pillow.DibModuleImageFile)
            image.load()

    rows = []
    with tempfile.TemporaryDirectory(prefix="bench_python.") as folder:
        base = Path(folder)
        for name, bmp in (("packed DIB", False), ("BMP file", True)):
            path = base / f"large-{int(bmp)}.bin"
            path.write_bytes(dib_file(4096, 4096, 24, bmp, 0))
            cases = {
                "dib.load": lambda p=path: dib.load(p),
                "plugin": lambda p=path: plugin(p),
                "Pillow": lambda p=path: own(p),
            }
            rows.append((f"24-bit 4096x4096, {name}", cases, 1))
        small = []
        for i in range(1000):
            path = base / f"small-{i}.bin"
            path.write_bytes(dib_file(64, 48, (8, 24)[i % 2], i % 4 >= 2, i))
            small.append(path)

        def batch(function):
            return lambda: [function(p) for p in small]

        rows.append(
            (
                "1,000 files of 64x48, 8- and 24-bit",
                {"dib.load": batch(dib.load), "plugin": batch(plugin), "Pillow": batch(own)},
                1,
            )
        )
        # Warm up (page cache, the library and module loaded), then measure
        # each case's repetitions interleaved with the others'.
        for _, cases, _ in rows:
            for function in cases.values():
                function()
        results = []
        for title, cases, number in rows:
            times: dict[str, list[float]] = {k: [] for k in cases}
            for _ in range(args.repeat):
                for key, function in cases.items():
                    times[key].append(timeit.timeit(function, number=number) / number)
            results.append((title, {k: statistics.median(v) for k, v in times.items()}))

    def show(seconds: float) -> str:
        return f"{seconds * 1e3:.2f} ms"

    print(f"Pillow {Image.__version__}, {args.repeat} repetitions, medians")
    print("| case | dib.load | plugin | Pillow | Pillow / dib.load | goal |")
    print("|---|---:|---:|---:|---:|---:|")
    for (title, median), goal in zip(results, ("3x", "3x", "1x")):
        print(
            f"| {title} | {show(median['dib.load'])} | {show(median['plugin'])} | "
            f"{show(median['Pillow'])} | {median['Pillow'] / median['dib.load']:.2f}x | {goal} |"
        )


if __name__ == "__main__":
    main()
