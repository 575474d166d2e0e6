#!/usr/bin/env bash
# Starts a private MariaDB server for the tests: unix socket only (no TCP),
# data under $STATE_DIR/mariadb, user root without a password.
# Idempotent: a running server is reused. On success prints
#   export MARIADB_TEST_SOCKET=<socket>
# for `eval "$(scripts/start-mariadb.sh)"`. Diagnostics go to stderr.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

dir="$STATE_DIR/mariadb"
data="$dir/data"
socket="$dir/mysqld.sock"
pidfile="$dir/mariadbd.pid"
log="$dir/mariadbd.log"
wait_seconds="${MARIADB_START_TIMEOUT:-60}"

# A unix socket path must fit in sockaddr_un (108 bytes with its NUL).
((${#socket} < 108)) || die "socket path too long ($socket); choose a shorter STATE_DIR"

take_lock "$dir"

ping() {
  mariadb-admin --no-defaults --socket="$socket" --user=root --connect-timeout=2 ping >/dev/null 2>&1
}

if pid_alive "$pidfile" && ping; then
  echo "export MARIADB_TEST_SOCKET=$socket"
  exit 0
fi
# A server that is up but does not answer is stale; so is a leftover pid file.
stop_pid "$pidfile" 30
rm -f "$socket"

# Only root may name the user mariadbd runs as; others run as themselves.
user_opt=()
[[ "$(id -u)" == 0 ]] && user_opt=(--user=root)

if [[ ! -d "$data/mysql" ]]; then
  rm -rf "$data"
  if ! mariadb-install-db --no-defaults --datadir="$data" "${user_opt[@]}" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1; then
    show_log "$dir/install.log"
    rm -rf "$data"
    die "mariadb-install-db failed"
  fi
fi

# setsid and closed standard streams: the server outlives this script and does
# not hold the pipe of a caller's command substitution or our lock open.
setsid mariadbd --no-defaults --datadir="$data" --socket="$socket" --skip-networking \
  "${user_opt[@]}" --pid-file="$pidfile" --log-error="$log" </dev/null >/dev/null 2>&1 9>&- &

for ((i = 0; i < wait_seconds * 5; i++)); do
  if ping; then
    echo "export MARIADB_TEST_SOCKET=$socket"
    exit 0
  fi
  sleep 0.2
done
show_log "$log"
die "MariaDB did not answer within ${wait_seconds}s"
