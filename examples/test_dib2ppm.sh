#!/bin/sh
# Runs dib2ppm on small packed DIBs written here and checks the PPM bytes.
#
#   test_dib2ppm.sh WORKDIR [--change LIBRARY] PROGRAM...
#
# PROGRAM is the command that runs dib2ppm (under the cross build, the
# emulator followed by dib2ppm.exe). It runs inside WORKDIR on relative file
# names, so an emulator needs no path translation. LIBRARY is change_input
# (Linux), preloaded to change the input at chosen moments of an import.
set -eu

work=$1
shift
change=""
if [ "${1:-}" = --change ]; then
  change=$2
  shift 2
fi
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
  program=$1
  mkfifo fifo.dib
  began=$(date +%s)
  refuse fifo "not a regular file \\(a FIFO\\); nothing read" timeout 10 "$@"
  [ $(($(date +%s) - began)) -lt 5 ] || fail "fifo: waited on the FIFO"

  # Inputs longer than any packed DIB the module reads, or than the 32-bit
  # offsets of the kernel's file functions reach: refused by their size
  # before a byte is copied (a copy would stop at the file size limit set
  # here), and said as what they are.
  # long_input NAME SIZE WORDS
  long_input() {
    if ! truncate -s "$2" "$1.dib" 2>/dev/null; then
      echo "dib2ppm: no sparse file of $2 here; $1 not tried"
      return
    fi
    status=0
    (ulimit -f 65536 && "$program" "$1.dib" "$1.ppm") >"$1.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] && grep -q "$3" "$1.out" ||
      fail "$1: status $status, $(cat "$1.out"); want '$3'"
    rm -f "$1.dib"
  }
  long_input huge 5G "5368709120 bytes, longer than any packed DIB the module reads (at most 4294770691); nothing read"
  long_input long 2147483648 "2147483648 bytes, longer than 2 GiB: beyond the 32-bit offsets"
  # A kernel file of size 0 that yields bytes: refused after one byte,
  # not copied for ever (on Linux, where /proc is).
  if [ -r /proc/self/status ]; then
    status=0
    "$program" /proc/self/status kernel.ppm >kernel.out 2>&1 || status=$?
    [ "$status" -eq 1 ] && grep -q "holds more bytes than its size (0) says" kernel.out &&
      [ ! -e kernel.ppm ] || fail "kernel: status $status, $(cat kernel.out)"
  fi

  # The output may not be the input: renaming over it would destroy it.
  cp rgb24.dib same.dib
  status=0
  "$@" same.dib same.dib >same.out 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q "is the input file" same.out ||
    fail "same: have status $status and '$(cat same.out)'"
  cmp -s rgb24.dib same.dib || fail "same: the input changed"

  # Files renamed over the input and rewritten in place while dib2ppm runs:
  # every run converts one of the two pictures whole (4 x 4 white, or 4 x
  # 1000 red) or refuses with status 1; never more than that (an overrun
  # aborts the sanitizer build), never a picture of another size or colour.
  { header 04000000 04000000 0800 00000000 02000000; hex 00000000 ffffff00
    head -c 16 /dev/zero | tr '\000' '\001'; } >small.dib
  { header 04000000 e8030000 0800 00000000 02000000; hex 00000000 0000ff00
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

  # A write of the PPM that fails (past the file size limit, its signal
  # ignored): status 1 and the words, the PPM already there kept, nothing
  # left beside it. 8 blocks of 512 or 1024 bytes hold the private copy of
  # large.dib (4048 bytes) but not its PPM (12011).
  echo old >full.ppm
  status=0
  (trap '' XFSZ && ulimit -f 8 && "$program" large.dib full.ppm) >full.out 2>&1 ||
    status=$?
  [ "$status" -eq 1 ] && grep -q "full.ppm: cannot be written: " full.out ||
    fail "full: have status $status and '$(cat full.out)'"
  [ "$(cat full.ppm)" = old ] || fail "full: the old PPM changed"
  ! ls full.ppm.?* >/dev/null 2>&1 || fail "full: left $(ls full.ppm.?*)"

  # The same limit on the private copy: the input refused in words that
  # name the copy and why (not the input's read, with no reason).
  status=0
  (trap '' XFSZ && ulimit -f 2 && "$program" large.dib full.ppm) >copy.out 2>&1 ||
    status=$?
  [ "$status" -eq 1 ] &&
    grep -q "large.dib: no room for a private copy: File too large" copy.out ||
    fail "copy: have status $status and '$(cat copy.out)'"
  [ "$(cat full.ppm)" = old ] || fail "copy: the old PPM changed"

  # An output that is not a regular file, or one the user may not write,
  # stays as it is: status 1, one line saying what it is, nothing left
  # beside it.
  # refuse_output NAME WORDS: converts rgb24.dib to NAME.
  refuse_output() {
    name=$1 words=$2
    before=$(ls -ld "$name" | awk '{ print $1, $5, $NF }')
    status=0
    "$program" rgb24.dib "$name" >output.out 2>&1 || status=$?
    [ "$status" -eq 1 ] && grep -Eq "$words" output.out &&
      [ "$(wc -l <output.out)" -eq 1 ] ||
      fail "$name: have status $status and '$(cat output.out)', want '$words'"
    [ "$(ls -ld "$name" | awk '{ print $1, $5, $NF }')" = "$before" ] ||
      fail "$name: changed"
    ! ls "$name".?* >/dev/null 2>&1 || fail "$name: left $(ls "$name".?*)"
  }
  echo kept >target.txt
  ln -s target.txt link.ppm
  refuse_output link.ppm "a symbolic link, not a regular file.*name another output"
  [ "$(cat target.txt)" = kept ] || fail "link.ppm: its target changed"
  mkfifo fifo.ppm
  refuse_output fifo.ppm "a FIFO, not a regular file"
  mkdir folder.ppm
  refuse_output folder.ppm "a directory, not a regular file"
  if mknod device.ppm c 1 3 2>/dev/null; then
    refuse_output device.ppm "a character device, not a regular file"
  else
    echo "dib2ppm: no device node made here (mknod needs root); not tried"
  fi
  echo old >readonly.ppm
  chmod 444 readonly.ppm
  if [ "$(id -u)" -ne 0 ]; then
    refuse_output readonly.ppm "may not be written \\(.*\\); change its permissions"
  else
    echo "dib2ppm: root may write any file; the read-only output not tried"
  fi

  # The PPM gets the permissions of a new file (0666 less the umask), or
  # those of the file it replaces.
  (umask 027 && "$@" rgb24.dib new.ppm) >mode.out 2>&1 || fail "new.ppm: $(cat mode.out)"
  [ "$(stat -c %a new.ppm)" = 640 ] || fail "new.ppm: mode $(stat -c %a new.ppm), want 640"
  echo old >kept.ppm
  chmod 604 kept.ppm
  "$@" rgb24.dib kept.ppm >mode.out 2>&1 || fail "kept.ppm: $(cat mode.out)"
  [ "$(stat -c %a kept.ppm)" = 604 ] || fail "kept.ppm: mode $(stat -c %a kept.ppm), want 604"
fi

# The input changed at one chosen moment, the same way every run (Linux):
# what dib2ppm converts is the picture as it was when its private copy was
# made, whole, or it refuses in words; never a mixed or overrun picture.
if [ -n "$change" ]; then
  # changed NAME VARIABLE=VALUE...: dib2ppm on NAME.dib with change_input
  # preloaded and told what to do; its messages in NAME.out, what it did
  # in NAME.log.
  changed() {
    name=$1
    shift
    rm -f "$name.log" "$name.ppm"
    status=0
    env LD_PRELOAD="$change" CHANGE_LOG="$name.log" "$@" "$program" \
      "$name.dib" "$name.ppm" >"$name.out" 2>&1 || status=$?
    touch "$name.log"
  }

  # Two 512 x 256 pictures with the same header, every pixel 1 in one and
  # 2 in the other: longer than what the stand-in reads ahead, so a host
  # that reads the input itself sees new rows.
  pixels8() {
    header 00020000 00010000 0800 00000000 03000000
    hex 00000000 1e140a00 3264c800
    head -c 131072 /dev/zero | tr '\000' "\\00$1"
  }
  pixels8 1 >one.dib
  pixels8 2 >two.dib
  "$@" one.dib one.ppm && "$@" two.dib two.ppm ||
    fail "one.dib and two.dib do not convert"

  # Before READBITMAP, after the header was checked and the buffers sized:
  # the input rewritten in place with the other picture, another file
  # renamed over its path, and that picture put under the name the record
  # holds. The private copy and the held handle see none of it.
  cp one.dib import.dib
  changed import CHANGE_AT=import CHANGE_INPUT=import.dib CHANGE_WITH=two.dib
  [ "$status" -eq 0 ] && cmp -s import.ppm one.ppm ||
    fail "import: status $status, $(cat import.out); want the first picture"
  grep -q "rewrote import.dib in place" import.log &&
    grep -q "put another file under /proc/self/fd/" import.log ||
    fail "import: the input was not changed: $(cat import.log)"

  # copied NAME WANT WORDS: the outcome of a changed run on NAME: the
  # picture two.ppm (WANT 0) or a refusal in WORDS (WANT 1).
  copied() {
    if [ "$2" -eq 0 ]; then
      [ "$status" -eq 0 ] && cmp -s "$1.ppm" two.ppm ||
        fail "$1: status $status, $(cat "$1.out"); want the second picture whole"
    else
      [ "$status" -eq 1 ] && grep -q "$3" "$1.out" && [ ! -e "$1.ppm" ] &&
        [ "$(wc -l <"$1.out")" -eq 1 ] ||
        fail "$1: status $status, $(cat "$1.out"); want '$3'"
    fi
  }
  # During the copy, after its first 64 KiB: a copy taken then would hold
  # both pictures; dib2ppm copies again and converts the second.
  cp one.dib during.dib
  changed during CHANGE_AT=read CHANGE_INPUT=during.dib CHANGE_WITH=two.dib
  copied during 0
  grep -q "rewrote during.dib in place" during.log ||
    fail "during: the input was not changed: $(cat during.log)"
  # The same with the file's times from 2001 and a clock in 2037: only the
  # times before and after the copy show the change.
  cp one.dib later.dib
  touch -d @1000000000 later.dib
  changed later CHANGE_AT=read CHANGE_INPUT=later.dib CHANGE_WITH=two.dib \
    CHANGE_CLOCK=future
  copied later 0
  # A clock in 1970: every change time is as new as the copy's start, as
  # for a write in the copy's own clock tick, which leaves the times as
  # they were. Three copies, then a refusal.
  cp two.dib tick.dib
  changed tick CHANGE_CLOCK=past
  copied tick 1 "changed while it was being read; try again when nothing writes to it"

  # An interrupt while the PPM is written: the temporary file goes, the PPM
  # already there stays, and dib2ppm dies of the signal.
  cp rgb24.dib signal.dib
  echo old >signal.ppm
  status=0
  env LD_PRELOAD="$change" CHANGE_SIGNAL=write CHANGE_LOG=signal.log \
    "$program" signal.dib signal.ppm >signal.out 2>&1 || status=$?
  [ "$status" -eq 143 ] && grep -q SIGTERM signal.log ||
    fail "signal: status $status, $(cat signal.out); want death by SIGTERM"
  [ "$(cat signal.ppm)" = old ] || fail "signal: the old PPM changed"
  ! ls signal.ppm.?* >/dev/null 2>&1 || fail "signal: left $(ls signal.ppm.?*)"
else
  echo "dib2ppm: no change_input library given; the changed inputs not tried"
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
