#!/bin/sh
# run_c_host.sh GUIDE WORK PROGRAM...: runs the guide's C host (PROGRAM,
# built from its block; under a cross build the emulator first) on the
# guide's worked example and compares what it prints with the guide's
# stated output; then on a BMP file, which it must refuse with no output.
# Works in WORK on relative names, so an emulator needs no path mapping.
set -eu

guide=$1 work=$2
shift 2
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
echo "guide: the C host prints the worked example as the guide says"
