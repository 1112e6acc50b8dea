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

# The guide's blocks (docs/host-guide.md), taken out by their markers.
guide=$source/docs/host-guide.md
block() {
  if [ "$1" = --bytes ]; then
    shift
    set -- --bytes "$guide" "$@"
  else
    set -- "$guide" "$@"
  fi
  sh "$source/tests/guide/extract_block.sh" "$@"
}

# configure ARG...: the build's cmake configures a project with this
# build's generator, make program and toolchain.
configure() {
  [ -z "${DIB_GENERATOR:-}" ] || set -- "$@" -G "$DIB_GENERATOR"
  [ -z "${DIB_MAKE_PROGRAM:-}" ] ||
    set -- "$@" -DCMAKE_MAKE_PROGRAM="$DIB_MAKE_PROGRAM"
  [ -z "${DIB_TOOLCHAIN:-}" ] ||
    set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$DIB_TOOLCHAIN"
  "$DIB_CMAKE" "$@"
}

# The guide's build lines run with this build's tools, compiler and flags
# (so -m32 and sanitizers carry over): cmake and cc stand for them.
cmake() {
  if [ "$1" = -S ]; then
    configure "$@" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  else
    "$DIB_CMAKE" "$@"
  fi
}
DIB_CMAKE=$cmake
# shellcheck disable=SC2086 # the flags are words
cc() { "$DIB_CC" $cflags "$@" $ldflags; }
DIB_CC=$cc

# The install step of the guide's install line, into the prefix here.
block install "$work/install.sh"
sed -i "s|.*&& *||; s|build/release|$build|; s|/opt/dib|$prefix|" \
  "$work/install.sh"
grep -q "^cmake --install $build --prefix $prefix\$" "$work/install.sh" ||
  fail "the guide's install line changed: $(cat "$work/install.sh")"
. "$work/install.sh" >"$work/install.log"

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

