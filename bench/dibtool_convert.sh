#!/usr/bin/env bash
# A whole conversion, file to file: dibtool topng against the peers users
# reach for, on one 24-bit 8192 x 8192 photograph-like BMP made here
# (smooth light and objects with sensor noise; the same file for every
# tool). Builds the release preset.
#
#   bash bench/dibtool_convert.sh [WIDTH HEIGHT]
#   DIBTOOL=path/to/dibtool bash bench/dibtool_convert.sh   (another build)
#
# Then a batch of BATCH (default 5000) small 8-bit files, 16 to 200 pixels
# a side (colour gradients with noise in 256 colours of their own): dibtool topng -o (which syncs its outputs, 64 at a time), also with
# -j 4, against
# a Pillow loop in one process, ImageMagick's mogrify and a shell loop of
# bmptopnm | pnmtopng (none of which syncs), and dibtool into a tmpfs
# (/dev/shm, where a sync costs nothing) for the cost of the syncs.
#
# Peers, each at its default and skipped (with a note) when missing:
# ImageMagick's convert, Pillow (/usr/bin/python3, Image.open().save()),
# netpbm's bmptopnm | pnmtopng. Each tool runs once after a warm-up read of
# the input; the table gives the wall time, the output's size, and both as
# ratios to the fastest peer. dibtool's output is checked against the input
# pixel for pixel with Pillow.
set -euo pipefail
cd "$(dirname "$0")/.."

width=${1:-8192}
height=${2:-8192}

