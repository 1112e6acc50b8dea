#!/usr/bin/env python3
"""Runs dibload_host and dibtool on every file of the folders given and
checks that they agree: where dibtool makes a PNG, the host prints the
same pixels (PIL reads the PNG); where dibtool refuses, the host refuses
with the same words.

    test_dibload_host.py HOST DIBTOOL FOLDER...

A folder that is missing is skipped with a message (exit 77, which CTest
counts as skipped), or fails under CI=true.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image


def read_pnm(data):
    """(mode, width, height, pixel bytes) of a binary PPM or PAM."""
    if data.startswith(b"P7\n"):
        head, _, body = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if line)
        return "RGBA", int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), body
    parts = data.split(b"\n", 3)
    width, height = (int(v) for v in parts[1].split())
    return "RGB", width, height, parts[3]


def main():
    host, dibtool, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures, checked, missing = [], 0, []
    with tempfile.TemporaryDirectory() as work:
        for folder in folders:
            if not os.path.isdir(folder):
                missing.append(folder)
                continue
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or name.endswith(".md"):
                    continue
                png = os.path.join(work, "out.png")
                tool = subprocess.run([dibtool, "topng", path, png],
                                      capture_output=True)
                ran = subprocess.run([host, path], capture_output=True)
                checked += 1
                if tool.returncode != 0:
                    # dibtool: PATH: WORDS, as the host says them.
                    want = tool.stderr.decode().strip().splitlines()[-1]
                    have = ran.stderr.decode().strip()
                    if ran.returncode == 0 or \
                            have.split(": ", 2)[2:] != want.split(": ", 2)[2:]:
                        failures.append(f"{name}: dibtool refuses ({want}), "
                                        f"the host: {ran.returncode} {have}")
                    continue
                if ran.returncode != 0:
                    failures.append(f"{name}: the host refuses: {ran.stderr!r}")
                    continue
                mode, width, height, pixels = read_pnm(ran.stdout)
                with Image.open(png) as image:
                    want = image.convert(mode)
                    if want.size != (width, height) or \
                            want.tobytes() != pixels:
                        failures.append(f"{name}: pixels differ from dibtool's "
                                        f"{want.size} {mode} PNG")
    for f in failures:
        print("FAIL:", f)
    print(f"{checked} files, {len(failures)} differ")
    if missing:
        message = "missing: " + ", ".join(missing)
        if os.environ.get("CI") == "true":
            print(message, "(CI=true: the corpus may not go unchecked)")
            return 1
        print(message, "(skipped)")
        return 77 if not failures else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
