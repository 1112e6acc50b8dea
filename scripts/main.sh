#!/usr/bin/env bash
# The main job: build the module and dibtool, then convert every sample
# packed DIB in samples/ to PNG in out/samples/. Runs from anywhere; paths are
# taken from the repository root. Needs cmake, ninja, g++ and libpng-dev,
# which scripts/deps.sh installs when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f scripts/deps.sh ]; then
  bash scripts/deps.sh
fi
for tool in cmake ninja g++; do
  command -v "$tool" >/dev/null || {
    echo "main.sh: $tool is missing (apt-get install cmake ninja-build g++ libpng-dev)" >&2
    exit 1
  }
done

build=build/main
out=out/samples

# The main preset: the release build (no tests) in build/main.
cmake --preset main >/dev/null
cmake --build --preset main

"$build/host/dibtool" topng -o "$out" samples/*.dib
echo "The pictures are in $(pwd)/$out/"