# Every manual page of docs/man/ in its section (dibtool.1 only with
# dibtool), rendered by man without a warning (groff's strictest warnings
# too); the guide in the doc folder.
pages=0
for page in "$source"/docs/man/*.[1-9]; do
  [ -f "$page" ] || continue
  pages=$((pages + 1))
  name=$(basename "$page")
  installed=$prefix/share/man/man${name##*.}/$name
  if [ "$name" = dibtool.1 ] && [ ! -x "$prefix/bin/dibtool" ]; then
    [ ! -e "$installed" ] || fail "dibtool.1 is installed without dibtool"
    continue
  fi
  if [ ! -f "$installed" ]; then
    fail "$name is not installed in share/man/man${name##*.}"
    continue
  fi
  warnings=$(MANWIDTH=80 man --warnings -l -Tutf8 "$installed" 2>&1 >/dev/null) ||
    fail "man -l $name failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $name warns: $warnings"
  warnings=$(groff -ww -man -Tutf8 -z "$installed" 2>&1) || true
  [ -z "$warnings" ] || fail "groff -ww $name warns: $warnings"
  MANWIDTH=80 man -l "$installed" 2>/dev/null | grep -q '^NAME' ||
    fail "man -l $name renders no NAME section"
done
[ "$pages" -gt 0 ] || fail "no manual page in docs/man/"
# Each other name of dib(3)'s NAME section has a page that sources it, so
# `man READBITMAP` shows dib(3).
names=$(sed -n '/^\.SH NAME$/,/^\\-/p' "$source/docs/man/dib.3" |
  sed '1d; $d' | tr ',' ' ')
[ -n "$names" ] || fail "no names in dib(3)'s NAME section"
for name in $names; do
  [ "$name" = dib ] && continue
  [ "$(cat "$prefix/share/man/man3/$name.3" 2>/dev/null)" = ".so man3/dib.3" ] ||
    fail "$name.3 is not installed as a link to dib(3)"
done
MANWIDTH=80 man -M "$prefix/share/man" 3 READBITMAP 2>/dev/null |
  grep -q "The safe import" ||
  fail "man READBITMAP does not show dib(3)"
[ -f "$prefix/share/doc/dib/host-guide.md" ] ||
  fail "host-guide.md is not installed in share/doc/dib"

# The example host: its three sources and the header they share.
for file in dib2ppm.h dib2ppm.c dib2ppm_input.c dib2ppm_output.c; do
  cp "$source/examples/$file" "$work/host/"
done

# A host checks that it runs the installed module, not the build tree's.
uses_install() {
  ldd "$1" | grep 'libdib\.so' | grep -q "$prefix/" ||
    fail "$1 does not load the installed libdib.so: $(ldd "$1" | grep libdib)"
}

# With CMake: find_package(dib) and one target_link_libraries line.
set -- -S "$source/tests/install/consumer" -B "$work/cmake-host" \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DHOST_SOURCE="$work/host/dib2ppm.c;$work/host/dib2ppm_input.c;$work/host/dib2ppm_output.c" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
if configure "$@" >"$work/cmake-host.log" 2>&1 &&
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
    -o "$work/pc-host/dib2ppm" "$work/host/dib2ppm.c" \
    "$work/host/dib2ppm_input.c" "$work/host/dib2ppm_output.c" $flags \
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

# The guide's hosts, built and run as it says, on its worked example; each
# prints the PPM the guide shows.
block --bytes worked-example "$work/photo.dib"
block c-host-output "$work/want.txt"
# guide_run NAME BLOCK: runs the shell block in $work/NAME (with /opt/dib
# meaning the prefix), where import.c and photo.dib wait; what it prints
# must end with the guide's output.
guide_run() {
  mkdir -p "$work/$1"
  block c-host "$work/$1/import.c"
  cp "$work/photo.dib" "$work/$1/"
  block "$2" "$work/$1/run.sh"
  sed -i "s|/opt/dib/lib|$libdir|g; s|/opt/dib|$prefix|g" "$work/$1/run.sh"
  if (cd "$work/$1" && . ./run.sh) >"$work/$1.log" 2>&1; then
    tail -n "$(wc -l <"$work/want.txt")" "$work/$1.log" >"$work/$1.have"
    cmp -s "$work/$1.have" "$work/want.txt" ||
      fail "the guide's $2 block printed: $(cat "$work/$1.log")"
  else
    fail "the guide's $2 block failed: $(cat "$work/$1.log")"
  fi
}
mkdir -p "$work/guide-cmake"
block cmake-host "$work/guide-cmake/CMakeLists.txt"
guide_run guide-cmake cmake-host-build
(
  unset PKG_CONFIG_LIBDIR
  guide_run guide-pkg-config pkg-config-host
)
[ ! -f "$work/guide-pkg-config/import" ] ||
  uses_install "$work/guide-pkg-config/import"

# The Python host needs a module it can load: one of its own pointer width,
# built without sanitizers (their run-time must come first in a process).
if command -v python3 >/dev/null &&
  [ "$(python3 -c 'import struct; print(struct.calcsize("P"))')" = \
    "$(od -An -j4 -N1 -tu1 "$module" | awk '{print $1 * 4}')" ] &&
  ! nm -D --undefined-only "$module" | grep -q __asan_; then
  block python-host "$work/import.py"
  if (cd "$work" && python3 import.py "$libdir" photo.dib) >"$work/py.have" \
    2>"$work/py.log"; then
    cmp -s "$work/py.have" "$work/want.txt" ||
      fail "the guide's Python host printed: $(cat "$work/py.have")"
  else
    fail "the guide's Python host failed: $(cat "$work/py.log")"
  fi
  # A standard output it cannot write fails it; a kernel file that yields
  # more than its size (0) is refused after a byte, not copied for ever.
  status=0
  (cd "$work" && python3 import.py "$libdir" photo.dib) >/dev/full \
    2>"$work/py-full.err" || status=$?
  [ "$status" -eq 1 ] &&
    grep -q "photo.dib: cannot write standard output" "$work/py-full.err" ||
    fail "the Python host on a full disk: status $status, $(cat "$work/py-full.err")"
  status=0
  (cd "$work" && python3 import.py "$libdir" /proc/self/status) \
    >"$work/py-kernel.txt" 2>"$work/py-kernel.err" || status=$?
  [ "$status" -eq 1 ] && [ ! -s "$work/py-kernel.txt" ] &&
    grep -q "holds more bytes than its size says" "$work/py-kernel.err" ||
    fail "the Python host on /proc/self/status: status $status, $(cat "$work/py-kernel.err")"
  # With the build's change_input preloaded, the input changes right after
  # the host's first read of it: it copies again and prints the new
  # picture; with a clock in 1970 (as for a change in the copy's own clock
  # tick) it refuses in words.
  change=$build/examples/libchange_input.so
  if [ -f "$change" ]; then
    cp "$work/photo.dib" "$work/py-other.dib"
    printf '\377\377\377' |
      dd of="$work/py-other.dib" bs=1 seek=40 conv=notrunc status=none
    for name in py-during py-tick; do
      cp "$work/photo.dib" "$work/$name.dib"
    done
    # py_changed NAME VARIABLE=VALUE...
    py_changed() {
      name=$1
      shift
      status=0
      (cd "$work" && env LD_PRELOAD="$change" CHANGE_INPUT="$name.dib" \
        CHANGE_WITH=py-other.dib CHANGE_LOG="$name.log" "$@" \
        python3 import.py "$libdir" "$name.dib") >"$work/$name.txt" \
        2>"$work/$name.err" || status=$?
    }
    (cd "$work" && python3 import.py "$libdir" py-other.dib) \
      >"$work/py-other.txt" 2>/dev/null
    py_changed py-during CHANGE_AT=read
    [ "$status" -eq 0 ] && cmp -s "$work/py-during.txt" "$work/py-other.txt" &&
      grep -q rewrote "$work/py-during.log" ||
      fail "the Python host on a changing file: status $status, $(cat "$work/py-during.err")"
    py_changed py-tick CHANGE_CLOCK=past
    [ "$status" -eq 1 ] && grep -q "py-tick.dib: changed while it was being read; try again when nothing writes to it" "$work/py-tick.err" ||
      fail "the Python host with a clock in 1970: status $status, $(cat "$work/py-tick.err")"
  fi
else
  echo "install: the guide's Python host is not run on this build"
fi

# dibload, where it is built: the header, the library with its soname and
# only the functions of dibload.h, dibload.pc, its page; a C89 host built
# through pkg-config and a C++ host through find_package(dib) (dib::load)
# load the samples and print what dib2ppm prints of the same files.
if [ -f "$libdir/libdibload.so.0.1.0" ]; then
  [ -f "$prefix/include/dibload.h" ] || fail "dibload.h is not installed"
  [ "$(readlink "$libdir/libdibload.so")" = libdibload.so.0 ] ||
    fail "libdibload.so does not link to libdibload.so.0"
  readelf -d "$libdir/libdibload.so.0.1.0" | grep -q "SONAME.*\[libdibload.so.0\]" ||
    fail "libdibload.so.0.1.0 has no soname libdibload.so.0"
  exports=$(nm -D --defined-only "$libdir/libdibload.so" | awk '{print $NF}' | sort | tr '\n' ' ')
  want="dib_code_name dib_load_fd dib_load_memory dib_load_options_init dib_load_path dib_picture_free dib_probe_memory dib_probe_path "
  [ "$exports" = "$want" ] || fail "libdibload.so exports: have $exports, want $want"
  [ -f "$libdir/pkgconfig/dibload.pc" ] || fail "dibload.pc is not installed"
  [ "$(cat "$prefix/share/man/man3/dib_load_path.3" 2>/dev/null)" = ".so man3/dibload.3" ] ||
    fail "dib_load_path.3 is not installed as a link to dibload(3)"
  mkdir -p "$work/load-c89"
  if flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig "$pkg_config" --cflags --libs dibload); then
    # shellcheck disable=SC2086 # the flags are words
    $cc $cflags -std=c89 -Wall -Wextra -Wpedantic -Werror \
      -o "$work/load-c89/host" "$source/examples/dibload_host.c" $flags \
      -Wl,-rpath,"$libdir" $ldflags || fail "the C89 host does not build with pkg-config dibload"
  else
    fail "pkg-config does not know dibload"
  fi
  set -- -S "$source/tests/install/consumer_load" -B "$work/load-cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="${DIB_CXX:-c++}" \
    -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  configure "$@" >"$work/load-cxx.log" 2>&1 &&
    "$cmake" --build "$work/load-cxx" >>"$work/load-cxx.log" 2>&1 ||
    { cat "$work/load-cxx.log" >&2; fail "the C++ host does not build with find_package(dib)"; }
  for host in "$work/load-c89/host" "$work/load-cxx/load_host"; do
    [ -x "$host" ] || continue
    ldd "$host" | grep 'libdibload\.so' | grep -q "$prefix/" ||
      fail "$host does not load the installed libdibload.so"
  done
  loaded=0
  for dib in "$source"/samples/*.dib; do
    name=$(basename "$dib" .dib)
    "$work/cmake-host/dib2ppm" "$dib" "$work/load-$name.want" 2>/dev/null || continue
    if [ -x "$work/load-c89/host" ]; then
      "$work/load-c89/host" "$dib" >"$work/load-$name.c89" ||
        fail "the C89 host on $name.dib"
      cmp -s "$work/load-$name.c89" "$work/load-$name.want" ||
        fail "the C89 host's $name differs from dib2ppm's"
    fi
    if [ -x "$work/load-cxx/load_host" ]; then
      "$work/load-cxx/load_host" "$dib" "$work/load-$name.cxx" ||
        fail "the C++ host on $name.dib"
      cmp -s "$work/load-$name.cxx" "$work/load-$name.want" ||
        fail "the C++ host's $name differs from dib2ppm's"
    fi
    loaded=$((loaded + 1))
  done
  [ "$loaded" -gt 0 ] || fail "no sample was loaded by the dibload hosts"
  # The short C host built from the prefix on the shared BMP suite: where
  # the installed dibtool makes a PNG, the same pixels; where it refuses,
  # the same words.
  if [ -x "$work/load-c89/host" ] && [ -x "$prefix/bin/dibtool" ] &&
    "${DIB_PYTHON:-python3}" -c 'import PIL' 2>/dev/null; then
    status=0
    DIB_MODULE=$module "${DIB_PYTHON:-python3}" \
      "$source/examples/test_dibload_host.py" \
      "$work/load-c89/host" "$prefix/bin/dibtool" \
      "$source/../shared/bmpsuite" >"$work/load-suite.log" 2>&1 || status=$?
    case $status in
      0) ;;
      77) echo "install: $(tail -n 1 "$work/load-suite.log")" ;;
      *) cat "$work/load-suite.log" >&2
         fail "the installed C89 host differs from the installed dibtool" ;;
    esac
  fi
fi

# The guide's short host, built and run as it says on its worked example.
if [ -f "$libdir/libdibload.so.0.1.0" ]; then
  mkdir -p "$work/guide-load"
  block load-host "$work/guide-load/dibload_host.c"
  cp "$work/photo.dib" "$work/guide-load/"
  block load-host-build "$work/guide-load/run.sh"
  sed -i "s|/opt/dib/lib|$libdir|g; s|/opt/dib|$prefix|g" "$work/guide-load/run.sh"
  if (cd "$work/guide-load" && unset PKG_CONFIG_LIBDIR && . ./run.sh) \
    >"$work/guide-load.log" 2>&1; then
    head -c 2 "$work/guide-load/photo.ppm" | grep -q P6 ||
      fail "the guide's short host printed no PPM"
  else
    fail "the guide's load-host-build block failed: $(cat "$work/guide-load.log")"
  fi
fi

# The installed dibtool, when there is one, runs from the prefix.
if [ -x "$prefix/bin/dibtool" ]; then
  DIB_MODULE=$module "$prefix/bin/dibtool" info "$work/cmake-run/rgb24.dib" \
    >"$work/dibtool.out" 2>&1 ||
    fail "installed dibtool: $(cat "$work/dibtool.out")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "install: all checks passed"
