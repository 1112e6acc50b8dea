#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in a prefix of the build folder.
#   wine-run.sh run PREFIX PROGRAM [ARGS...]  run one program, return its code
#   wine-run.sh start PREFIX                  make the prefix, start the session
#   wine-run.sh stop PREFIX                   end the session
# CTest uses "run PREFIX" as CMAKE_CROSSCOMPILING_EMULATOR. Wine's server and
# its helper processes outlive the program that started them and inherit its
# standard streams; started from a test, they would keep CTest's output pipe
# open and the run would hang. So the session (a persistent wineserver and
# the helpers wineboot brings up) is always started here with its streams
# closed, under a lock, before any program runs. "start" keeps the server
# until "stop"; a server that "run" had to start itself (CTest run by hand)
# goes 30 seconds after its last program. The first start of a new prefix
# creates it (slow, once per build folder).
set -euo pipefail

usage() {
  echo "usage: $0 run PREFIX PROGRAM [ARGS...] | start PREFIX | stop PREFIX" >&2
  exit 2
}
[ $# -ge 2 ] || usage
action=$1
# Wine takes only an absolute prefix.
export WINEPREFIX=$(realpath -m -- "$2")
shift 2
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or HTML, and their installers
# would ask questions during prefix creation.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "wine-run.sh: Wine is not installed (bash scripts/deps.sh --all)" >&2
  exit 127
fi

# quiet CMD...: run with every standard stream closed and without the lock.
quiet() { "$@" </dev/null >/dev/null 2>&1 9>&-; }

# start_session PERSISTENCE: "" for a server that stays until "stop",
# "=N" for one that ends N seconds after its last client.
start_session() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    quiet wineboot --init || true
    quiet wineserver --wait || true
  fi
  # 0 when this call started the server; nonzero when one already runs.
  if quiet wineserver "--persistent$1"; then
    quiet wineboot || true
  fi
  flock -u 9
  exec 9>&-
}

case $action in
  run)
    [ $# -ge 1 ] || usage
    start_session =30
    exec wine "$@"
    ;;
  start)
    start_session ""
    ;;
  stop)
    quiet wineserver --kill || true
    ;;
  *) usage ;;
esac
