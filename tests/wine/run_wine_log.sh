#!/bin/sh
# run_wine_log.sh KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR
#
# kesta.exe --log under Wine against kesta-sim, case by case beside the
# Linux build against the same simulated module: both logs must hold the
# same records once the members that differ by nature are set aside (the
# machine, the port's and the device's names, the run, the record's id, the
# times; the system's words for a port that did not open). kesta.exe's own
# record must name the device as Windows opened it, \\.\COM5. A case may
# start from a log already there (a torn one). Exits 77 without Wine.
set -u

. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR' "$@"
kesta_exe=$1 host_kesta=$2 host_sim=$3 work=$4
wine_script "$work"

# The members that differ by nature, emptied; everything else is compared.
comparable() {
    sed -E 's/"(host|port|device|run|started|ended|id)":"[^"]*"/"\1":""/g;
            s/"duration_ms":[0-9]+/"duration_ms":0/;
            s/"ms":[0-9]+/"ms":0/g;
            s/"error":"[^"]*"/"error":"(the system'"'"'s words)"/' "$1"
}

failures=0
# What passes.log holds before a case runs (printf %b; empty: no file).
prefill=
# run_case NAME KEYS PORT SIM_OPTIONS... ("nosim": no simulator, PORT unmapped)
run_case() {
    name=$1 keys=$2 port=$3
    shift 3
    for side in linux wine; do
        dir=$work/$name/$side
        mkdir -p "$dir"
        printf %b "$keys" >"$dir/keys"
        [ -z "$prefill" ] || printf %b "$prefill" >"$dir/passes.log"
        arg=$port
        if [ "${1-}" != nosim ]; then
            start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" --quiet "$@" || exit 1
            if [ $side = linux ]; then
                arg=$sim_device
            else
                ln -sfn "$sim_device" "$WINEPREFIX/dosdevices/$(echo "$port" | tr 'A-Z' 'a-z')"
            fi
        fi
        if [ $side = linux ]; then
            (cd "$dir" && timeout 120 "$host_kesta" --log passes.log "$arg" <keys >stdout 2>&1)
            echo $? >"$dir/status"
        else
            (cd "$dir" && timeout 120 wine "$kesta_exe" --log passes.log "$arg" <keys >stdout 2>&1)
            echo $? >"$dir/status"
            # Before the simulator lets go of the pseudo-terminal: Wine's
            # server may hold it as its controlling terminal.
            wineserver -k 2>/dev/null
            wineserver -w 2>/dev/null
        fi
        stop_sim
        comparable "$dir/passes.log" >"$dir/comparable"
    done
    linux=$work/$name/linux wine=$work/$name/wine
    problem=
    cmp -s "$linux/status" "$wine/status" || problem="exit status"
    cmp -s "$linux/comparable" "$wine/comparable" || problem="$problem records"
    [ -s "$wine/comparable" ] || problem="$problem no record"
    if [ "${1-}" != nosim ] &&
       ! grep -qF '"device":"\\\\.\\'"$port"'"' "$wine/passes.log"; then
        problem="$problem device"
    fi
    if [ -z "$problem" ]; then
        echo "ok      $name ($(wc -l <"$wine/passes.log") records)"
    else
        failures=$((failures + 1))
        echo "FAILED  $name: differs in $problem"
        diff "$linux/comparable" "$wine/comparable" | head -n 20
        head -c 2000 "$wine/passes.log"
    fi
}

rm -f "$WINEPREFIX/dosdevices/com9"

#        case            keys          port   simulator options
run_case healthy         '\nq\n'       COM5
run_case stuck_two_passes '\ny\nq\n'   COM5   --stuck B=0
run_case refusals        '\n'          COM5   --refuse=SMID --refuse=XLED --refuse=C=
run_case no_such_port    '\nq\n'       COM9   nosim
# A log a crash left torn (a line without its end, then NULs): the record
# must start a line of its own on both sides.
prefill='{"format":"kesta-pass/1","kesta":"1.0\0\0\0\0'
run_case torn_tail       '\nq\n'       COM5
prefill=

if [ $failures -ne 0 ]; then
    echo "$failures case(s) differ; files under $work"
    exit 1
fi
echo "kesta.exe --log under Wine writes the Linux build's records"
