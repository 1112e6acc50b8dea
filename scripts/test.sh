#!/usr/bin/env bash
# Builds and runs the whole test suite on every build this machine can make:
# each workflow preset of CMakePresets.json (configure, build, test), in the
# order listed there, but fuzz, whose targets run for a bounded time at the
# end (CI=true or DIB_FUZZ=1, scripts/fuzz.sh). A build whose toolchain is
# missing is named as skipped, with how to get it. Formatting is checked on
# every run; clang-tidy runs in CI (CI=true) or with DIB_LINT=1
# (scripts/lint.sh, over the dev build).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

failed=()
skipped=()
passed=()
retried=()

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

# why_not PRESET: prints why PRESET cannot be built here, or nothing. The
# ThreadSanitizer build and the 32-bit builds compile GoogleTest from
# Debian's source package (tsan: so that its own threads are instrumented).
gtest_src=/usr/src/googletest/CMakeLists.txt
why_not() {
  case $1 in
    asan | tsan)
      command -v clang++ >/dev/null ||
        { echo "clang is not installed (bash scripts/deps.sh)"; return; } ;;
  esac
  case $1 in
    tsan | m32 | mingw32)
      [ -f "$gtest_src" ] ||
        { echo "no GoogleTest source in /usr/src/googletest (apt-get install googletest)"; return; } ;;
  esac
  case $1 in
    m32)
      can_build g++ -m32 ||
        echo "g++ cannot build -m32 programs (bash scripts/deps.sh --all, or apt-get install g++-multilib)" ;;
    mingw32)
      if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
        echo "no i686 MinGW-w64 compiler (bash scripts/deps.sh --all, or apt-get install g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32)"
      elif ! command -v wine >/dev/null ||
        ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
        echo "Wine with 32-bit support is not installed (bash scripts/deps.sh --all, or dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386)"
      fi ;;
  esac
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

# run_workflow PRESET WHAT: configure, build and test one preset. Under
# Wine, tests that failed only because Wine crashed run once more, and the
# summary names them. CTest starts and stops Wine itself (a fixture).
run_workflow() {
  local preset=$1 what=$2
  local began=$SECONDS log="build/${preset}.workflow.log"
  echo "=== ${preset}: ${what}"
  if cmake --workflow --preset "$preset" 2>&1 | tee "$log"; then
    passed+=("$preset: $what, $((SECONDS - began)) s")
  elif [ "$preset" = mingw32 ] && only_wine_crashes "$log"; then
    local names
    names=$(sed -n '/The following tests FAILED:/,$p' "$log" |
      sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(SEGFAULT\).*/\1/p' | paste -sd' ')
    echo "=== ${preset}: Wine crashed under $names; running them once more"
    if ctest --preset "$preset" --rerun-failed; then
      retried+=("$preset: Wine crashed under $names; passed when run again")
      passed+=("$preset: $what, $((SECONDS - began)) s")
    else
      failed+=("$preset: $what, $((SECONDS - began)) s")
    fi
  else
    failed+=("$preset: $what, $((SECONDS - began)) s")
  fi
  echo "=== ${preset}: $((SECONDS - began)) s"
}

# scripts/lint.sh: formatting always (it takes a second), clang-tidy in CI
# or when asked (it takes a few minutes). It reads the dev build's
# compilation database.
run_lint() {
  local began=$SECONDS lint_args lint_what
  if [ "${CI:-}" = true ] || [ "${DIB_LINT:-}" = 1 ]; then
    lint_args=()
    lint_what="clang-format and clang-tidy"
  else
    lint_args=(--format)
    lint_what="clang-format"
    skipped+=("clang-tidy: runs in CI (CI=true) or with DIB_LINT=1 (bash scripts/lint.sh)")
  fi
  echo "=== lint: ${lint_what}"
  if bash scripts/lint.sh "${lint_args[@]+"${lint_args[@]}"}"; then
    passed+=("lint: ${lint_what}, $((SECONDS - began)) s")
  else
    failed+=("lint: ${lint_what}, $((SECONDS - began)) s")
  fi
}

mkdir -p build
# CTest ends the Wine session of the Windows build after its last test; a
# run cut short ends it here.
trap '[ ! -d build/mingw32/wineprefix ] ||
  bash scripts/wine-run.sh stop build/mingw32/wineprefix' EXIT
# "  "NAME" - WHAT" for each workflow preset, in the file's order.
while IFS=$'\t' read -r -u 3 preset what; do
  [ "$preset" = fuzz ] && continue
  reason=$(why_not "$preset")
  if [ -n "$reason" ]; then
    skipped+=("$preset: $reason")
  else
    run_workflow "$preset" "$what"
  fi
  [ "$preset" = dev ] && run_lint
done 3< <(cmake --list-presets=workflow |
  sed -nE 's/^  "([^"]+)"( +- (.*))?$/\1\t\3/p')

# The fuzz targets for a bounded time (about a minute each), in CI or when
# asked with DIB_FUZZ=1; scripts/fuzz.sh runs them on their own too.
if [ "${CI:-}" = true ] || [ "${DIB_FUZZ:-}" = 1 ]; then
  reason=$(why_not asan)
  began=$SECONDS
  if [ -n "$reason" ]; then
    skipped+=("fuzz: $reason")
  elif bash scripts/fuzz.sh; then
    passed+=("fuzz: libFuzzer targets, $((SECONDS - began)) s")
  else
    failed+=("fuzz: libFuzzer targets, $((SECONDS - began)) s")
  fi
else
  skipped+=("fuzz: runs in CI (CI=true) or with DIB_FUZZ=1")
fi

echo
echo "=== summary"
for p in "${passed[@]+"${passed[@]}"}"; do echo "passed:  $p"; done
for s in "${skipped[@]+"${skipped[@]}"}"; do echo "skipped: $s"; done
for r in "${retried[@]+"${retried[@]}"}"; do echo "retried: $r"; done
for f in "${failed[@]+"${failed[@]}"}"; do echo "FAILED:  $f"; done
[ ${#failed[@]} -eq 0 ]
