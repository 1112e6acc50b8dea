#!/bin/sh
# check_status_words.sh GUIDE MANPAGE PROGRAM...: the words of every status
# code, as DibStatusText gives them (PROGRAM is kit_host --words, under the
# cross build's emulator), stand unchanged in the guide's table of status
# codes and in dib(3): one table, shown alike wherever it is shown.
set -eu

guide=$1 manpage=$2
shift 2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

words=$("$@" --words | tr -d '\r')
[ -n "$words" ] || { echo "FAIL: no words from $*" >&2; exit 1; }

# The guide: "| CODE | 0xHHHH | `NAME` | WORDS | returned by |".
# dib(3): '.BR NAME " (CODE)"' with - as \-, the words on the next line.
printf '%s\n' "$words" | while IFS="$(printf '\t')" read -r code text; do
  have=$(awk -F' \\| ' -v code="| $code" '$1 == code && $3 ~ /^.DIB_/ { print $4 }' "$guide")
  [ "$have" = "$text" ] ||
    fail "guide, status $code: have '$have', want '$text'"
  man_code=$(printf '%s' "$code" | sed 's/-/\\\\-/')
  have=$(awk -v tag=" \" ($man_code)\"" '
    found { gsub(/\\-/, "-"); print; exit }
    index($0, ".BR DIB_") == 1 && substr($0, length($0) - length(tag) + 1) == tag { found = 1 }' \
    "$manpage")
  [ "$have" = "$text" ] ||
    fail "dib(3), status $code: have '$have', want '$text'"
  [ "$failures" -eq 0 ] || exit 1
done
echo "status words: the guide and dib(3) show DibStatusText's table"
