#!/bin/sh
# run_wine_summary.sh KESTA_EXE HOST_KESTA DATA_DIR WORK_DIR
#
# kesta.exe --summary under Wine beside the Linux build over the same fixed
# records: the same text, JSON and CSV (line ends aside: the Windows console
# ends lines in CR LF), the same messages and exit status, and the same
# report page byte for byte. Exits 77 without Wine.
set -u

. "$(dirname "$0")/wine-prefix.sh"
wine_usage 'KESTA_EXE HOST_KESTA DATA_DIR WORK_DIR' "$@"
kesta_exe=$1 host_kesta=$2 data=$3 work=$4
wine_script "$work"

for f in records.jsonl hostile.jsonl; do
    cp "$data/$f" "$work/$f"
done
# Lines that are not records: named on standard error, exit 2.
{ head -n 3 "$data/records.jsonl"; echo 'not a record'; echo '{"format":"kesta-pass/1","pass":1e400}'; } >"$work/bad.jsonl"

failures=0
# run_case NAME ARGS... (run in WORK_DIR; a report, when asked, is page.html)
run_case() {
    name=$1
    shift
    for side in linux wine; do
        dir=$work/$name/$side
        mkdir -p "$dir"
        if [ $side = linux ]; then
            (cd "$work" && "$host_kesta" --summary "$@" >"$dir/out.crlf" 2>"$dir/err.crlf")
        else
            (cd "$work" && wine "$kesta_exe" --summary "$@" >"$dir/out.crlf" 2>"$dir/err.crlf")
        fi
        echo $? >"$dir/status"
        for f in out err; do
            sed 's/\r$//' "$dir/$f.crlf" >"$dir/$f"
        done
        if [ -f "$work/page.html" ]; then
            mv "$work/page.html" "$dir/page.html"
        fi
    done
    linux=$work/$name/linux wine=$work/$name/wine
    problem=
    # When a page was made is its own moment, not a difference.
    for page in "$linux/page.html" "$wine/page.html"; do
        if [ -f "$page" ]; then
            sed -i 's/data-figure="made">[^<]*</data-figure="made"></' "$page"
        fi
    done
    for f in status out err page.html; do
        if [ -f "$linux/$f" ] || [ -f "$wine/$f" ]; then
            cmp -s "$linux/$f" "$wine/$f" || problem="$problem $f"
        fi
    done
    [ -s "$wine/out" ] || problem="$problem no-output"
    if [ -z "$problem" ]; then
        echo "ok      $name (exit $(cat "$wine/status"))"
    else
        failures=$((failures + 1))
        echo "FAILED  $name: differs in$problem"
        diff "$linux/out" "$wine/out" | head -n 20
        diff "$linux/err" "$wine/err" | head -n 10
    fi
}

run_case text          records.jsonl
run_case json          --format json records.jsonl
run_case csv           --format=csv records.jsonl
run_case report        records.jsonl --report page.html
run_case hostile       hostile.jsonl --report page.html
run_case hostile_json  --format json hostile.jsonl
run_case filtered      --station bench-2 --since 2026-03-02T10 --until 2026-03-03 records.jsonl
run_case bad_lines     bad.jsonl

if [ $failures -ne 0 ]; then
    echo "$failures case(s) differ; files under $work"
    exit 1
fi
echo "kesta.exe --summary under Wine gives the Linux build's summaries and page"
