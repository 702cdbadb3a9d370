#!/bin/sh
# run_wine_e2e.sh KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR
#
# kesta.exe under Wine against kesta-sim, case by case beside the Linux build
# of kesta against the same simulated module. For each case both runs must
# agree byte for byte: standard output and standard error (the Windows
# runtime writes CR LF, turned back into LF first), the exit status, every
# byte the module received, and the line setting the device was given.
#
# Wine gets a fresh prefix in WORK_DIR; dosdevices/comN links name the
# simulator's pseudo-terminal as COMn. Exits 77 (skipped) without Wine.
#
# Not checked here, because Wine cannot show them: tone lengths (Wine's Beep
# returns at once) and exclusive use of the port (Wine does not enforce share
# mode 0 on devices).
set -u

. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR' "$@"
kesta_exe=$1 host_kesta=$2 host_sim=$3 work=$4
wine_script "$work"
for f in "$kesta_exe" "$host_kesta" "$host_sim"; do
    if [ ! -x "$f" ]; then
        echo "missing: $f (build the windows preset first)" >&2
        exit 1
    fi
done

# run_side SIDE CASE_DIR KEYS PORT SIM_OPTIONS...
#   SIDE linux or wine; PORT the name kesta.exe is given: "-" for none, or
#   COMn, linked to the simulator when SIM_OPTIONS is not "nosim".
run_side() {
    side=$1 dir=$2/$1 keys=$3 port=$4
    shift 4
    sim=${1-}
    mkdir -p "$dir"
    printf %b "$keys" >"$dir/keys"
    : >"$dir/received"
    : >"$dir/line"
    if [ "$sim" != nosim ]; then
        start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" \
            --quiet --record "$dir/received" --report-line "$dir/line" "$@" || return 1
    fi
    arg=$port
    if [ "$side" = linux ]; then
        [ "$sim" != nosim ] && arg=$sim_device
        set -- "$host_kesta"
    else
        if [ "$sim" != nosim ]; then
            link=$WINEPREFIX/dosdevices/$(echo "$port" | tr 'A-Z' 'a-z')
            ln -sfn "$sim_device" "$link"
        fi
        set -- wine "$kesta_exe"
    fi
    # A scratch directory as the working one: the Linux build opens a name
    # like COM9 as a path, and nothing by that name may be lying about.
    if [ "$port" = - ]; then
        (cd "$dir" && timeout 120 "$@" <keys >stdout 2>stderr)
    else
        (cd "$dir" && timeout 120 "$@" "$arg" <keys >stdout 2>stderr)
    fi
    echo $? >"$dir/status"
    if [ "$side" = wine ]; then
        # Before the simulator lets go of the pseudo-terminal: Wine's server
        # may hold it as its controlling terminal and would see a hang-up.
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        for f in stdout stderr; do
            mv "$dir/$f" "$dir/$f.crlf"
            sed 's/\r$//' "$dir/$f.crlf" >"$dir/$f"
        done
    fi
    stop_sim
}

failures=0
run_case() {
    name=$1 keys=$2 port=$3
    shift 3
    started=$(date +%s)
    case_dir=$work/$name
    run_side linux "$case_dir" "$keys" "$port" "$@" &&
        run_side wine "$case_dir" "$keys" "$port" "$@"
    differs=
    for f in stdout stderr status received line; do
        if ! cmp -s "$case_dir/linux/$f" "$case_dir/wine/$f"; then
            differs="$differs $f"
        fi
    done
    took=$(($(date +%s) - started))
    if [ -z "$differs" ]; then
        echo "ok      $name (exit $(cat "$case_dir/linux/status"), ${took}s)"
    else
        failures=$((failures + 1))
        echo "FAILED  $name: differs in$differs"
        for f in $differs; do
            echo "--- linux $f / +++ wine $f"
            diff "$case_dir/linux/$f" "$case_dir/wine/$f" | head -n 40
        done
    fi
}

# No link for COM9: the name must not open under either build.
rm -f "$WINEPREFIX/dosdevices/com9"

#        case            keys          port   simulator options
run_case healthy         '\nq\n'       COM5
run_case silent          '\nq\n'       COM5   --silent
run_case port_b_stuck_0  '\nq\n'       COM5   --stuck B=0
run_case refusals        '\nq\n'       COM5   --refuse
run_case port_c_refused  '\nq\n'       COM5   --refuse=SC= --refuse=C=
run_case two_passes      '\ny\nq\n'    COM5
run_case end_of_input    ''            COM5
run_case no_argument     '\nq\n'       -      nosim
run_case no_such_port    '\nq\n'       COM9   nosim
# COM10 and up open only through the \\.\ form; typed in lower case too.
run_case com12_mapping   '\nq\n'       com12

if [ $failures -ne 0 ]; then
    echo "$failures case(s) differ; files under $work"
    exit 1
fi
echo "kesta.exe under Wine matches the Linux build in every case"
