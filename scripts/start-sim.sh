# Sourced, not run (POSIX sh): starting and stopping kesta-sim from a script.
#
# start_sim SIM OUT ERR [OPTIONS...]
#   Starts the simulator SIM in the background with OPTIONS, standard input
#   from /dev/null, standard output into the file OUT and its trace into the
#   file ERR, and waits up to 10 s for its first line, the device it serves.
#   Sets sim_pid and sim_device and returns 0; when the simulator ends or
#   names no device in time, says so with its trace on standard error and
#   returns 1 (sim_pid still set, for the caller's clean-up).
#   With start_sim_lines=N set (for kesta-sim --sockets N), waits for its
#   first N lines, the devices of its sockets, and sets sim_devices to them,
#   one a line; sim_device is the first.
#
# stop_sim
#   Stops the simulator start_sim started, if it still runs, and waits for
#   it; clears sim_pid. Safe to call twice, and from an EXIT trap.
start_sim() {
    start_sim_program=$1
    start_sim_out=$2
    start_sim_err=$3
    shift 3
    : >"$start_sim_out"
    "$start_sim_program" "$@" >"$start_sim_out" 2>"$start_sim_err" </dev/null &
    sim_pid=$!
    sim_device=
    sim_devices=
    start_sim_tries=0
    while :; do
        # Alive before the file is read: a simulator found gone has written
        # all it ever will.
        start_sim_alive=yes
        kill -0 "$sim_pid" 2>/dev/null || start_sim_alive=
        # Whole lines only: a name may still be on its way.
        if [ "$(wc -l <"$start_sim_out")" -ge "${start_sim_lines:-1}" ]; then
            sim_devices=$(head -n "${start_sim_lines:-1}" "$start_sim_out")
            sim_device=$(head -n 1 "$start_sim_out")
            [ -n "$sim_device" ] && return 0
            break
        fi
        if [ -z "$start_sim_alive" ] || [ "$start_sim_tries" -ge 200 ]; then
            break
        fi
        sleep 0.05
        start_sim_tries=$((start_sim_tries + 1))
    done
    echo "kesta-sim did not start:" >&2
    cat "$start_sim_err" >&2
    return 1
}

stop_sim() {
    if [ -n "${sim_pid-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
