"""The package installed as a user installs it: by pip into a virtual
environment (no index, no build isolation), and by cmake --install beside
the library, each then run outside the source tree."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import SOURCE, need

SAMPLE = SOURCE / "samples" / "gradient-24.dib"
PROGRAM = (
    "import dib, sys; p = dib.load(sys.argv[1]); "
    "print(p.width, p.height, p.mode, dib.__file__)"
)


def clean_environment() -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DIB", "PYTHON"))}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def sample_size() -> tuple[str, str]:
    import dib

    picture = dib.load(SAMPLE)
    return str(picture.width), str(picture.height)


def test_pip_install_into_a_venv(tmp_path: Path) -> None:
    library = os.environ.get("DIBLOAD_LIBRARY")
    if not library:
        need("libdibload", "DIBLOAD_LIBRARY names no library (CTest sets it)")
    # A copy of the package: an in-tree build writes into the folder it builds.
    package = tmp_path / "python"
    shutil.copytree(SOURCE / "python", package, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "v"
    env = clean_environment()
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, env=env, timeout=120)
    done = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index", "-q", str(package)],
        capture_output=True, text=True, env=env, timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    env["DIBLOAD_LIBRARY"] = library
    done = subprocess.run([str(venv / "bin" / "python"), "-c", PROGRAM, str(SAMPLE)],
                          capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    width, height, mode, where = done.stdout.split()
    assert (width, height, mode) == sample_size() + ("RGB",)
    assert Path(where).is_relative_to(venv), f"imported from {where}"
    installed = Path(where).parent
    assert (installed / "py.typed").exists()


def test_cmake_install_beside_the_library(tmp_path: Path) -> None:
    build = os.environ.get("DIB_BUILD_DIR")
    if not build:
        need("the build folder", "DIB_BUILD_DIR is not set (CTest sets it)")
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "dib" / "__init__.py").exists() and (site / "dib" / "py.typed").exists()
    if not list(prefix.glob("lib*/**/libdibload.so.0")):
        pytest.skip("this build's install rules put no libdibload.so.0 under the prefix")
    env = clean_environment()
    env["PYTHONPATH"] = str(site)
    # Moved after the install: the package finds the library from where it lies.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    env["PYTHONPATH"] = str(moved / "lib" / "python3" / "dist-packages")
    done = subprocess.run(["/usr/bin/python3", "-c", PROGRAM, str(SAMPLE)],
                          capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    width, height, mode, where = done.stdout.split()
    assert (width, height, mode) == sample_size() + ("RGB",)
    assert Path(where).is_relative_to(moved)


def test_the_library_is_found_without_dibload_library(tmp_path: Path) -> None:
    library = os.environ.get("DIBLOAD_LIBRARY")
    if not library:
        need("libdibload", "DIBLOAD_LIBRARY names no library (CTest sets it)")
    folder = str(Path(library).resolve().parent)
    env = clean_environment()
    env["PYTHONPATH"] = str(SOURCE / "python" / "src")
    show = "import dib, dib._native as n, sys; {}; p = dib.load(sys.argv[1]); print(n.library()._name, p.width)"
    # By the loader's search, through LD_LIBRARY_PATH.
    done = subprocess.run(["/usr/bin/python3", "-c", show.format("pass"), str(SAMPLE)],
                          capture_output=True, text=True, timeout=60,
                          env=dict(env, LD_LIBRARY_PATH=folder))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["libdibload.so.0", sample_size()[0]]
    # In a prefix's library folder (/usr/local/lib, /opt/dib/lib), here one of ours.
    done = subprocess.run(["/usr/bin/python3", "-c", show.format(f"n._PREFIX_DIRS = ({folder!r},)"), str(SAMPLE)],
                          capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [os.path.join(folder, "libdibload.so.0"), sample_size()[0]]
