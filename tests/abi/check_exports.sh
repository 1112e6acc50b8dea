#!/usr/bin/env bash
# Checks a shared library's binary interface as the loader sees it: the
# module's and the kernel stand-in's.
#   check_exports.sh pe  OBJDUMP dib.dll   NAME... [--imports KERNEL...]
#   check_exports.sh elf NM      LIBRARY   NAME... [--imports KERNEL...]
# pe: the export table holds exactly NAME... at ordinals 1, 2, ... in the
# order given, with no unnamed ordinal, and the import table names only
# KERNEL32.dll and msvcrt.dll, KERNEL... among KERNEL32's.
# elf: the dynamic symbol table defines exactly NAME... and takes KERNEL...
# from outside (the shared stand-in, as kernel32 on Windows).
# Prints what it found; exits 1 on the first table that differs.
set -euo pipefail

[ $# -ge 4 ] || {
  echo "usage: $0 pe|elf TOOL LIBRARY NAME... [--imports KERNEL...]" >&2
  exit 2
}
format=$1 tool=$2 module=$3
shift 3
want=()
kernel=()
while [ $# -gt 0 ] && [ "$1" != --imports ]; do want+=("$1"); shift; done
[ $# -gt 0 ] && shift
kernel=("$@")
[ ${#want[@]} -gt 0 ] || { echo "$0: no export named" >&2; exit 2; }
[ -f "$module" ] || { echo "FAIL: no module at $module" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }
joined() { local IFS=' '; echo "$*"; }

case $format in
  pe)
    table=$("$tool" -p "$module")

    base=$(awk -F'\t+' '/^Ordinal Base/ { print $2; exit }' <<<"$table")
    [ -n "$base" ] || fail "no export table in $module"
    # "Name \t\t\t\t<rva> dib.dll": the name the DLL gives itself.
    name=$(awk '/^Name[ \t]/ { print $NF; exit }' <<<"$table")
    [ "$name" = "$(basename "$module")" ] ||
      fail "the export table names the module $name, want $(basename "$module")"

    # "[Ordinal/Name Pointer] Table" lines: "\t[   k] NAME", k = ordinal - base.
    mapfile -t named < <(awk -v base="$base" '
      /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
      on && /^$/ { exit }
      on && match($0, /\[ *[0-9]+\] /) {
        k = substr($0, RSTART + 1, RLENGTH - 3) + 0
        print (k + base) " " substr($0, RSTART + RLENGTH)
      }' <<<"$table" | sort -n)
    # Every ordinal of the address table, named or not.
    mapfile -t ordinals < <(awk '
      /^Export Address Table -- / { on = 1; next }
      on && /^$/ { exit }
      on && match($0, /\+base\[ *[0-9]+\]/) {
        print substr($0, RSTART + 6, RLENGTH - 7) + 0
      }' <<<"$table" | sort -n)

    expected=()
    for i in "${!want[@]}"; do expected+=("$((i + 1)) ${want[$i]}"); done
    echo "exports (ordinal name): $(joined "${named[@]/ /:}")"
    [ "$(printf '%s\n' "${named[@]}")" = "$(printf '%s\n' "${expected[@]}")" ] ||
      fail "exports differ; want $(joined "${expected[@]/ /:}")"
    [ "$(joined "${ordinals[@]}")" = "$(joined $(seq 1 ${#want[@]}))" ] ||
      fail "ordinals $(joined "${ordinals[@]}"), want 1 to ${#want[@]} and no unnamed one"

    mapfile -t dlls < <(awk '/^\tDLL Name: / { print $3 }' <<<"$table")
    echo "imports from: $(joined "${dlls[@]}")"
    for dll in "${dlls[@]}"; do
      case $dll in
        KERNEL32.dll | msvcrt.dll) ;;
        *) fail "$module imports from $dll; only KERNEL32.dll and msvcrt.dll may be" ;;
      esac
    done
    # Member names under "DLL Name: KERNEL32.dll": "\t<vma>\t <hint>  <name>".
    mapfile -t members < <(awk '
      /^\tDLL Name: / { on = ($3 == "KERNEL32.dll"); next }
      on && /^\t[0-9a-f]+\t/ { print $NF }' <<<"$table")
    for f in "${kernel[@]+"${kernel[@]}"}"; do
      printf '%s\n' "${members[@]}" | grep -qx -- "$f" ||
        fail "$f is not imported from KERNEL32.dll"
    done
    ;;
  elf)
    table=$("$tool" -D --defined-only "$module")
    mapfile -t defined < <(awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' <<<"$table" | sort)
    echo "defines: $(joined "${defined[@]}")"
    [ "$(printf '%s\n' "${defined[@]}")" = "$(printf '%s\n' "${want[@]}" | sort)" ] ||
      fail "dynamic symbols differ; want exactly $(joined "${want[@]}")"
    table=$("$tool" -D --undefined-only "$module")
    mapfile -t undefined < <(awk '{ sub(/@.*/, "", $NF); print $NF }' <<<"$table")
    for f in "${kernel[@]+"${kernel[@]}"}"; do
      printf '%s\n' "${undefined[@]}" | grep -qx -- "$f" ||
        fail "$f is not taken from the kernel library"
    done
    ;;
  *)
    echo "unknown format $format" >&2
    exit 2
    ;;
esac
echo "ok: $module"
