#!/bin/sh
# test_install.sh BUILD WORK SOURCE: installs BUILD into WORK/prefix, checks
# what landed there, then builds the example host against the installed
# package with CMake and with pkg-config and runs each on the example's
# fixtures. The tools and flags come from the environment (see
# CMakeLists.txt).
set -eu

build=$1 work=$2 source=$3
cmake=${DIB_CMAKE:-cmake}
pkg_config=${DIB_PKG_CONFIG:-pkg-config}
cc=${DIB_CC:-cc}
cflags=${DIB_CFLAGS:-}
ldflags=${DIB_LDFLAGS:-}

rm -rf "$work"
mkdir -p "$work/host"
prefix=$work/prefix

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# What landed where: the headers, the libraries with version and soname,
# the module still exporting exactly its seven names.
for f in include/dib.h include/winkernel.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
module=$(find "$prefix" -name libdib.so | head -n 1)
[ -n "$module" ] || { echo "FAIL: libdib.so is not installed" >&2; exit 1; }
libdir=$(dirname "$module")
for lib in libdib libwinkernel; do
  [ -f "$libdir/$lib.so.0.1.0" ] || fail "$lib.so.0.1.0 is not installed"
  [ "$(readlink "$libdir/$lib.so")" = "$lib.so.0" ] ||
    fail "$lib.so does not link to $lib.so.0"
  [ "$(readlink "$libdir/$lib.so.0")" = "$lib.so.0.1.0" ] ||
    fail "$lib.so.0 does not link to $lib.so.0.1.0"
  readelf -d "$libdir/$lib.so.0.1.0" | grep -q "SONAME.*\[$lib.so.0\]" ||
    fail "$lib.so.0.1.0 has no soname $lib.so.0"
done
exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ')
want="GETBITMAPINFO GETBITMAPVALID GETWRITERCAPABILITY LibMain READBITMAP WRITEBITMAP zeroimage "
[ "$exports" = "$want" ] || fail "libdib.so exports: have $exports, want $want"
for f in dibConfig.cmake dibConfigVersion.cmake dibTargets.cmake; do
  [ -f "$libdir/cmake/dib/$f" ] || fail "$f is not installed"
done
[ -f "$libdir/pkgconfig/dib.pc" ] || fail "dib.pc is not installed"

cp "$source/examples/dib2ppm.c" "$work/host/"

# A host checks that it runs the installed module, not the build tree's.
uses_install() {
  ldd "$1" | grep 'libdib\.so' | grep -q "$prefix/" ||
    fail "$1 does not load the installed libdib.so: $(ldd "$1" | grep libdib)"
}

# With CMake: find_package(dib) and one target_link_libraries line.
set -- -S "$source/tests/install/consumer" -B "$work/cmake-host" \
  -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$work/host/dib2ppm.c" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
[ -z "${DIB_GENERATOR:-}" ] || set -- "$@" -G "$DIB_GENERATOR"
[ -z "${DIB_MAKE_PROGRAM:-}" ] || set -- "$@" -DCMAKE_MAKE_PROGRAM="$DIB_MAKE_PROGRAM"
[ -z "${DIB_TOOLCHAIN:-}" ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$DIB_TOOLCHAIN"
if "$cmake" "$@" >"$work/cmake-host.log" 2>&1 &&
  "$cmake" --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1; then
  uses_install "$work/cmake-host/dib2ppm"
  sh "$source/examples/test_dib2ppm.sh" "$work/cmake-run" \
    "$work/cmake-host/dib2ppm" || fail "the CMake-built host"
else
  cat "$work/cmake-host.log" >&2
  fail "the host does not build with find_package(dib)"
fi

# With pkg-config, from the installed dib.pc alone.
PKG_CONFIG_LIBDIR=$libdir/pkgconfig
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH || true
if flags=$("$pkg_config" --cflags --libs dib) &&
  pc_libdir=$("$pkg_config" --variable=libdir dib); then
  mkdir -p "$work/pc-host"
  # shellcheck disable=SC2086 # the flags are words
  if $cc $cflags -std=c99 -Wall -Wextra -Wpedantic -Werror \
    -o "$work/pc-host/dib2ppm" "$work/host/dib2ppm.c" $flags \
    -Wl,-rpath,"$pc_libdir" $ldflags; then
    uses_install "$work/pc-host/dib2ppm"
    sh "$source/examples/test_dib2ppm.sh" "$work/pc-run" \
      "$work/pc-host/dib2ppm" || fail "the pkg-config-built host"
  else
    fail "the host does not build with pkg-config --cflags --libs dib"
  fi
else
  fail "pkg-config does not know dib"
fi

# The installed dibtool, when there is one, runs from the prefix.
if [ -x "$prefix/bin/dibtool" ]; then
  DIB_MODULE=$module "$prefix/bin/dibtool" info "$work/cmake-run/rgb24.dib" \
    >"$work/dibtool.out" 2>&1 ||
    fail "installed dibtool: $(cat "$work/dibtool.out")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: all checks passed"
