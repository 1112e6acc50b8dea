#!/usr/bin/env bash
# Peak memory and time of dibtool on large pictures: by default 21844 x
# 32767 (2 GiB of 24-bit rows, the largest the module's 16-bit stride and
# height allow), made here as sparse files, in four shapes: a plain 24-bit
# packed DIB, the same as a BMP file (a file header in front), a 32-bit
# picture with alpha (a V5 header with bit fields; converted to a packed
# 24-bit copy and an alpha plane) and a top-down 24-bit DIB (its rows
# reordered into a packed copy). Builds the release preset.
#
#   bash bench/dibtool_memory.sh [WIDTH HEIGHT]
#   SHAPES="plain alpha" bash bench/dibtool_memory.sh   (some of plain, bmp,
#       alpha, topdown; all four by default, one after the other)
#   DIBTOOL=path/to/dibtool bash bench/dibtool_memory.sh   (another build)
#   MAX_PIXELS=N bash bench/dibtool_memory.sh   (dibtool's --max-pixels; 0, the
#       default here, lifts it; empty: the tool's own default)
#   FILE_SIZE=4294967295 bash bench/dibtool_memory.sh 1 1  (the plain picture
#       at the start of a larger sparse file, what follows it never read)
#
# For each run it prints the wall time, the peak resident set (from
# /usr/bin/time), the peak of what the process holds in memory (its
# anonymous memory plus its memfd copies, which live in shared memory and
# do not show in the resident set unless mapped) and the peak of its
# private copies on disk (unnamed temporary files: page cache, which the
# kernel may write out and reclaim, so not held). The pixel buffer
# READBITMAP fills is stride x height bytes. Needs about three times the
# largest input in free memory, and as much on disk (sparse).
set -euo pipefail
cd "$(dirname "$0")/.."

width=${1:-21844}
height=${2:-32767}
shapes=${SHAPES:-plain bmp alpha topdown}
stride=$(( (24 * width + 31) / 32 * 4 ))
pixels=$(( stride * height ))

tool=${DIBTOOL:-}
if [ -z "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target dibtool dibtool_module >/dev/null
  tool=build/release/host/dibtool
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dibtool-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

le32() {
  local v=$(( $1 & 0xFFFFFFFF ))
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
  printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
le16() {
  local v=$1
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
}
# info40 WIDTH HEIGHT BITS COMPRESSION IMAGE_BYTES: the first 40 bytes of
# an info header of any size (its size field separately).
info40() {
  le32 "$1"; le32 "$2"; le16 1; le16 "$3"
  le32 "$4"; le32 "$5"; le32 2835; le32 2835; le32 0; le32 0
}

# make SHAPE: writes $work/SHAPE.* and prints its name.
make() {
  local f
  case $1 in
    plain)
      f=$work/plain.dib
      { le32 40; info40 "$width" "$height" 24 0 "$pixels"; } >"$f"
      truncate -s $(( 40 + pixels )) "$f"
      if [ -n "${FILE_SIZE:-}" ]; then truncate -s "$FILE_SIZE" "$f"; fi ;;
    bmp)
      f=$work/plain.bmp
      { printf 'BM'; le32 $(( 14 + 40 + pixels )); le32 0; le32 54
        le32 40; info40 "$width" "$height" 24 0 "$pixels"; } >"$f"
      truncate -s $(( 14 + 40 + pixels )) "$f" ;;
    alpha)
      # A V5 header: bit fields with an alpha mask, then sRGB, no profile.
      local rows=$(( 4 * width * height ))
      f=$work/alpha.dib
      { le32 124; info40 "$width" "$height" 32 3 "$rows"
        le32 0x00FF0000; le32 0x0000FF00; le32 0x000000FF; le32 0xFF000000
        le32 0x73524742; head -c 48 /dev/zero; le32 4; le32 0; le32 0
        le32 0; } >"$f"
      truncate -s $(( 124 + rows )) "$f" ;;
    topdown)
      f=$work/topdown.dib
      { le32 40; info40 "$width" $(( -height )) 24 0 "$pixels"; } >"$f"
      truncate -s $(( 40 + pixels )) "$f" ;;
    *) echo "unknown shape: $1 (plain, bmp, alpha, topdown)" >&2; exit 2 ;;
  esac
  echo "$f"
}

# peak PID: samples the process every 20 ms until it ends; prints the peak
# of anonymous memory plus the bytes held by its memfd copies (their
# allocated blocks: a copy of only the headers is a hole), and the peak of
# its unnamed files on disk, in MiB.
peak() {
  local pid=$1 best=0 disk=0 anon copies memfd tmp total
  while kill -0 "$pid" 2>/dev/null; do
    anon=$(awk '/^RssAnon:/ {printf "%.0f", $2 * 1024}' "/proc/$pid/status" 2>/dev/null || echo 0)
    # Each file once, though the module's handle opens it again.
    copies=$(for fd in /proc/"$pid"/fd/*; do
      case $(readlink "$fd" 2>/dev/null) in
        /memfd:*) echo "m $(stat -L -c '%i %b %B' "$fd" 2>/dev/null)" ;;
        "$work"/*) ;;  # the output, unnamed until it is complete
        *" (deleted)") echo "d $(stat -L -c '%i %b %B' "$fd" 2>/dev/null)" ;;
      esac
    done | sort -u)
    memfd=$(awk '$1 == "m" {n += $3 * $4} END {printf "%.0f", n}' <<<"$copies")
    tmp=$(awk '$1 == "d" {n += $3 * $4} END {printf "%.0f", n}' <<<"$copies")
    total=$(( ${anon:-0} + memfd ))
    (( total > best )) && best=$total
    (( tmp > disk )) && disk=$tmp
    sleep 0.02
  done
  echo "$(( best / 1048576 )) $(( disk / 1048576 ))"
}

run() {
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" &
  local pid=$!
  # /usr/bin/time's child is dibtool.
  sleep 0.05
  local child
  child=$(pgrep -P "$pid" | head -1 || true)
  local held=0 disk=0
  if [ -n "$child" ]; then read -r held disk < <(peak "$child"); fi
  wait "$pid" || { echo "$label failed: $(cat "$work/err")"; return; }
  read -r seconds rss <"$work/time"
  printf "%-34s %8.2f s %8d MiB %8d MiB %8d MiB\n" "$label" "$seconds" \
    $(( rss / 1024 )) "$held" "$disk"
}

echo "pictures: ${width} x ${height}, pixel buffer $(( pixels / 1048576 )) MiB"
printf "%-34s %10s %12s %12s %12s\n" "run" "time" "peak RSS" "peak held" \
  "peak disk"
# The default picture is over dibtool's default pixel limit: lifted here
# (MAX_PIXELS sets another; an empty one gives the tool's default).
limit=(--max-pixels="${MAX_PIXELS-0}")
if [ -z "${MAX_PIXELS-0}" ]; then limit=(); fi
for shape in $shapes; do
  file=$(make "$shape")
  run "$shape: cat ($(( $(stat -c %s "$file") / 1048576 )) MiB)" cat "$file"
  run "$shape: dibtool info" "$tool" info "${limit[@]}" "$file"
  run "$shape: dibtool topng" "$tool" topng "${limit[@]}" "$file" "$work/out.png"
  rm -f "$file" "$work/out.png"
done
