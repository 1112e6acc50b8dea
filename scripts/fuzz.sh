#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time
# over its corpus, fuzz/corpus/<target>. New inputs go to a work folder in
# build/fuzz/work/; with --merge, those that add coverage are merged into
# the committed corpus (then commit them). A crash or a failed invariant
# leaves its input in build/fuzz/artifacts/ and fails the run: make it a
# file of tests/regress/<target>/ with the status it must return.
#
#   scripts/fuzz.sh [--time SECONDS] [--merge] [TARGET...]
#
# Default: 60 seconds for each of fuzz_unpack, fuzz_read, fuzz_fill,
# fuzz_normalise, fuzz_load, fuzz_pe and fuzz_huffman.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
merge=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_unpack fuzz_read fuzz_fill fuzz_normalise fuzz_load fuzz_pe
    fuzz_huffman)

mkdir -p build
echo "=== fuzz: configure and build"
if ! cmake --preset fuzz >build/fuzz.configure.log 2>&1; then
  cat build/fuzz.configure.log
  exit 1
fi
cmake --build --preset fuzz

# Scratch files of runs that died (fuzz_read and fuzz_normalise keep one
# per process).
for f in /dev/shm/dib-fuzz-read-*.dib /dev/shm/dib-fuzz-normalise-*.dib; do
  [ -e "$f" ] || continue
  pid=${f##*-}; pid=${pid%.dib}
  kill -0 "$pid" 2>/dev/null || rm -f "$f"
done

failed=()
for t in "${targets[@]}"; do
  program=build/fuzz/fuzz/$t
  corpus=fuzz/corpus/$t
  work=build/fuzz/work/$t
  artifacts=build/fuzz/artifacts/$t
  log=build/fuzz/logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  max_len=4096
  case $t in fuzz_read | fuzz_normalise | fuzz_load | fuzz_pe) max_len=32768 ;; esac
  # fuzz_load takes the normaliser's inputs through the whole library.
  [ "$t" != fuzz_load ] || corpus=fuzz/corpus/fuzz_normalise
  echo "=== $t: ${seconds} s"
  status=0
  "$program" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len="$max_len" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts/" "$work" "$corpus" >"$log" 2>&1 || status=$?
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  echo "$t: ${execs:-?} executions (${rate:-?}/s), cov ${cov:-?}, ft ${ft:-?}"
  if [ $status -ne 0 ]; then
    grep -E 'invariant failed|ERROR:|runtime error|SUMMARY' "$log" | head -5 || true
    echo "$t FAILED (exit $status); log: $log; input: $(ls -t "$artifacts" | head -1)"
    failed+=("$t")
    continue
  fi
  if [ $merge -eq 1 ]; then
    before=$(ls "$corpus" | wc -l)
    "$program" -merge=1 -max_len="$max_len" "$corpus" "$work" >>"$log" 2>&1
    echo "$t: merged $(( $(ls "$corpus" | wc -l) - before )) inputs into $corpus"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
