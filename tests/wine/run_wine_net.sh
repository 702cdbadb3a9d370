#!/bin/sh
# run_wine_net.sh KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR
#
# kesta.exe under Wine through Winsock against Debian's ser2net on
# 127.0.0.1, in front of kesta-sim: an RFC 2217 accepter (its device left at
# 9600 until kesta sets the line) and a raw TCP one, each compared byte for
# byte with the Linux build on the same setup (console, exit status, every
# byte the module received). Then --wait for a COM port that appears while
# kesta.exe waits. Exits 77 (skipped) without Wine or ser2net.
set -u

ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
if [ ! -x "$ser2net" ]; then
    echo "skipped: ser2net not found (apt-get install ser2net)"
    exit 77
fi
. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_KESTA HOST_SIM WORK_DIR' "$@"
kesta_exe=$1 host_kesta=$2 host_sim=$3 work=$4
wine_script "$work"

server_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
        server_pid=
    fi
}
stop_all() {
    wineserver -k 2>/dev/null
    stop_server
    stop_sim
}
trap stop_all EXIT

# A port nothing listens on now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_server ACCEPTER PORT DEVICE LINE: ser2net in the foreground, once it listens.
start_server() {
    accepter=$1 port=$2 device=$3 line=$4
    cat >"$dir/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &module
  accepter: ${accepter}tcp,127.0.0.1,$port
  connector: serialdev,$device,$line,local
  options:
    max-connections: 1
    chardelay: false
YAML
    "$ser2net" -n -c "$dir/ser2net.yaml" >"$dir/ser2net.out" 2>&1 &
    server_pid=$!
    hex=$(printf '%04X' "$port")
    tries=0
    until grep -q ":$hex [0-9A-F:]* 0A " /proc/net/tcp; do
        tries=$((tries + 1))
        if [ $tries -ge 200 ] || ! kill -0 "$server_pid" 2>/dev/null; then
            echo "ser2net did not start:" >&2
            cat "$dir/ser2net.out" >&2
            return 1
        fi
        sleep 0.05
    done
}

# run_side SIDE CASE_DIR ACCEPTER SCHEME LINE
run_side() {
    side=$1 dir=$2/$1 accepter=$3 scheme=$4 line=$5
    mkdir -p "$dir"
    printf '\nq\n' >"$dir/keys"
    start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" \
        --quiet --record "$dir/received" || return 1
    port=$(free_port)
    start_server "$accepter" "$port" "$sim_device" "$line" || return 1
    port_name=$scheme://127.0.0.1:$port
    if [ "$side" = linux ]; then
        set -- "$host_kesta"
    else
        set -- wine "$kesta_exe"
    fi
    (cd "$dir" && timeout 120 "$@" "$port_name" <keys >stdout.raw 2>stderr.raw)
    echo $? >"$dir/status"
    [ "$side" = wine ] && wineserver -k 2>/dev/null && wineserver -w 2>/dev/null
    # The port's number differs between the sides; the rest must not.
    for f in stdout stderr; do
        sed -e 's/\r$//' -e "s|$port_name|PORT|g" "$dir/$f.raw" >"$dir/$f"
    done
    stop_server
    stop_sim
}

failures=0
run_case() {
    name=$1
    shift
    case_dir=$work/$name
    run_side linux "$case_dir" "$@" && run_side wine "$case_dir" "$@"
    differs=
    for f in stdout stderr status received; do
        cmp -s "$case_dir/linux/$f" "$case_dir/wine/$f" || differs="$differs $f"
    done
    if [ -z "$differs" ] && grep -q '^Module ID: 123$' "$case_dir/wine/stdout"; then
        echo "ok      $name (exit $(cat "$case_dir/linux/status"))"
    else
        failures=$((failures + 1))
        echo "FAILED  $name: differs in$differs"
        for f in $differs stdout; do
            echo "--- linux $f / +++ wine $f"
            diff "$case_dir/linux/$f" "$case_dir/wine/$f" | head -n 40
        done
    fi
}

#        case      accepter           scheme   device's line at connect
run_case rfc2217   'telnet(rfc2217),' rfc2217  9600n81
run_case raw_tcp   ''                 socket   115200n81

# --wait: COM7 has no device until a second after kesta.exe starts. The
# wait sees it within half a second: the pass, a few seconds, ends long
# before the wait's limit of 30 s would have let the open try.
dir=$work/wait
mkdir -p "$dir"
link=$WINEPREFIX/dosdevices/com7
rm -f "$link"
printf '\nq\n' >"$dir/keys"
(cd "$dir" && timeout 60 wine "$kesta_exe" --wait=30 COM7 <keys >stdout.raw 2>stderr.raw; echo $? >status) &
waiter=$!
sleep 1
start_sim "$host_sim" "$dir/sim.out" "$dir/sim.err" --quiet --record "$dir/received" || exit 1
ln -sfn "$sim_device" "$link"
linked=$(date +%s)
wait "$waiter"
waited=$(( $(date +%s) - linked ))
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
stop_sim
sed 's/\r$//' "$dir/stdout.raw" >"$dir/stdout"
if [ "$(cat "$dir/status")" = 0 ] && [ "$(head -n 1 "$dir/stdout")" = "Waiting for COM7 ..." ] &&
   grep -q '^Module ID: 123$' "$dir/stdout" && [ "$waited" -lt 15 ]; then
    echo "ok      wait_for_com7"
else
    failures=$((failures + 1))
    echo "FAILED  wait_for_com7 (exit $(cat "$dir/status"), ${waited} s after the port appeared)"
    cat "$dir/stdout"
fi

if [ $failures -ne 0 ]; then
    echo "$failures case(s) failed; files under $work"
    exit 1
fi
echo "all cases agree"
