#!/usr/bin/env python3
"""Runs the package's pytest suite, for CTest: exit 77 (skipped) when this
Python lacks pytest, numpy or Pillow, or when pytest collects nothing; under
CI=true those are failures (exit 1). Arguments go to pytest."""

import importlib
import os
import sys

ci = os.environ.get("CI") == "true"


def give_up(why: str) -> None:
    if ci:
        print(f"python.suite: {why} (CI=true: a failure; scripts/deps.sh installs them)")
        sys.exit(1)
    print(f"python.suite: skipped, {why}")
    sys.exit(77)


missing = []
for name, package in (("pytest", "python3-pytest"), ("numpy", "python3-numpy"), ("PIL", "python3-pil")):
    try:
        importlib.import_module(name)
    except ImportError:
        missing.append(f"{name} ({package})")
if missing:
    give_up(f"{sys.executable} has no " + ", ".join(missing))

import pytest  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
code = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", here] + sys.argv[1:])
if code == pytest.ExitCode.NO_TESTS_COLLECTED:
    give_up("pytest collected no tests")
sys.exit(int(code))
