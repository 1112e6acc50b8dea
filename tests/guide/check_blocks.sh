#!/bin/sh
# check_blocks.sh GUIDE README NAME...: every fenced block of GUIDE stands
# right behind a "<!-- test: NAME -->" line, each NAME once, and the NAMEs
# are exactly those the tests use (given here), so no block goes untested.
# The install line is the README's own.
set -eu

guide=$1 readme=$2
shift 2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

found=$(awk '
  /^<!-- test: .* -->$/ { name = $3; next }
  /^```/ {
    if (inside) { inside = 0; next }
    inside = 1
    if (name == "") { printf "UNMARKED:%d\n", NR } else { print name }
    name = ""
    next
  }
  { name = "" }' "$guide")
for line in $found; do
  case $line in
    UNMARKED:*) fail "$guide:${line#UNMARKED:}: a code block without a test marker" ;;
  esac
done
have=$(printf '%s\n' $found | grep -v '^UNMARKED:' | sort)
want=$(printf '%s\n' "$@" | sort)
[ "$have" = "$want" ] ||
  fail "marked blocks have: $(echo $have); tests use: $(echo $want)"
dups=$(printf '%s\n' "$have" | uniq -d)
[ -z "$dups" ] || fail "blocks marked twice: $dups"

here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sh "$here/extract_block.sh" "$guide" install "$work/guide" &&
  sh "$here/extract_block.sh" "$readme" install "$work/readme" &&
  cmp -s "$work/guide" "$work/readme" ||
  fail "the guide's install line is not the README's"

[ "$failures" -eq 0 ] || exit 1
echo "guide: every block is marked and tested"
