#!/bin/sh
# run_wine_production.sh KESTA_EXE HOST_SIM CHECK_JUNIT WORK_DIR
#
# kesta.exe's production line under Wine against kesta-sim: unattended
# passes with the exit status of their verdicts, an operator and a station
# named beyond the ANSI code page reaching the record and the JUnit file as
# UTF-8 (the wide command line), the JUnit file read by a real XML parser
# (CHECK_JUNIT: the check_junit.py command, words joined by '|'). Exits 77
# without Wine.
set -u

. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_SIM CHECK_JUNIT WORK_DIR' "$@"
kesta_exe=$1 host_sim=$2 check_junit=$3 work=$4
wine_script "$work"
# Wine reads the Unix command line in the locale's encoding.
export LC_ALL=C.UTF-8

failures=0
fail() {
    failures=$((failures + 1))
    echo "FAILED  $name: $*"
}

operator='José Łukasz'
station='Линия 2'
# run_case NAME STATUS FAILED_CHECKS SIM_OPTIONS...
run_case() {
    name=$1 want=$2 failed=$3
    shift 3
    dir=$work/$name
    mkdir -p "$dir"
    start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" --quiet "$@" || exit 1
    ln -sfn "$sim_device" "$WINEPREFIX/dosdevices/com5"
    (cd "$dir" && timeout 120 wine "$kesta_exe" COM5 --passes 2 --serial 'SN<1>' \
        --operator "$operator" --station "$station" --log passes.log --junit junit.xml \
        </dev/null >stdout 2>stderr)
    status=$?
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    stop_sim
    [ $status -eq "$want" ] || fail "exit status $status, not $want"
    grep -qF "Pass 2, serial SN<1>: " "$dir/stdout" || fail "no verdict line"
    grep -q 'Press' "$dir/stdout" && fail "a prompt in an unattended run"
    [ "$(grep -c "\"operator\":\"$operator\",\"station\":\"$station\"" "$dir/passes.log")" -eq 2 ] ||
        fail "operator or station not kept as typed: $(head -c 300 "$dir/passes.log")"
    # shellcheck disable=SC2086
    $(echo "$check_junit" | tr '|' ' ') "$dir/junit.xml" --tests 36 --failures "$failed" \
        --contains "$operator" --contains "$station" || fail "JUnit file"
    [ $failures -ne 0 ] || echo "ok      $name"
}

run_case healthy 0 0
run_case stuck   3 6 --stuck B=0

if [ $failures -ne 0 ]; then
    echo "$failures failure(s); files under $work"
    exit 1
fi
echo "kesta.exe's production line under Wine: verdicts, exit status, UTF-8 names, JUnit"
