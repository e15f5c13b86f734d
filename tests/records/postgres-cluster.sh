#!/usr/bin/env bash
# postgres-cluster.sh start|stop|pause|resume DIR: a PostgreSQL cluster of the
# tests' own in DIR, never a service of the machine. start makes it (initdb),
# starts it on a free port of 127.0.0.1 with password logins, and writes what
# the tests need into DIR: "port", "pgpass" (the login's password file, for
# PGPASSFILE) and "connection" (an ODBC connection string without the
# database; the login "vela" owns the database vela_line and may make more). The cluster runs as an unprivileged user: the caller, or nobody
# when the caller is root (the server refuses to run as root). pause stops
# the server, resume starts it again on the same port, stop removes it all.
# The cluster's own files are in a folder of the system's temporary folder
# (named in DIR/cluster), which the unprivileged user can reach.
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x $bin/initdb ]] || { echo "postgres-cluster: no PostgreSQL server installed" >&2; exit 1; }

as_owner() {
  if [[ $(id -u) == 0 ]]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

cluster=$(cat "$dir/cluster" 2>/dev/null || true)
case $action in
start)
  "$0" stop "$dir"
  mkdir -p "$dir"
  cluster=$(mktemp -d "${TMPDIR:-/tmp}/vela-pg.XXXXXX")
  chmod 755 "$cluster"
  echo "$cluster" >"$dir/cluster"
  mkdir -p "$cluster/data" "$cluster/socket"
  printf '%s\n' 'vela-super-test' >"$cluster/superpw"
  chmod 644 "$cluster/superpw"
  [[ $(id -u) == 0 ]] && chown -R nobody "$cluster"
  as_owner "$bin/initdb" -D "$cluster/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
    --auth-host=scram-sha-256 --pwfile="$cluster/superpw" >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  started=""
  for try in $(seq 1 20); do
    port=$((20000 + RANDOM % 20000))
    cat >"$cluster/data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$cluster/socket'
max_connections = 60
fsync = ${VELA_TEST_PG_FSYNC:-off}
synchronous_commit = ${VELA_TEST_PG_FSYNC:-off}
CONF
    [[ $(id -u) == 0 ]] && chown nobody "$cluster/data/postgresql.auto.conf"
    if as_owner "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 30 start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  [[ -n $started ]] || { cat "$cluster/server.log" >&2; exit 1; }
  as_owner "$bin/psql" -h "$cluster/socket" -p "$port" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE vela LOGIN CREATEDB PASSWORD 'vela-test-pw'" \
    -c "CREATE DATABASE vela_line OWNER vela" >/dev/null
  echo "$port" >"$dir/port"
  printf '127.0.0.1:%s:*:vela:vela-test-pw\n' "$port" >"$dir/pgpass"
  printf '127.0.0.1:%s:*:vela:not-the-password\n' "$port" >"$dir/wrong-pgpass"
  chmod 600 "$dir/pgpass" "$dir/wrong-pgpass"
  echo "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$port;Uid=vela;sslmode=disable" \
    >"$dir/connection"
  ;;
pause)
  as_owner "$bin/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null
  ;;
resume)
  as_owner "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 30 start >/dev/null
  ;;
stop)
  if [[ -n $cluster && -f $cluster/data/postmaster.pid ]]; then
    as_owner "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  [[ -n $cluster && $cluster == */vela-pg.* ]] && rm -rf "$cluster"
  rm -rf "$dir"
  ;;
*)
  echo "usage: postgres-cluster.sh start|stop|pause|resume DIR" >&2
  exit 2
  ;;
esac
