#!/bin/sh
# Runs dib2ppm on small packed DIBs written here and checks the PPM bytes.
#
#   test_dib2ppm.sh WORKDIR PROGRAM...
#
# PROGRAM is the command that runs dib2ppm (under the cross build, the
# emulator followed by dib2ppm.exe). It runs inside WORKDIR on relative file
# names, so an emulator needs no path translation.
set -eu

work=$1
shift
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Writes hex digit pairs (spaces allowed) as bytes.
hex() {
  for pair in $(echo "$*" | sed 's/ //g; s/../& /g'); do
    printf "\\$(printf %03o "0x$pair")"
  done
}

# A 40-byte BITMAPINFOHEADER: width height bits compression clrUsed, each
# as little-endian hex (8 digits, 4 for bits).
header() {
  hex 28000000 "$1" "$2" 0100 "$3" "$4" 00000000 00000000 00000000 "$5" \
    00000000
}

# PPM bytes as hex.
dump() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# A picture from a string of pixel letters, top row first: each letter is
# one pixel, given by the colour table passed as letter=RRGGBB arguments.
pixels() {
  rows=$1
  shift
  out=""
  for pixel in $(echo "$rows" | sed 's/./& /g'); do
    for entry in "$@"; do
      case $entry in "$pixel="*) out="$out${entry#*=}" ;; esac
    done
  done
  echo "$out"
}

ppm_header() { printf 'P6\n%s %s\n255\n' "$1" "$2" | od -An -v -tx1 | tr -d ' \n'; }

# check NAME WANT PROGRAM...: converts NAME.dib, compares NAME.ppm (hex).
check() {
  name=$1 want=$2
  shift 2
  if ! "$@" "$name.dib" "$name.ppm" >"$name.out" 2>&1; then
    fail "$name: dib2ppm failed: $(cat "$name.out")"
    return
  fi
  have=$(dump "$name.ppm")
  [ "$have" = "$want" ] || fail "$name: have $have, want $want"
}

# refuse NAME WORDS PROGRAM...: NAME.dib is refused with WORDS, no PPM.
refuse() {
  name=$1 words=$2
  shift 2
  status=0
  "$@" "$name.dib" "$name.ppm" >"$name.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status have $status, want 1"
  grep -q "$words" "$name.out" || fail "$name: message have '$(cat "$name.out")', want '$words'"
  [ ! -e "$name.ppm" ] || fail "$name: wrote a PPM for a refused file"
}

# 24 bits, 2 x 2: rows padded from 6 to 8 bytes (padding 0xAA, never shown),
# bottom row first, pixels blue-green-red. Top: red, green; bottom: blue,
# (10,20,30).
{
  header 02000000 02000000 1800 00000000 00000000
  hex ff0000 1e140a aaaa   0000ff 00ff00 aaaa
} >rgb24.dib
check rgb24 "$(ppm_header 2 2)ff000000ff000000ff0a141e" "$@"

# 4 bits, 3 x 2, three colours: arrives as 8 bits, one pixel per byte. The
# low nibble of each row's second byte is padding (0xF, not a colour).
{
  header 03000000 02000000 0400 00000000 03000000
  hex 03020100 3c322800 3264c800
  hex 210f0000   012f0000
} >pal4.dib
check pal4 "$(ppm_header 3 2)$(pixels abccba a=010203 b=28323c c=c86432)" "$@"

# 1 bit, 10 x 2: pixels cross a byte edge; most significant bit leftmost.
{
  header 0a000000 02000000 0100 00000000 00000000
  hex 00000000 0080ff00
  hex a0c00000   5f000000
} >bits1.dib
check bits1 "$(ppm_header 10 2)$(pixels 01011111001010000011 0=000000 1=ff8000)" "$@"

# Refused: a missing file, a depth the module does not read, a compressed
# file (RLE8 on 8 bits passes the module's checks; its rows are not pixels),
# and a top-down file (the module delivers no rows for it).
refuse missing "failed to open" "$@"
{ header 02000000 02000000 1000 00000000 00000000; hex 0000000000000000; } >rgb16.dib
refuse rgb16 "not a DIB the module reads" "$@"
{ header 02000000 02000000 0800 01000000 00000000; hex 00000000; } >rle8.dib
refuse rle8 "compressed" "$@"
{ header 02000000 feffffff 1800 00000000 00000000; hex 00000000; } >topdown.dib
refuse topdown "top-down" "$@"

status=0
"$@" >usage.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no arguments: exit status have $status, want 2"

[ "$failures" -eq 0 ] || exit 1
echo "dib2ppm: all checks passed"
