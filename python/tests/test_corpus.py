"""The shared BMP suite: every file dibtool converts loads through dib with
the pixels of dibtool's PNG, and every file it refuses is refused."""

from __future__ import annotations

import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import dib
from conftest import program_environment
from dibfiles import rgba


def corpus_files(corpus: Path) -> list[Path]:
    return sorted(p for p in corpus.iterdir() if p.suffix in (".dib", ".bmp"))


@pytest.fixture(scope="module")
def converted(corpus: Path, dibtool: Path, tmp_path_factory: pytest.TempPathFactory) -> dict:
    """NAME -> dibtool's PNG, or None where dibtool refused the file."""
    out = tmp_path_factory.mktemp("dibtool")
    files = corpus_files(corpus)
    done = subprocess.run(
        [str(dibtool), "topng", "-q", "-o", str(out)] + [str(p) for p in files],
        capture_output=True,
        text=True,
        timeout=300,
        env=program_environment(),
    )
    assert done.returncode in (0, 1), done.stderr
    result = {}
    for p in files:
        png = out / (p.stem + ".png")
        result[p.name] = png if png.exists() else None
    assert any(result.values()), f"dibtool converted nothing: {done.stderr}"
    return result


def test_every_file_as_dibtool_converts_it(corpus: Path, converted: dict) -> None:
    problems = []
    for path in corpus_files(corpus):
        png = converted[path.name]
        try:
            picture = dib.load(path)
        except dib.Error as error:
            # A JPEG or PNG inside a BMP is where they part: the library
            # names the image and leaves it to a reader of that format,
            # which dibtool is.
            inside = "inside the DIB, which this reader does not decode" in str(error)
            if png is not None and not inside:
                problems.append(f"{path.name}: dibtool converts it, dib.load says {error!r}")
            continue
        if png is None:
            problems.append(f"{path.name}: dibtool refuses it, dib.load reads {picture!r}")
            continue
        with Image.open(png) as image:
            want = np.asarray(image.convert("RGBA"))
        have = rgba(picture)
        if have.shape != want.shape:
            problems.append(f"{path.name}: have {have.shape}, want {want.shape}")
        elif not np.array_equal(have, want):
            count = int(np.any(have != want, axis=2).sum())
            problems.append(f"{path.name}: {count} pixels differ from dibtool's PNG")
        # The same file as bytes gives the same picture.
        assert dib.load(path.read_bytes()).tobytes() == picture.tobytes(), path.name
    assert not problems, "\n".join(problems)


def test_info_agrees_with_load(corpus: Path) -> None:
    for path in corpus_files(corpus):
        facts = dib.info(path)
        try:
            picture = dib.load(path)
        except dib.Error as error:
            assert not facts.converts, f"{path.name}: info says it converts, load says {error}"
            assert facts.refusal is not None and facts.refusal.code == error.code, path.name
            continue
        assert facts.converts, f"{path.name}: info says {facts.refusal}, load reads it"
        assert (facts.width, abs(facts.height)) == picture.size, path.name
        assert facts.mode == picture.mode, path.name
        assert facts.bits_stored == picture.bits_stored, path.name
