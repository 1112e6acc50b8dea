#!/usr/bin/env python3
"""Reference pictures from an independent reader, for tests/normalise.

    pil_oracle.py SOURCE_DIR OUT_DIR

For each .dib and .bmp file of SOURCE_DIR, decodes it with Pillow's BMP
reader (a packed DIB through its DIB reader, a file that starts with "BM"
through its BMP reader) and writes OUT_DIR/NAME.rgba: a first line
"WIDTH HEIGHT MODE" (MODE as Pillow decoded it), then WIDTH x HEIGHT RGBA
pixels, top row first. A file Pillow does not decode gets NAME.err with its
message instead. Pictures of more than 2^24 pixels are not decoded (their
memory would be the test's). Exits 3 when Pillow is missing.
"""
import io
import os
import sys

try:
    from PIL import BmpImagePlugin, Image
except ImportError:
    print("oracle: Pillow is not installed (python3-pil)", file=sys.stderr)
    sys.exit(3)


def decode(data):
    fp = io.BytesIO(data)
    if data[:2] == b"BM":
        image = BmpImagePlugin.BmpImageFile(fp)
    else:
        image = BmpImagePlugin.DibImageFile(fp)
    width, height = image.size
    if width * height > 1 << 24:
        raise ValueError(f"{width} x {height}: too large to decode here")
    image.load()
    return image


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(source)):
        if not name.endswith((".dib", ".bmp")):
            continue
        with open(os.path.join(source, name), "rb") as f:
            data = f.read()
        try:
            image = decode(data)
            mode = image.mode
            rgba = image.convert("RGBA")
        except Exception as error:  # every refusal is an answer here
            with open(os.path.join(out, name + ".err"), "w") as f:
                f.write(f"{type(error).__name__}: {error}\n")
            continue
        with open(os.path.join(out, name + ".rgba"), "wb") as f:
            f.write(f"{rgba.size[0]} {rgba.size[1]} {mode}\n".encode())
            f.write(rgba.tobytes())
    print(f"oracle: Pillow {Image.__version__}")


if __name__ == "__main__":
    main()
