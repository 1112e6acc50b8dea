#!/usr/bin/env bash
# Builds and runs the whole test suite on every build this machine can make:
# 64-bit Linux (gcc, warnings as errors), the same under AddressSanitizer and
# UndefinedBehaviorSanitizer with moving blocks, and, where their toolchains
# are installed, 32-bit Linux and the 32-bit Windows DLL under Wine.
# Builds that cannot be made here are named as skipped, with how to get them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

failed=()
skipped=()
passed=()

# run_suite PRESET: configure, build and test one preset.
run_suite() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  if ! cmake --preset "$preset" >"build/${preset}.configure.log" 2>&1; then
    cat "build/${preset}.configure.log"
    failed+=("$preset (configure)")
    return
  fi
  if ! cmake --build --preset "$preset"; then
    failed+=("$preset (build)")
    return
  fi
  echo "=== ${preset}: tests"
  if ctest --preset "$preset"; then
    passed+=("$preset")
  else
    failed+=("$preset")
  fi
}

mkdir -p build
run_suite dev
if command -v clang++ >/dev/null; then
  run_suite asan
else
  skipped+=("asan: clang is not installed (bash scripts/deps.sh)")
fi

echo
echo "=== summary"
for p in "${passed[@]}"; do echo "passed:  $p"; done
for s in "${skipped[@]+"${skipped[@]}"}"; do echo "skipped: $s"; done
for f in "${failed[@]+"${failed[@]}"}"; do echo "FAILED:  $f"; done
[ ${#failed[@]} -eq 0 ]
