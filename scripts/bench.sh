#!/usr/bin/env bash
# Builds the `bench` preset (Release, -O3, with Google Benchmark) in
# build/bench and runs bench_transfer, which prints each case's median
# against its limit at the end. With --o2 first, the `bench-o2` preset
# (RelWithDebInfo, -O2, as distributions build) instead, in build/bench-o2.
# With --load (after --o2, if both), bench_load instead: the library
# dibload on a 24-bit 4096 x 4096 file, packed and as a BMP file, and on a
# batch of small files, against a plain read() of them.
# With --png instead of --load, bench_png: the PNG encoder per level
# against libpng. Other arguments go to the benchmark, e.g.
# --benchmark_filter=pal4 or --benchmark_repetitions=15. Takes a minute or
# two.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=bench
if [ "${1:-}" = --o2 ]; then
  preset=bench-o2
  shift
fi
program=bench_transfer
if [ "${1:-}" = --load ]; then
  program=bench_load
  shift
elif [ "${1:-}" = --png ]; then
  program=bench_png
  shift
fi
if [ -f scripts/deps.sh ]; then
  bash scripts/deps.sh
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
exec "build/$preset/bench/$program" "$@"
