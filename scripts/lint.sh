#!/usr/bin/env bash
# Lint: fails when clang-format (.clang-format) would change any tracked C or
# C++ file, or when clang-tidy (.clang-tidy) finds anything in a source the
# dev build compiles; the findings and the files to reformat are printed.
#   bash scripts/lint.sh            both
#   bash scripts/lint.sh --format   the formatting only (no build needed)
# Configures build/dev when it has no compile_commands.json yet; builds
# nothing. To reformat: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

pick() {
  for tool in "$@"; do
    if command -v "$tool" >/dev/null; then
      echo "$tool"
      return
    fi
  done
  echo "lint: none of $* is installed (bash scripts/deps.sh)" >&2
  exit 2
}
format=$(pick clang-format-14 clang-format)
failed=0

mapfile -t sources < <(git ls-files -- '*.c' '*.h' '*.cpp')
if ! "$format" --dry-run --Werror "${sources[@]}"; then
  echo "lint: files above are not formatted (clang-format -i FILE...)" >&2
  failed=1
fi
if [ "${1:-}" = "--format" ]; then
  exit $failed
fi

runner=$(pick run-clang-tidy-14 run-clang-tidy)
tidy=$(pick clang-tidy-14 clang-tidy)
if [ ! -f build/dev/compile_commands.json ]; then
  cmake --preset dev >/dev/null
fi
jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 2 ] || jobs=2
# Every source of the build but the include probes of tests/structure/,
# half of which must not compile. Findings count in the project's own
# headers (through the include roots too), never in system headers.
# run-clang-tidy prints every invocation's command line: only findings and
# the summary are kept.
headers="^$root/(build/dev/include-roots/|common|hostio|dib|edit|interface|include|winkernel|tests|fuzz|host|format|normalise|tools|examples)/"
tidy_path=$(command -v "$tidy")
rc=0
output=$("$runner" -clang-tidy-binary "$tidy_path" -p build/dev \
  -quiet -j "$jobs" -header-filter "$headers" \
  "^$root/(?!tests/structure/)" 2>&1) || rc=$?
printf '%s\n' "$output" | sed 's/\x1b\[[0-9;]*m//g' |
  grep -v -e "^$tidy_path " -e 'warnings generated' -e '^Suppressed [0-9]' \
    -e '^Use -header-filter' -e '^Running clang-tidy' -e '^$' || true
if [ "$rc" -ne 0 ]; then
  echo "lint: clang-tidy found the above (.clang-tidy; fix, or NOLINT with the reason)" >&2
  failed=1
fi
exit $failed
