#!/usr/bin/env bash
# wine-database-check.sh CLI.EXE PGDIR: the Windows build's command line under
# Wine (whose odbc32 hands ODBC to the host's unixODBC and its PostgreSQL
# driver) against the tests' own cluster in PGDIR (postgres-cluster.sh): an
# update's and a station's records arrive once each, a second sync sends
# none, and history from the database is the journal's.
set -euo pipefail
exe=$1
pgdir=$2
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=$(cat "$pgdir/port")
export PGPASSFILE=$pgdir/pgpass
db=wine_$RANDOM$RANDOM
psql -q -h 127.0.0.1 -p "$port" -U vela -d postgres -c "CREATE DATABASE $db" >/dev/null
trap 'psql -q -h 127.0.0.1 -p "$port" -U vela -d postgres -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1; rm -rf "$work"' EXIT
conn="$(cat "$pgdir/connection");Database=$db"
winpath() { echo "Z:${1//\//\\}"; }
journal=$(winpath "$work/journal.jsonl")
head -c 3000 /dev/urandom >"$work/dsp.bin"
image=$(winpath "$work/dsp.bin")
cli() { "$wine" "$exe" --journal "$journal" --records "$conn" "$@" 2>"$work/err" | tr -d '\r'; }
runs() {
  psql -At -h 127.0.0.1 -p "$port" -U vela -d "$db" \
    -c "SELECT COUNT(*) || ' ' || COUNT(DISTINCT run_id) || ' ' || COUNT(*) FILTER (WHERE front_end = '$1') FROM runs"
}
failed=0
fail() { echo "FAILED: $*"; cat "$work/err"; failed=1; }

cli --simulate --quiet update-dsp "$image" >/dev/null || fail "the update"
[[ $(runs cli) == "1 1 1" ]] || fail "after the update: $(runs cli)"
VELA_SIM_DEVICES=2 cli --simulate --station-name wine-st station --dsp "$image" --once >"$work/station" ||
  fail "the station: $(cat "$work/station")"
[[ $(runs station) == "3 3 2" ]] || fail "after the station: $(runs station)"
[[ $(cli records sync) == "records sync: 0 sent, 0 waiting" ]] || fail "a second sync sent records"
from_db=$(cli history)
from_journal=$("$wine" "$exe" --journal "$journal" history 2>/dev/null | tr -d '\r')
[[ -n $from_db && $from_db == "$from_journal" ]] ||
  fail "history differs: database:"$'\n'"$from_db"$'\n'"journal:"$'\n'"$from_journal"
[[ $(wc -l <<<"$from_db") == 3 ]] || fail "history has not three runs: $from_db"
((failed == 0)) && echo "the Windows build's records arrived once each"
exit $failed