tool=${DIBTOOL:-}
if [ -z "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target dibtool dibtool_module >/dev/null
  tool=build/release/host/dibtool
fi
python=/usr/bin/python3
if ! "$python" -c 'import PIL, numpy' 2>/dev/null; then
  echo "needs $python with Pillow and numpy (python3-pil, python3-numpy)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dibtool-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$python" - "$width" "$height" "$work/photo.bmp" <<'PY'
import sys
import numpy as np
from PIL import Image
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(1)
fy, fx = np.mgrid[0:h, 0:w].astype(np.float32) / 2048.0
planes = []
for c in range(3):
    v = (110 + 60 * np.sin(fx * 5.1 + c) * np.cos(fy * 3.7 - c)
         + 30 * np.sin((fx + fy) * 17.0 + c * 2.0)
         + 20 * np.cos(np.hypot(fx - 0.6, fy - 0.4) * 40.0))
    v += rng.integers(-4, 5, size=(h, w))
    planes.append(np.clip(v, 0, 255).astype(np.uint8))
Image.fromarray(np.dstack(planes), "RGB").save(path, "BMP")
PY
cat "$work/photo.bmp" >/dev/null

cores=$(nproc)
echo "picture: 24-bit $width x $height, $(( $(stat -c %s "$work/photo.bmp") / 1048576 )) MiB BMP; $cores cores"

declare -a names seconds sizes
# run LABEL OUT COMMAND...: one timed run of COMMAND, which writes OUT.
run() {
  local label=$1 out=$2; shift 2
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$work/err"; then
    echo "$label failed: $(head -c 300 "$work/err")" >&2
    return
  fi
  t1=$(date +%s.%N)
  names+=("$label")
  seconds+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  sizes+=("$(stat -c %s "$out")")
  rm -f "$out"
}

have() { command -v "$1" >/dev/null 2>&1; }

# table: the runs so far in names/seconds/sizes, with their time and size
# as ratios to the fastest of the runs named in peers.
table() {
  local i p tr sr fastest=""
  for i in "${!names[@]}"; do
    for p in "${peers[@]}"; do
      if [ "${names[$i]}" = "$p" ]; then
        if [ -z "$fastest" ] ||
           awk -v a="${seconds[$i]}" -v b="${seconds[$fastest]}" 'BEGIN { exit !(a < b) }'; then
          fastest=$i
        fi
      fi
    done
  done
  echo
  echo "| tool | time | size | time vs fastest peer | size vs fastest peer |"
  echo "|---|---:|---:|---:|---:|"
  for i in "${!names[@]}"; do
    if [ -n "$fastest" ]; then
      tr=$(awk -v a="${seconds[$i]}" -v b="${seconds[$fastest]}" 'BEGIN { printf "%.3f", a / b }')
      sr=$(awk -v a="${sizes[$i]}" -v b="${sizes[$fastest]}" 'BEGIN { printf "%.3f", a / b }')
    else
      tr=-; sr=-
    fi
    printf "| %s | %.2f s | %.1f MB | %s | %s |\n" "${names[$i]}" "${seconds[$i]}" \
      "$(awk -v a="${sizes[$i]}" 'BEGIN { printf "%.1f", a / 1e6 }')" "$tr" "$sr"
  done
  if [ -n "$fastest" ]; then echo "fastest peer: ${names[$fastest]}"; fi
}

in=$work/photo.bmp
run "dibtool topng (default, -6)" "$work/d6.png" "$tool" topng "$in" "$work/d6.png"
run "dibtool topng --fast (-1)" "$work/d1.png" "$tool" topng --fast "$in" "$work/d1.png"
run "dibtool topng --best (-9)" "$work/d9.png" "$tool" topng --best "$in" "$work/d9.png"
peers=()
if have convert; then
  run "convert (ImageMagick)" "$work/im.png" convert "$in" "$work/im.png"
  peers+=("convert (ImageMagick)")
else
  echo "note: convert (ImageMagick) is not installed; skipped"
fi
run "Pillow open().save()" "$work/pil.png" "$python" -c \
  'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
  "$in" "$work/pil.png"
peers+=("Pillow open().save()")
if have bmptopnm && have pnmtopng; then
  run "bmptopnm | pnmtopng (netpbm)" "$work/pnm.png" \
    sh -c 'bmptopnm "$1" | pnmtopng >"$2"' sh "$in" "$work/pnm.png"
  peers+=("bmptopnm | pnmtopng (netpbm)")
else
  echo "note: netpbm's bmptopnm and pnmtopng are not installed; skipped"
fi

# The same pixels, from dibtool's default.
"$tool" topng "$in" "$work/check.png"
"$python" - "$in" "$work/check.png" <<'PY'
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB").tobytes()
b = Image.open(sys.argv[2]).convert("RGB").tobytes()
sys.exit(0 if a == b else "dibtool's PNG differs from the input")
PY

table

# ---------------------------------------------------------------- batch
batch=${BATCH:-5000}
[ "$batch" -gt 0 ] || exit 0
rm -f "$work"/*.png
mkdir "$work/small"
"$python" - "$batch" "$work/small" <<'PY'
import sys
import numpy as np
from PIL import Image
n, folder = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(3)
for i in range(n):
    w, h = (int(v) for v in rng.integers(16, 200, size=2))
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.dstack([(x * 255 // w), (y * 255 // h), ((x + y) * 3) % 256])
    rgb = (rgb + rng.integers(0, 12, (h, w, 3))) % 256
    # A colour palette of the picture's own (not a gray ramp, which a
    # writer may turn into a gray PNG).
    Image.fromarray(rgb.astype(np.uint8), "RGB").quantize(256).save(
        f"{folder}/f{i:05d}.bmp")
PY
echo
echo "batch: $batch 8-bit BMPs of 16 to 200 pixels a side, $(( $(cat "$work"/small/*.bmp | wc -c) / 1024 )) KiB"
names=(); seconds=(); sizes=()
# run_batch LABEL DIR COMMAND...: one timed run of COMMAND, which fills DIR.
run_batch() {
  local label=$1 dir=$2; shift 2
  rm -rf "$dir"; mkdir -p "$dir"; sync
  local t0 t1
  t0=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$work/err"; then
    echo "$label failed: $(head -c 300 "$work/err")" >&2
    rm -rf "$dir"
    return
  fi
  t1=$(date +%s.%N)
  names+=("$label")
  seconds+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  sizes+=("$(cat "$dir"/*.png | wc -c)")
  rm -rf "$dir"
}
run_batch "dibtool topng -o (synced)" "$work/o" "$tool" topng -q -o "$work/o" "$work"/small/*.bmp
run_batch "dibtool topng -o -j 4 (synced)" "$work/o" "$tool" topng -q -j 4 -o "$work/o" "$work"/small/*.bmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/dibtool-convert.XXXXXX)
  run_batch "dibtool topng -o into tmpfs (syncs free)" "$shm/o" "$tool" topng -q -o "$shm/o" "$work"/small/*.bmp
  rm -rf "$shm"
fi
peers=()
run_batch "Pillow loop" "$work/o" "$python" -c '
import os, sys
from PIL import Image
out = sys.argv[1]
for f in sys.argv[2:]:
    Image.open(f).save(os.path.join(out, os.path.basename(f)[:-4] + ".png"))
' "$work/o" "$work"/small/*.bmp
peers+=("Pillow loop")
if have mogrify; then
  run_batch "mogrify (ImageMagick)" "$work/o" mogrify -path "$work/o" -format png "$work"/small/*.bmp
  peers+=("mogrify (ImageMagick)")
else
  echo "note: mogrify (ImageMagick) is not installed; skipped"
fi
if have bmptopnm && have pnmtopng; then
  run_batch "bmptopnm | pnmtopng loop (netpbm)" "$work/o" sh -c '
    out=$1; shift
    for f; do b=${f##*/}; bmptopnm "$f" 2>/dev/null | pnmtopng >"$out/${b%.bmp}.png" || exit 1; done
  ' sh "$work/o" "$work"/small/*.bmp
  peers+=("bmptopnm | pnmtopng loop (netpbm)")
fi
table
