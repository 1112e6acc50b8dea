#!/bin/sh
# extract_block.sh MARKDOWN NAME OUT: writes the fenced code block that
# follows the line "<!-- test: NAME -->" in MARKDOWN to OUT. Fails when
# there is no such block, so a test built from it cannot go on with nothing.
#
# extract_block.sh --bytes MARKDOWN NAME OUT: the block is a hex dump, one
# line per run of bytes ("OFFSET  HH HH ...  comment", after one heading
# line); writes the bytes, checking each line's offset.
set -eu

bytes=0
if [ "$1" = --bytes ]; then
  bytes=1
  shift
fi
markdown=$1 name=$2 out=$3

block=$(awk -v marker="<!-- test: $name -->" '
  state == 0 && $0 == marker { state = 1; next }
  state == 1 { if ($0 ~ /^```/) { state = 2; next } exit 1 }
  state == 2 && /^```/ { found = 1; exit }
  state == 2 { print }
  END { exit found ? 0 : 1 }' "$markdown") || {
  echo "extract_block.sh: no block \"$name\" in $markdown" >&2
  exit 1
}

if [ "$bytes" -eq 0 ]; then
  printf '%s\n' "$block" >"$out"
  exit 0
fi

# The hex pairs of each line, after checking its offset against the bytes
# before it; the comment starts at the first field that is no hex pair.
pairs=$(printf '%s\n' "$block" | awk '
  NR == 1 { next }
  {
    if ($1 + 0 != count) {
      printf "line %d: offset %s, want %d\n", NR, $1, count > "/dev/stderr"
      exit 1
    }
    for (i = 2; i <= NF && $i ~ /^[0-9A-Fa-f][0-9A-Fa-f]$/; ++i) {
      printf "%s ", $i
      ++count
    }
  }')
: >"$out"
for pair in $pairs; do
  # shellcheck disable=SC2059 # the format is the octal escape
  printf "\\$(printf %03o "0x$pair")" >>"$out"
done
