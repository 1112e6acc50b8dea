#!/usr/bin/env bash
# Builds and runs the whole test suite on every build this machine can make:
# 64-bit Linux (gcc, warnings as errors), the same under AddressSanitizer and
# UndefinedBehaviorSanitizer with moving blocks, the multi-threaded suites
# under ThreadSanitizer, and, where their toolchains are installed, 32-bit
# Linux and the 32-bit Windows DLL under Wine.
# Builds that cannot be made here are named as skipped, with how to get them.
# Formatting is checked on every run; clang-tidy runs in CI (CI=true) or
# with DIB_LINT=1 (scripts/lint.sh, over the dev build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

failed=()
skipped=()
passed=()
retried=()

# run_suite PRESET: configure, build and test one preset. The Windows
# build's tests run under Wine, whose server is started before CTest and
# stopped after it (scripts/wine-run.sh closes its streams).
run_suite() {
  local preset=$1
  local began=$SECONDS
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
  local wine_prefix="build/${preset}/wineprefix"
  if [ "$preset" = mingw32 ]; then
    trap "bash scripts/wine-run.sh stop '$wine_prefix'" EXIT
    bash scripts/wine-run.sh start "$wine_prefix"
  fi
  local what
  case $preset in
    dev) what="64-bit Linux" ;;
    asan) what="64-bit Linux, AddressSanitizer and UBSan" ;;
    tsan) what="64-bit Linux, ThreadSanitizer, the multi-threaded suites" ;;
    m32) what="32-bit Linux" ;;
    mingw32) what="32-bit Windows, dib.dll under Wine" ;;
    *) what=$preset ;;
  esac
  if run_ctest "$preset"; then
    passed+=("$preset: $what, $((SECONDS - began)) s")
  else
    failed+=("$preset: $what, $((SECONDS - began)) s")
  fi
  if [ "$preset" = mingw32 ]; then
    bash scripts/wine-run.sh stop "$wine_prefix"
    trap - EXIT
  fi
  echo "=== ${preset}: $((SECONDS - began)) s"
}

# only_wine_crashes LOG: every test that CTest lists as failed in LOG died of
# a Linux SIGSEGV. Under Wine that is Wine itself crashing (seen now and then
# as a test program exits on a busy machine); a fault of the program under
# test is a Windows exception there (a page fault exits with 5, the low byte
# of 0xC0000005), and a failed check an exit code: both are listed as
# "Failed", never as "SEGFAULT".
only_wine_crashes() {
  local listed crashed
  listed=$(sed -n '/The following tests FAILED:/,$p' "$1" |
    grep -cE '^[[:space:]]+[0-9]+ - ' || true)
  crashed=$(sed -n '/The following tests FAILED:/,$p' "$1" |
    grep -cE '^[[:space:]]+[0-9]+ - .*\(SEGFAULT\)' || true)
  [ "$listed" -gt 0 ] && [ "$listed" -eq "$crashed" ]
}

# run_ctest PRESET: CTest for one preset. Under Wine, tests that failed only
# because Wine crashed run once more, and the summary names them.
run_ctest() {
  local log="build/${1}.ctest.log"
  if ctest --preset "$1" 2>&1 | tee "$log"; then
    return 0
  fi
  [ "$1" = mingw32 ] && only_wine_crashes "$log" || return 1
  local names
  names=$(sed -n '/The following tests FAILED:/,$p' "$log" |
    sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(SEGFAULT\).*/\1/p' | paste -sd' ')
  echo "=== $1: Wine crashed under $names; running them once more"
  ctest --preset "$1" --rerun-failed || return 1
  retried+=("$1: Wine crashed under $names; passed when run again")
}

# can_build FLAGS...: the C++ compiler builds and links a program with them.
can_build() {
  local probe
  probe=$(mktemp -d)
  echo 'int main() { return 0; }' >"$probe/probe.cpp"
  local ok=0
  "$@" "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

mkdir -p build
run_suite dev

# scripts/lint.sh: formatting always (it takes a second), clang-tidy in CI
# or when asked (it takes a few minutes).
began=$SECONDS
if [ "${CI:-}" = true ] || [ "${DIB_LINT:-}" = 1 ]; then
  lint_args=()
  lint_what="clang-format and clang-tidy"
else
  lint_args=(--format)
  lint_what="clang-format"
  skipped+=("clang-tidy: runs in CI (CI=true) or with DIB_LINT=1 (bash scripts/lint.sh)")
fi
echo "=== lint: ${lint_what}"
if bash scripts/lint.sh "${lint_args[@]}"; then
  passed+=("lint: ${lint_what}, $((SECONDS - began)) s")
else
  failed+=("lint: ${lint_what}, $((SECONDS - began)) s")
fi
if command -v clang++ >/dev/null; then
  run_suite asan
else
  skipped+=("asan: clang is not installed (bash scripts/deps.sh)")
fi

# The ThreadSanitizer build and the 32-bit builds compile GoogleTest from
# Debian's source package (tsan: so that its own threads are instrumented).
gtest_src=/usr/src/googletest/CMakeLists.txt
if ! command -v clang++ >/dev/null; then
  skipped+=("tsan: clang is not installed (bash scripts/deps.sh)")
elif [ ! -f "$gtest_src" ]; then
  skipped+=("tsan: no GoogleTest source in /usr/src/googletest (apt-get install googletest)")
else
  run_suite tsan
fi

if [ ! -f "$gtest_src" ]; then
  skipped+=("m32, mingw32: no GoogleTest source in /usr/src/googletest (apt-get install googletest)")
else
  if can_build g++ -m32; then
    run_suite m32
  else
    skipped+=("m32: g++ cannot build -m32 programs (bash scripts/deps.sh --all, or apt-get install g++-multilib)")
  fi
  if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
    skipped+=("mingw32: no i686 MinGW-w64 compiler (bash scripts/deps.sh --all, or apt-get install g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32)")
  elif ! command -v wine >/dev/null || ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    skipped+=("mingw32: Wine with 32-bit support is not installed (bash scripts/deps.sh --all, or dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386)")
  else
    run_suite mingw32
  fi
fi

# The fuzz targets for a bounded time (about a minute each), in CI or when
# asked with DIB_FUZZ=1; scripts/fuzz.sh runs them on their own too.
if [ "${CI:-}" = true ] || [ "${DIB_FUZZ:-}" = 1 ]; then
  began=$SECONDS
  if bash scripts/fuzz.sh; then
    passed+=("fuzz: libFuzzer targets, $((SECONDS - began)) s")
  else
    failed+=("fuzz: libFuzzer targets, $((SECONDS - began)) s")
  fi
else
  skipped+=("fuzz: runs in CI (CI=true) or with DIB_FUZZ=1")
fi

echo
echo "=== summary"
for p in "${passed[@]}"; do echo "passed:  $p"; done
for s in "${skipped[@]+"${skipped[@]}"}"; do echo "skipped: $s"; done
for r in "${retried[@]+"${retried[@]}"}"; do echo "retried: $r"; done
for f in "${failed[@]+"${failed[@]}"}"; do echo "FAILED:  $f"; done
[ ${#failed[@]} -eq 0 ]
