#!/usr/bin/env bash
# Installs what the build needs on Debian 12, quietly and only when missing.
#   deps.sh          the compilers, CMake, Ninja, GoogleTest, Benchmark, zlib
#                    (dibtool's PNG encoder), libpng and pngcheck (its tests),
#                    libjpeg-turbo (dibtool's JPEG inside a BMP),
#                    clang-format and clang-tidy, man and groff (the manual
#                    pages' test), Python (the guide's) with Pillow (the
#                    normaliser's independent reader), strace (dibtool's
#                    sync test), netpbm (an independent fax-code encoder
#                    for the decoder's tests), pytest, numpy, setuptools,
#                    wheel, venv and pip (the Python package's suite and
#                    its install)
#   deps.sh --all    also the cross compilers, multilib and Wine
set -euo pipefail

base=(cmake ninja-build g++ gcc clang libclang-rt-14-dev pkg-config
      libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libjpeg62-turbo-dev
      binutils
      clang-format clang-tidy man-db groff-base python3 python3-pil strace
      netpbm python3-pytest python3-numpy python3-setuptools python3-wheel
      python3-venv python3-pip zlib1g-dev libdeflate-dev pngcheck)
cross=(g++-multilib g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32)

want=("${base[@]}")
if [ "${1:-}" = "--all" ]; then want+=("${cross[@]}"); fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
wine_missing=0
if [ "${1:-}" = "--all" ]; then
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" || wine_missing=1
fi
[ ${#missing[@]} -eq 0 ] && [ $wine_missing -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ $wine_missing -eq 1 ]; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ $wine_missing -eq 1 ]; then
  echo "Installing: wine wine32:i386"
  $sudo apt-get install -y -qq wine wine32:i386 >/dev/null
fi
