#!/usr/bin/env bash
# Peak memory and time of dibtool on one large picture: a 24-bit 21844 x
# 32767 packed DIB (2 GiB of rows, the largest the module's 16-bit stride
# and height allow), made here as a sparse file. Builds the release preset.
#
#   bash bench/dibtool_memory.sh [WIDTH HEIGHT]
#   DIBTOOL=path/to/dibtool bash bench/dibtool_memory.sh   (another build)
#   MAX_PIXELS=N bash bench/dibtool_memory.sh   (dibtool's --max-pixels; 0, the
#       default here, lifts it; empty: the tool's own default)
#   FILE_SIZE=4294967295 bash bench/dibtool_memory.sh 1 1  (the picture at
#       the start of a larger sparse file, what follows it never read)
#
# For each run it prints the wall time, the peak resident set (from
# /usr/bin/time) and the peak of what the process holds in all: its
# anonymous memory plus the sealed private copies (memfd), which live in
# shared memory and do not show in the resident set unless mapped. The
# pixel buffer READBITMAP fills is stride x height bytes. Needs about three
# times the picture in free memory, and as much on disk (sparse).
set -euo pipefail
cd "$(dirname "$0")/.."

width=${1:-21844}
height=${2:-32767}
stride=$(( (24 * width + 31) / 32 * 4 ))
pixels=$(( stride * height ))
size=$(( 40 + pixels ))

tool=${DIBTOOL:-}
if [ -z "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target dibtool dibtool_module >/dev/null
  tool=build/release/host/dibtool
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dibtool-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

le32() {
  local v=$1
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
  printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
le16() {
  local v=$1
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
}
{
  le32 40; le32 "$width"; le32 "$height"; le16 1; le16 24
  le32 0; le32 "$pixels"; le32 2835; le32 2835; le32 0; le32 0
} >"$work/big.dib"
truncate -s "$size" "$work/big.dib"
if [ -n "${FILE_SIZE:-}" ]; then
  truncate -s "$FILE_SIZE" "$work/big.dib"
  size=$FILE_SIZE
fi
# The same picture as a BMP file: a 14-byte file header in front.
{
  printf 'BM'; le32 $(( 14 + 40 + pixels )); le32 0; le32 54
  head -c 40 "$work/big.dib"
} >"$work/big.bmp"
truncate -s $(( 14 + 40 + pixels )) "$work/big.bmp"

# peak PID: samples the process every 20 ms until it ends; prints the peak
# of anonymous memory plus the bytes held by its memfd copies (their
# allocated blocks: a copy of only the headers is a hole), in MiB.
peak() {
  local pid=$1 best=0 anon memfd total
  while kill -0 "$pid" 2>/dev/null; do
    anon=$(awk '/^RssAnon:/ {printf "%d", $2 * 1024}' "/proc/$pid/status" 2>/dev/null || echo 0)
    # Each memory file once, though the module's handle opens it again.
    memfd=$(for fd in /proc/"$pid"/fd/*; do
      case $(readlink "$fd" 2>/dev/null) in
        /memfd:*) stat -L -c '%i %b %B' "$fd" 2>/dev/null ;;
      esac
    done | sort -u | awk '{n += $2 * $3} END {printf "%d", n}')
    total=$(( ${anon:-0} + memfd ))
    (( total > best )) && best=$total
    sleep 0.02
  done
  echo $(( best / 1048576 ))
}

run() {
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" &
  local pid=$!
  # /usr/bin/time's child is dibtool.
  sleep 0.05
  local child
  child=$(pgrep -P "$pid" | head -1 || true)
  local held=0
  if [ -n "$child" ]; then held=$(peak "$child"); fi
  wait "$pid" || { echo "$label failed: $(cat "$work/err")"; return; }
  read -r seconds rss <"$work/time"
  printf "%-40s %8.2f s %8d MiB %8d MiB\n" "$label" "$seconds" $(( rss / 1024 )) "$held"
}

echo "picture: 24-bit ${width} x ${height}, file $(( size / 1048576 )) MiB," \
  "pixel buffer $(( pixels / 1048576 )) MiB"
printf "%-40s %10s %12s %12s\n" "run" "time" "peak RSS" "peak held"
run "cat (reading the file once)" cat "$work/big.dib"
# The default picture is over dibtool's default pixel limit: lifted here
# (MAX_PIXELS sets another; an empty one gives the tool's default).
limit=(--max-pixels="${MAX_PIXELS-0}")
if [ -z "${MAX_PIXELS-0}" ]; then limit=(); fi
run "dibtool info (snapshot, normalise, probe)" "$tool" info "${limit[@]}" "$work/big.dib"
run "dibtool topng" "$tool" topng "${limit[@]}" "$work/big.dib" "$work/big.png"
rm -f "$work/big.png"
run "dibtool topng, a BMP file" "$tool" topng "${limit[@]}" "$work/big.bmp" "$work/big.png"
