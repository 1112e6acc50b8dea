#!/bin/sh
# run_c_host.sh GUIDE WORK [--change LIBRARY] PROGRAM...: runs the guide's C
# host (PROGRAM, built from its block; under a cross build the emulator
# first) on the guide's worked example and compares what it prints with the
# guide's stated output; then on a BMP file, which it must refuse with no
# output. With LIBRARY (change_input, Linux) preloaded, the input changes
# while the host copies it: the host copies again, or refuses in words.
# Works in WORK on relative names, so an emulator needs no path mapping.
set -eu

guide=$1 work=$2
shift 2
change=""
if [ "$1" = --change ]; then
  change=$2
  shift 2
fi
extract="$(dirname "$0")/extract_block.sh"
rm -rf "$work"
mkdir -p "$work"
sh "$extract" --bytes "$guide" worked-example "$work/photo.dib"
sh "$extract" "$guide" c-host-output "$work/want.txt"
cd "$work"

# Windows programs write text with CR LF.
"$@" photo.dib | tr -d '\r' >have.txt
cmp -s have.txt want.txt || {
  echo "FAIL: the host printed:" >&2
  cat have.txt >&2
  exit 1
}

{ printf 'BM'; cat photo.dib; } >photo.bmp
status=0
"$@" photo.bmp >bmp.txt 2>bmp.err || status=$?
[ "$status" -ne 0 ] && [ ! -s bmp.txt ] || {
  echo "FAIL: a BMP file: status $status, output $(cat bmp.txt)" >&2
  exit 1
}

# Linux (where the native build preloads the library): a standard output
# it cannot write fails the host, and a file of the kernel's that yields
# more than its size (0) is refused after a byte, not copied for ever.
if [ -n "$change" ]; then
  status=0
  "$@" photo.dib >/dev/full 2>full.err || status=$?
  [ "$status" -eq 1 ] && grep -q "photo.dib: cannot write standard output" full.err || {
    echo "FAIL: standard output on a full disk: status $status, $(cat full.err)" >&2
    exit 1
  }
  for kernel in /proc/self/status /proc/self/pagemap; do
    status=0
    "$@" "$kernel" >kernel.txt 2>kernel.err || status=$?
    # pagemap reads only in steps of 8 bytes: its first byte fails.
    words="holds more bytes than its size says"
    [ "$kernel" = /proc/self/status ] || words="$words|cannot be read"
    [ "$status" -eq 1 ] && [ ! -s kernel.txt ] &&
      grep -Eq "$words" kernel.err || {
      echo "FAIL: $kernel: status $status, $(cat kernel.err)" >&2
      exit 1
    }
  done

  echo "guide: the C host fails on a full standard output and bounds its copy"
fi

# The worked example with other colours, written over the input right after
# the host's first read of it: the copy it takes then is the old picture;
# it copies again and prints the new one. With the file's times from 2001
# and a clock in 2037, only the times before and after the copy show the
# change; with a clock in 1970, every change time is as new as the copy's
# start (as for a write in the copy's own clock tick), and the host refuses.
if [ -n "$change" ]; then
  cp photo.dib other.dib
  printf '\377\377\377' | dd of=other.dib bs=1 seek=40 conv=notrunc status=none
  "$@" other.dib | tr -d '\r' >other.txt
  ! cmp -s other.txt want.txt || { echo "FAIL: other.dib prints the same" >&2; exit 1; }
  # changed NAME VARIABLE=VALUE...: the host on NAME.dib with the library.
  changed() {
    name=$1
    shift
    status=0
    env LD_PRELOAD="$change" CHANGE_LOG="$name.log" CHANGE_INPUT="$name.dib" \
      CHANGE_WITH=other.dib "$@" "$program" "$name.dib" >"$name.txt" \
      2>"$name.err" || status=$?
  }
  # copied NAME: the host printed the other picture.
  copied() {
    [ "$status" -eq 0 ] && cmp -s "$1.txt" other.txt && grep -q rewrote "$1.log" || {
      echo "FAIL: $1: status $status, $(cat "$1.err" "$1.log")" >&2
      exit 1
    }
  }
  program=$1
  cp photo.dib during.dib
  changed during CHANGE_AT=read
  copied during
  cp photo.dib later.dib
  touch -d @1000000000 later.dib
  changed later CHANGE_AT=read CHANGE_CLOCK=future
  copied later
  cp photo.dib tick.dib
  changed tick CHANGE_CLOCK=past
  [ "$status" -eq 1 ] && [ ! -s tick.txt ] &&
    grep -q "tick.dib: changed while it was being read; try again when nothing writes to it" tick.err || {
    echo "FAIL: tick: status $status, $(cat tick.err)" >&2
    exit 1
  }
  echo "guide: the C host copies a changing file again, or refuses it"
fi
echo "guide: the C host prints the worked example as the guide says"
