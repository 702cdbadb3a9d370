# Sourced, not run (POSIX sh): a fresh Wine prefix for one test script, and
# the opening every run_wine_*.sh shares.
#
# wine_script USAGE NAMES ARG...
#   ARG... into the shell variables NAMES (as many as NAMES has words), or
#   "usage: SCRIPT USAGE" and exit 2; start_sim and stop_sim from
#   scripts/start-sim.sh, no simulator yet; a fresh prefix (wine_prefix) in
#   the directory the last name holds; and Wine's server and the simulator
#   stopped however the script ends (a script with more to stop sets its own
#   EXIT trap after this).
#
# wine_prefix WORK_DIR
#   Exits 77 (skipped) when Wine is not installed. Otherwise empties
#   WORK_DIR, makes WINEPREFIX=WORK_DIR/prefix with Wine's chatter and its
#   .NET and HTML installers off, and waits for wineboot to finish; exits 1
#   when it fails three times.
wine_prefix() {
    if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
        echo "skipped: wine not found (apt-get install wine wine64)"
        exit 77
    fi
    rm -rf "$1"
    mkdir -p "$1"
    export WINEPREFIX="$1/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    echo "creating Wine prefix $WINEPREFIX"
    # On a loaded machine a first boot now and then fails on its own; a
    # fresh prefix is tried up to three times before the test gives up.
    for attempt in 1 2 3; do
        if wineboot --init >/dev/null 2>&1 && wineserver -w; then
            return 0
        fi
        echo "wineboot failed in $WINEPREFIX (attempt $attempt)" >&2
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
        sleep 1
    done
    exit 1
}

wine_script() {
    wine_script_usage=$1
    wine_script_names=$2
    shift 2
    wine_script_count=0
    for wine_script_name in $wine_script_names; do
        wine_script_count=$((wine_script_count + 1))
    done
    if [ $# -ne $wine_script_count ]; then
        echo "usage: $0 $wine_script_usage" >&2
        exit 2
    fi
    for wine_script_name in $wine_script_names; do
        eval "$wine_script_name=\$1"
        shift
    done
    . "$(dirname "$0")/../../scripts/start-sim.sh"
    eval "wine_prefix \"\$$wine_script_name\""
    sim_pid=
    trap 'wineserver -k 2>/dev/null; stop_sim' EXIT
    trap 'exit 1' INT TERM HUP
}
