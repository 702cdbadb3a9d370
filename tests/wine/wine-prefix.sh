# Sourced, not run (POSIX sh): a fresh Wine prefix for one test script, and
# the opening every run_wine_*.sh shares.
#
# wine_usage USAGE ARG...
#   "usage: SCRIPT USAGE" and exit 2 unless there are as many ARGs as USAGE
#   has words.
#
# wine_script WORK_DIR
#   The rest of the opening: start_sim and stop_sim from
#   scripts/start-sim.sh, no simulator yet; a fresh prefix in WORK_DIR
#   (wine_prefix); and Wine's server and the simulator stopped however the
#   script ends (a script with more to stop sets its own EXIT trap after).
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

wine_usage() {
    wine_usage_text=$1
    shift
    wine_usage_count=0
    for wine_usage_word in $wine_usage_text; do
        wine_usage_count=$((wine_usage_count + 1))
    done
    if [ $# -ne $wine_usage_count ]; then
        echo "usage: $0 $wine_usage_text" >&2
        exit 2
    fi
}

wine_script() {
    . "$(dirname "$0")/../../scripts/start-sim.sh"
    wine_prefix "$1"
    sim_pid=
    trap 'wineserver -k 2>/dev/null; stop_sim' EXIT
    trap 'exit 1' INT TERM HUP
}
