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

# refuse NAME WORDS PROGRAM...: NAME.dib is refused with status 1 and one
# line of message matching WORDS (an extended regular expression); NAME.ppm,
# made beforehand, keeps its contents and no temporary file is left.
refuse() {
  name=$1 words=$2
  shift 2
  echo old >"$name.ppm"
  status=0
  "$@" "$name.dib" "$name.ppm" >"$name.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status have $status, want 1"
  grep -Eq "$words" "$name.out" || fail "$name: message have '$(cat "$name.out")', want '$words'"
  [ "$(wc -l <"$name.out")" -eq 1 ] || fail "$name: more than one line: $(cat "$name.out")"
  [ "$(cat "$name.ppm")" = old ] || fail "$name: changed the PPM already there"
  ! ls "$name".ppm?* >/dev/null 2>&1 || fail "$name: left $(ls "$name".ppm?*)"
  rm -f "$name.ppm"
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

# Refused, each in words: files the module would deliver as another picture
# or as none, and files that are no packed DIB at all.
# sized SIZE WIDTH HEIGHT BITS COMPRESSION CLRUSED: a header of SIZE bytes
# (hex) whose first 40 bytes are laid out as the 40-byte one.
sized() {
  hex "$1" "$2" "$3" 0100 "$4" "$5" 00000000 00000000 00000000 "$6" 00000000
}
rows8=0000000000000000
refuse missing "the file failed to open" "$@"
{ header 02000000 02000000 1000 00000000 00000000; hex $rows8 $rows8; } >rgb16.dib
refuse rgb16 "16 bits per pixel" "$@"
{ header 02000000 02000000 0800 01000000 00000000; hex 00000000; } >rle8.dib
refuse rle8 "compressed \\(RLE8\\)" "$@"
{ header 02000000 feffffff 1800 00000000 00000000; hex $rows8 $rows8; } >topdown.dib
refuse topdown "top-down rows \\(height -2\\)" "$@"
{ sized 7c000000 02000000 02000000 1800 00000000 00000000; hex $rows8; } >v5.dib
refuse v5 "a header of 124 bytes \\(a V5 header\\)" "$@"
{ sized 6c000000 02000000 02000000 1800 00000000 00000000; hex $rows8; } >v4.dib
refuse v4 "a header of 108 bytes \\(a V4 header\\)" "$@"
{ hex 0c000000 0200 0200 0100 1800; hex $rows8 $rows8 $rows8 $rows8 $rows8; } >os2.dib
refuse os2 "a 12-byte OS/2 header" "$@"
{ hex 424d 46000000 00000000 36000000; header 02000000 02000000 1800 00000000 00000000; hex $rows8 $rows8; } >bmp.dib
refuse bmp "a BMP file: a 14-byte BM file header" "$@"
{ hex 89504e470d0a1a0a 0000000d49484452; hex $rows8 $rows8 $rows8 $rows8 $rows8; } >png.dib
refuse png "a PNG file, not a packed DIB" "$@"
{ hex ffd8ffe000104a464946; hex $rows8 $rows8 $rows8 $rows8 $rows8; } >jpeg.dib
refuse jpeg "a JPEG file, not a packed DIB" "$@"
{ header 02000000 02000000 1800 00000000 02000000; hex 0000ff00 00ff0000 $rows8 $rows8; } >table24.dib
refuse table24 "a 24-bit file with a colour table of 2 entries" "$@"
{ header 409c0000 01000000 0800 00000000 00000000; } >wide.dib
refuse wide "40000 x 1 pixels, beyond the module's 16-bit sizes" "$@"
{ header 01000000 00800000 0800 00000000 00000000; } >tall.dib
refuse tall "1 x 32768 pixels, beyond the module's 16-bit sizes" "$@"
{ header 55550000 01000000 1800 00000000 00000000; } >stride.dib
refuse stride "rows of 65536 bytes, more than the module's 16-bit stride" "$@"
{ header 00000000 02000000 0800 00000000 00000000; hex $rows8; } >width0.dib
refuse width0 "0 x 2 pixels: no picture" "$@"
{ header 02000000 02000000 0800 00000000 02000000; hex 00000000 ffffff00 0001; } >short.dib
refuse short "cut short: 50 bytes where the header describes 56" "$@"
hex 28000000 0200 >tiny.dib
refuse tiny "6 bytes, too short for the 40-byte header" "$@"
: >empty.dib
refuse empty "an empty file" "$@"

# A directory, and where the program runs natively (one word of command), a
# FIFO with no writer: refused at once, never waited on. Under Windows a
# directory does not open.
mkdir folder.dib
refuse folder "not a regular file \\(a directory\\)|the file failed to open" "$@"
if [ $# -eq 1 ]; then
  mkfifo fifo.dib
  began=$(date +%s)
  refuse fifo "not a regular file \\(a FIFO\\); nothing read" timeout 10 "$@"
  [ $(($(date +%s) - began)) -lt 5 ] || fail "fifo: waited on the FIFO"

  # The output may not be the input: renaming over it would destroy it.
  cp rgb24.dib same.dib
  status=0
  "$@" same.dib same.dib >same.out 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q "is the input file" same.out ||
    fail "same: have status $status and '$(cat same.out)'"
  cmp -s rgb24.dib same.dib || fail "same: the input changed"

  # Files renamed over the input and rewritten in place while dib2ppm runs:
  # every run converts one of the two pictures whole (4 x 4 or 4 x 1000,
  # every pixel white) or refuses with status 1; never more than that (an
  # overrun aborts the sanitizer build), never a picture of another size.
  { header 04000000 04000000 0800 00000000 02000000; hex 00000000 ffffff00
    head -c 16 /dev/zero | tr '\000' '\001'; } >small.dib
  { header 04000000 e8030000 0800 00000000 02000000; hex 00000000 ffffff00
    head -c 4000 /dev/zero | tr '\000' '\001'; } >large.dib
  "$@" small.dib small.ppm && "$@" large.dib large.ppm ||
    fail "race: the two pictures do not convert"
  cp small.dib race.dib
  while :; do
    cp large.dib next.dib && mv -f next.dib race.dib
    dd if=small.dib of=race.dib conv=notrunc status=none
    cp small.dib next.dib && mv -f next.dib race.dib
    dd if=large.dib of=race.dib conv=notrunc status=none
  done &
  racer=$!
  converted=0
  for run in $(seq 200); do
    status=0
    "$@" race.dib race.ppm >race.out 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
      converted=$((converted + 1))
      cmp -s race.ppm small.ppm || cmp -s race.ppm large.ppm ||
        fail "race: run $run converted another picture"
    elif [ "$status" -ne 1 ]; then
      fail "race: run $run: status $status: $(cat race.out)"
    fi
  done
  kill "$racer"
  wait "$racer" 2>/dev/null || true
  [ "$converted" -gt 0 ] || fail "race: no run converted the file"
fi

# An output that cannot be written: a message, status 1, nothing left.
status=0
"$@" rgb24.dib nowhere/out.ppm >nowhere.out 2>&1 || status=$?
[ "$status" -eq 1 ] && grep -q "cannot be written" nowhere.out ||
  fail "nowhere: have status $status and '$(cat nowhere.out)'"

status=0
"$@" >usage.out 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no arguments: exit status have $status, want 2"

[ "$failures" -eq 0 ] || exit 1
echo "dib2ppm: all checks passed"
