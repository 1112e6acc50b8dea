#!/usr/bin/env bash
# Builds the `bench` preset (Release, with Google Benchmark) in build/bench
# and runs bench_transfer, which prints each case's median against its limit
# at the end. Arguments go to the benchmark, e.g. --benchmark_filter=pal4 or
# --benchmark_repetitions=15. Takes a minute or two.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -f scripts/deps.sh ]; then
  bash scripts/deps.sh
fi
cmake --preset bench >/dev/null
cmake --build --preset bench
exec build/bench/bench/bench_transfer "$@"
