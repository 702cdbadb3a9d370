#!/bin/sh
# run_wine_db.sh KESTA_EXE HOST_SIM WORK_DIR
#
# kesta.exe --log --db under Wine: Windows' ODBC (Wine's odbc32) reaches
# the host's unixODBC and its drivers, so the same code path as on a Windows
# station sends the records. Into SQLite: two passes go in once each, and
# the cursor put back (as a run killed after its commit leaves it) sends
# nothing twice, and --summary --db gives the log's figures; the schema's
# version made, and brought forward from the first schema. Into PostgreSQL,
# where its server and psqlODBC are here: a throwaway cluster on a free port
# of 127.0.0.1 (run as nobody when this runs as root), two passes, removed
# at the end. Exits 77 without Wine,
# sqlite3 or the SQLite3 ODBC driver.
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 KESTA_EXE HOST_SIM WORK_DIR" >&2
    exit 2
fi
kesta_exe=$1 host_sim=$2 work=$3

if ! command -v sqlite3 >/dev/null 2>&1 || ! odbcinst -q -d 2>/dev/null | grep -qF '[SQLite3]'; then
    echo "skipped: no sqlite3 or no SQLite3 ODBC driver (sqlite3, libsqliteodbc)"
    exit 77
fi

here=$(dirname "$0")
. "$here/wine-prefix.sh"
. "$here/../../scripts/start-sim.sh"

wine_prefix "$work"

sim_pid=
pg_stop=
trap 'wineserver -k 2>/dev/null; stop_sim; [ -z "$pg_stop" ] || $pg_stop >/dev/null 2>&1' EXIT
trap 'exit 1' INT TERM HUP

db=$work/kesta.db
conn="Driver={SQLite3};Database=$db"
problem=
start_sim "$host_sim" "$work/sim.out" "$work/sim.err" --quiet || exit 1
ln -sfn "$sim_device" "$WINEPREFIX/dosdevices/com5"
cd "$work" || exit 1
timeout 120 wine "$kesta_exe" --db "$conn" --db-init >init.out 2>&1 || problem="db-init"
timeout 120 wine "$kesta_exe" COM5 --passes 2 --log passes.log --db "$conn" >run.out 2>&1 ||
    problem="$problem run"
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
stop_sim
grep -qF 'kesta: 2 records forwarded to the database' run.out || problem="$problem forwarded"
for cursor in passes.log.kesta-db-*.cursor; do
    printf 'kesta-cursor/1 0\n' >"$cursor"
done
timeout 120 wine "$kesta_exe" --forward passes.log --db "$conn" >forward.out 2>&1 ||
    problem="$problem forward"
counts=$(sqlite3 "$db" 'SELECT count(*), count(DISTINCT id) FROM kesta_pass')
[ "$counts" = "2|2" ] || problem="$problem counts ($counts)"
ids_log=$(sed -E 's/.*"id":"([^"]*)".*/\1/' passes.log | sort | tr '\n' ' ')
ids_db=$(sqlite3 "$db" 'SELECT id FROM kesta_pass ORDER BY id' | tr '\n' ' ')
[ "$ids_log" = "$ids_db" ] || problem="$problem ids"
# The schema's version: made by --db-init, and a first schema (no
# kesta_schema) refused by --forward until --db-init brings it forward.
[ "$(sqlite3 "$db" 'SELECT max(version) FROM kesta_schema')" = 2 ] || problem="$problem version"
old=$work/first.db
sqlite3 "$old" <"$here/../support/kesta-sqlite-v1.sql" || problem="$problem first-schema"
oconn="Driver={SQLite3};Database=$old"
if timeout 120 wine "$kesta_exe" --forward passes.log --db "$oconn" >first.out 2>&1; then
    problem="$problem first-schema-taken"
fi
grep -qF 'kesta --db CONNECTION --db-init' first.out || problem="$problem first-schema-said"
timeout 120 wine "$kesta_exe" --db "$oconn" --db-init >first-init.out 2>&1 ||
    problem="$problem first-schema-init"
[ "$(sqlite3 "$old" 'SELECT max(version) FROM kesta_schema')" = 2 ] ||
    problem="$problem first-schema-version"
# The same records read back from the database give the log's figures.
timeout 120 wine "$kesta_exe" --summary --db "$conn" --format json >summary-db.json 2>summary.out ||
    problem="$problem summary-db"
timeout 120 wine "$kesta_exe" --summary passes.log --format json >summary-log.json 2>>summary.out ||
    problem="$problem summary-log"
[ -s summary-db.json ] && cmp -s summary-db.json summary-log.json || problem="$problem summary"

pg_said=
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -n "$pgbin" ] && [ -x "$pgbin/initdb" ] && command -v psql >/dev/null 2>&1 &&
   odbcinst -q -d 2>/dev/null | grep -qF '[PostgreSQL Unicode]'; then
    pg=$work/pg
    mkdir -p "$pg"
    as=
    if [ "$(id -u)" = 0 ]; then
        chown nobody "$pg"
        as="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
    fi
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    $as "$pgbin/initdb" -D "$pg/data" -U kesta --auth=trust --no-sync >pg-init.out 2>&1 ||
        problem="$problem initdb"
    $as "$pgbin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 60 \
        -o "-p $port -k $pg -c listen_addresses=127.0.0.1 -c fsync=off" start >>pg-init.out 2>&1 ||
        problem="$problem pg_ctl"
    pg_stop="$as $pgbin/pg_ctl -D $pg/data -m immediate -w stop"
    pconn="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=postgres;Uid=kesta"
    start_sim "$host_sim" "$work/sim.out" "$work/sim.err" --quiet || exit 1
    ln -sfn "$sim_device" "$WINEPREFIX/dosdevices/com5"
    timeout 120 wine "$kesta_exe" --db "$pconn" --db-init >pg.out 2>&1 || problem="$problem pg db-init"
    timeout 120 wine "$kesta_exe" COM5 --passes 2 --log pg.log --db "$pconn" >>pg.out 2>&1 ||
        problem="$problem pg run"
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    stop_sim
    pg_counts=$(psql -X -At -h 127.0.0.1 -p "$port" -U kesta -d postgres \
        -c 'SELECT count(*) || chr(124) || count(DISTINCT id) FROM kesta_pass' 2>&1)
    [ "$pg_counts" = "2|2" ] || problem="$problem pg counts ($pg_counts)"
    pg_said=", 2 in PostgreSQL"
else
    echo "PostgreSQL part skipped: no server, psql or psqlODBC here"
fi

if [ -n "$problem" ]; then
    echo "FAIL kesta.exe --db:$problem"
    for f in init.out run.out forward.out summary.out pg-init.out pg.out; do
        [ -f "$f" ] || continue
        echo "--- $f"
        cat "$f"
    done
    exit 1
fi
echo "ok   kesta.exe --db: 2 records in SQLite once each$pg_said, through Wine's ODBC; --summary --db gives the log's figures"
