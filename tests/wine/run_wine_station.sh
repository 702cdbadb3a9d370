#!/bin/sh
# run_wine_station.sh KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR
#
# kesta.exe --parallel and --batch under Wine over four COM names, each
# mapped to one of kesta-sim --sockets 4's pseudo-terminals (a healthy, a
# stuck, a silent and a second healthy module), beside the Linux build's run of
# the same station. Both must agree: each socket's "[K] " lines in their
# order (the port's name put back), the station's own lines (the batch's
# verdict, the tally of all sockets), standard error, the exit status and
# every byte each module received. A third run (piped) takes its serial
# numbers from a file, --parallel --ask-serial: each goes to its socket in
# socket order on both sides. Last, words that name no port, and one COM
# name twice, are refused before any port is touched. Exits 77 without Wine.
set -u

. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR' "$@"
kesta_exe=$1 host_kesta=$2 host_sim=$3 work=$4
wine_script "$work"

sockets=4
# COM5 upward: COM1..COM4 may be the machine's own.
coms='COM5 COM6 COM7 COM8'
# Socket 4 plays a healthy module: under Wine a pseudo-terminal that goes away
# reads as silence (ReadFile succeeds with no bytes), so kesta.exe cannot tell
# a hang-up from a time-out there; the native suite tests the hang-up.
faults='--socket 2 --stuck B=0 --socket 3 --silent'

# The piped run's serial numbers: two rounds, the second socket 4's named.
printf 'a\nb\nc\nd\ne\nf\ng\n4\th\n' >"$work/serials"

# run_side SIDE MODEL: the station's run, its files under WORK_DIR/MODEL/SIDE.
run_side() {
    side=$1 model=$2
    case $model in
    piped) run_args='--parallel --ask-serial' input=$work/serials ;;
    *) run_args="--$model --passes 1" input=/dev/null ;;
    esac
    dir=$work/$model/$side
    mkdir -p "$dir"
    # shellcheck disable=SC2034 # read by start_sim
    start_sim_lines=$sockets
    # shellcheck disable=SC2086
    start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" --quiet --sockets $sockets \
        --link "$dir/fix" --record "$dir/received" $faults || return 1
    if [ "$side" = linux ]; then
        ports=
        k=1
        for com in $coms; do
            ports="$ports $dir/fix$k"
            k=$((k + 1))
        done
        set -- "$host_kesta"
    else
        ports=$coms
        k=1
        for com in $coms; do
            # shellcheck disable=SC2154 # set by start_sim
            ln -sfn "$(echo "$sim_devices" | sed -n "${k}p")" \
                "$WINEPREFIX/dosdevices/$(echo "$com" | tr 'A-Z' 'a-z')"
            k=$((k + 1))
        done
        # The server started beforehand, with an output of its own: a
        # server wine starts writes its own dump into kesta's standard error
        # when it is stopped.
        wineserver -p >/dev/null 2>&1
        set -- wine "$kesta_exe"
    fi
    # shellcheck disable=SC2086
    (cd "$dir" && timeout 180 "$@" $run_args $ports <"$input" >stdout.raw 2>stderr.raw)
    echo $? >"$dir/status"
    if [ "$side" = wine ]; then
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
    fi
    stop_sim
    # The Windows runtime's CR LF as LF; the Linux side's port names as COMn.
    names=
    k=1
    for com in $coms; do
        names="$names -e s|$dir/fix$k|$com|g"
        k=$((k + 1))
    done
    for f in stdout stderr; do
        # shellcheck disable=SC2086
        sed -e 's/\r$//' $names "$dir/$f.raw" >"$dir/$f"
    done
    k=1
    while [ $k -le $sockets ]; do
        grep "^\[$k\] " "$dir/stdout" >"$dir/socket$k"
        k=$((k + 1))
    done
    grep -v '^\[[0-9]*\] ' "$dir/stdout" >"$dir/station"
    return 0
}

failures=0
fail() {
    failures=$((failures + 1))
    echo "FAILED  $model: $*"
}

for model in parallel batch piped; do
    if ! run_side linux "$model" || ! run_side wine "$model"; then
        fail "a side did not run"
    fi
    both=$work/$model
    files='station stderr status'
    k=1
    while [ $k -le $sockets ]; do
        files="$files socket$k received$k"
        k=$((k + 1))
    done
    for f in $files; do
        if ! cmp -s "$both/linux/$f" "$both/wine/$f"; then
            fail "$f differs (--- linux / +++ wine)"
            diff "$both/linux/$f" "$both/wine/$f" | head -n 30
        fi
    done
    # What both must show, not only agree on.
    if [ "$model" = piped ]; then
        for want in '1 a' '2 b' '3 c' '4 d' '1 e' '2 f' '3 g' '4 h'; do
            k=${want% *} serial=${want#* }
            grep -q "^\[$k\] Pass [12], serial $serial: " "$both/wine/socket$k" ||
                fail "serial $serial not on socket $k"
        done
        grep -q '^Socket 4 (COM8) serial number: $' "$both/wine/station" ||
            fail "no ended prompt: $(cat "$both/wine/station")"
    else
        grep -q '^\[1\] Pass 1: PASS' "$both/wine/socket1" || fail "socket 1 did not pass"
        grep -q '^\[2\] Pass 1: FAIL' "$both/wine/socket2" || fail "socket 2 did not fail"
    fi
    [ "$(cat "$both/wine/status")" = 3 ] || fail "exit status $(cat "$both/wine/status"), not 3"
    if [ "$model" = batch ]; then
        grep -q '^Batch 1: 2 passed, 2 failed (socket 2: FAIL' "$both/wine/station" ||
            fail "no batch verdict: $(cat "$both/wine/station")"
    fi
    [ $failures -ne 0 ] || echo "ok      $model"
done

# Words that are no port, and COM5 twice: refused, exit 1, nothing opened
# (the names are mapped to nothing here).
model=words
words=$work/words
mkdir -p "$words"
wineserver -p >/dev/null 2>&1
(cd "$words" && timeout 60 wine "$kesta_exe" --parallel --passes 1 --operator Ada Lovelace \
    COM5 com5 </dev/null >stdout.raw 2>stderr.raw)
echo $? >"$words/status"
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
sed -e 's/\r$//' "$words/stderr.raw" >"$words/stderr"
[ "$(cat "$words/status")" = 1 ] || fail "exit status $(cat "$words/status"), not 1"
grep -q '^kesta: "Lovelace" is not used (' "$words/stderr" ||
    fail "Lovelace taken: $(cat "$words/stderr")"
grep -q '^kesta: "com5" (socket 3) is the port of socket 2 ("COM5") again' "$words/stderr" ||
    fail "COM5 taken twice: $(cat "$words/stderr")"
[ $failures -ne 0 ] || echo "ok      $model"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s); files under $work"
    exit 1
fi
echo "kesta.exe's station under Wine matches the Linux build in both models"
