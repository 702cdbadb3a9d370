#!/bin/sh
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine in the given prefix, quietly. Exits 77,
# CTest's skip code here, when Wine is not installed.
prefix=$1
shift
if ! command -v wine >/dev/null 2>&1; then
    echo "skipped: wine not found (apt-get install wine wine64)"
    exit 77
fi
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers on a fresh prefix: kesta needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Build the prefix to the end before the first program runs: one started on
# a half-made prefix finds no %TEMP%. The lock keeps parallel tests in order.
mkdir -p "$prefix"
flock "$prefix/.kesta-init.lock" sh -c '
    [ -f "$WINEPREFIX/.kesta-ready" ] && exit 0
    wineboot --init >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.kesta-ready"'
exec wine "$@"
