#!/bin/sh
# check_status_words.sh HEADER GUIDE MANPAGE PROGRAM...: the words of every
# status code, as DibStatusText gives them (PROGRAM is kit_host --words,
# under the cross build's emulator), stand unchanged in the guide's table of
# status codes, in its Python host and in dib(3): one table, shown alike
# wherever it is shown. Every code HEADER (dib.h) defines is in kit_host's
# list and has words of its own.
set -eu

header=$1 guide=$2 manpage=$3
shift 3
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

words=$("$@" --words | tr -d '\r')
[ -n "$words" ] || { echo "FAIL: no words from $*" >&2; exit 1; }

# The codes of dib.h: the defines between "Status codes" and the FileRecord.
codes=$(awk '
  /^\/\* Status codes/ { inside = 1 }
  /^\/\* The FileRecord/ { inside = 0 }
  inside && $1 == "#define" && $2 ~ /^DIB_/ { gsub(/[()]/, "", $3); print $3 }' \
  "$header")
[ -n "$codes" ] || fail "no status codes found in $header"
for code in $codes; do
  text=$(printf '%s\n' "$words" | awk -F '\t' -v code="$code" '$1 == code { print $2 }')
  [ -n "$text" ] || fail "status $code of dib.h is not in kit_host's list"
  [ "$text" != "unknown status" ] || fail "status $code has no words"
done

# The Python host's words: lines "    CODE: "WORDS"," of its WORDS table.
python=$(awk '
  /^<!-- test: python-host -->$/ { inside = 1 }
  inside && /^```$/ { exit }
  inside && /^WORDS = \{/ { table = 1; next }
  table && /^\}/ { table = 0 }
  table { print }' "$guide")
[ -n "$python" ] || fail "no WORDS table in the guide's Python host"
printf '%s\n' "$python" | while read -r line; do
  code=${line%%:*}
  have=$(printf '%s' "${line#*: }" | sed 's/^"//; s/",\{0,1\}$//')
  want=$(printf '%s\n' "$words" | awk -F '\t' -v code="$code" '$1 == code { print $2 }')
  [ "$have" = "$want" ] ||
    { echo "FAIL: the Python host, status $code: have '$have', want '$want'" >&2; exit 1; }
done || failures=$((failures + 1))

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
[ "$failures" -eq 0 ] || exit 1
echo "status words: the guide, its Python host and dib(3) show DibStatusText's table"
