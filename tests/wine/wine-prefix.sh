# Sourced, not run (POSIX sh): a fresh Wine prefix for one test script.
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
