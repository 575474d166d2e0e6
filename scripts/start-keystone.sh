#!/usr/bin/env bash
# Starts a Keystone identity service for the tests on 127.0.0.1 at a free port,
# backed by the private MariaDB of start-mariadb.sh (database "keystone"), with
# no systemd: config, keys, log and pid under $STATE_DIR/keystone.
# Its caches live in a memcached of its own ($STATE_DIR/keystone/memcached.sock).
# Bootstrapped: user "admin", project "admin", domain "Default", region
# RegionOne, endpoints http://127.0.0.1:PORT/v3. The admin password comes from
# $KEYSTONE_ADMIN_PASSWORD or is generated once and kept (mode 600) in the
# state directory. Idempotent: a running service is reused. On success prints
#   export KEYSTONE_TEST_URL=http://127.0.0.1:PORT
#   export KEYSTONE_TEST_ADMIN_PASSWORD=...
#   export KEYSTONE_TEST_REGION=RegionOne
#   export KEYSTONE_TEST_LOG=$STATE_DIR/keystone/keystone.log
# for `eval "$(scripts/start-keystone.sh)"`. Diagnostics go to stderr.
#
# Settings from the environment:
#   KEYSTONE_WORKERS=N      the number of uwsgi worker processes serving
#                           Keystone (1 when unset).
#   KEYSTONE_THREADS=N      the threads of each worker (16 when unset).
#   KEYSTONE_EXTRA_CONF=... lines appended to keystone.conf, with backslash
#                           escapes as printf %b reads them, e.g.
#                           KEYSTONE_EXTRA_CONF='[DEFAULT]\nlist_limit = 50'.
# A running service whose configuration or server differs from the one asked
# for is restarted with the new one, so every start gives what it asked for.
# Give a Keystone with special settings its own STATE_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"

dir="$STATE_DIR/keystone"
conf="$dir/keystone.conf"
pidfile="$dir/keystone.pid"
portfile="$dir/port"
passfile="$dir/admin-password"
log="$dir/keystone.log"
region=RegionOne
serverfile="$dir/server"
cache_socket="$dir/memcached.sock"
cache_pidfile="$dir/memcached.pid"
wait_seconds="${KEYSTONE_START_TIMEOUT:-120}"
workers="${KEYSTONE_WORKERS:-1}"
threads="${KEYSTONE_THREADS:-16}"
[[ "$threads" =~ ^[1-9][0-9]*$ ]] || die "KEYSTONE_THREADS must be a positive number, not '$threads'"
[[ "$workers" =~ ^[1-9][0-9]*$ ]] || die "KEYSTONE_WORKERS must be a positive number, not '$workers'"

eval "$("$here/start-mariadb.sh")"
take_lock "$dir"

url_of() { echo "http://127.0.0.1:$1"; }

# The versions document answers 300 Multiple Choices once the service is up.
answers() {
  [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$(url_of "$1")/")" == 300 ]]
}

print_exports() {
  printf 'export KEYSTONE_TEST_URL=%q\n' "$(url_of "$(cat "$portfile")")"
  printf 'export KEYSTONE_TEST_ADMIN_PASSWORD=%q\n' "$(cat "$passfile")"
  printf 'export KEYSTONE_TEST_REGION=%q\n' "$region"
  printf 'export KEYSTONE_TEST_LOG=%q\n' "$log"
}

keystone_manage() {
  keystone-manage --config-file "$conf" "$@" >>"$dir/manage.log" 2>&1 ||
    { show_log "$dir/manage.log"; die "keystone-manage $1 failed"; }
}

# Creates the admin user, project, role, region and endpoints, or brings them
# up to date (the password and the URLs) when they already exist. The password
# goes by environment, never on a command line that ps would show.
bootstrap() {
  local url
  url="$(url_of "$1")/v3"
  OS_BOOTSTRAP_PASSWORD="$2" keystone_manage bootstrap \
    --bootstrap-region-id "$region" \
    --bootstrap-admin-url "$url" --bootstrap-internal-url "$url" --bootstrap-public-url "$url"
}

# A port the kernel has just handed out on loopback, hence free at the moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wanted_password() {
  if [[ -n "${KEYSTONE_ADMIN_PASSWORD:-}" ]]; then
    echo "$KEYSTONE_ADMIN_PASSWORD"
  elif [[ -s "$passfile" ]]; then
    cat "$passfile"
  else
    openssl rand -hex 16
  fi
}

store_password() {
  (umask 077 && printf '%s' "$1" >"$passfile")
}

wanted_conf="$(cat <<CONF
[DEFAULT]
log_file = $log
use_stderr = false

[database]
connection = mysql+pymysql://root@localhost/keystone?unix_socket=$MARIADB_TEST_SOCKET

# A throw-away service on loopback: the cheapest password hash bcrypt allows
# makes a sign-in a quarter of the default's CPU (about 90 ms instead of 360).
[identity]
password_hash_rounds = 4

[token]
provider = fernet

[fernet_tokens]
key_repository = $dir/fernet-keys

[fernet_receipts]
key_repository = $dir/fernet-keys

[credential]
key_repository = $dir/credential-keys

# Tokens, roles and projects read from a cache shared by every worker (a
# write that one worker makes invalidates it for all), as production runs
# it: a request takes a fifth of the CPU it takes without (13 ms, not 60).
[cache]
enabled = true
backend = oslo_cache.memcache_pool
memcache_servers = unix:$cache_socket
CONF
)"
if [[ -n "${KEYSTONE_EXTRA_CONF:-}" ]]; then
  wanted_conf+="$(printf '\n\n%b' "$KEYSTONE_EXTRA_CONF")"
fi
wanted_conf+=$'\n'
wanted_server="uwsgi http11 $workers x $threads threads"

# True when the running service was started with the configuration and the
# server asked for now.
as_wanted() {
  [[ -f "$conf" && "$(cat "$conf"; echo .)" == "$wanted_conf." && "$(cat "$serverfile" 2>/dev/null)" == "$wanted_server" ]]
}

password="$(wanted_password)"

# A fresh, empty cache for each start of the service, nothing in it from
# before; keystone-manage reads the same configuration, so it uses it too.
# memcached refuses to run as root unless told to (-u).
start_cache() {
  local as_root=()
  ((EUID)) || as_root=(-u root)
  stop_pid "$cache_pidfile" 10
  rm -f "$cache_socket"
  memcached "${as_root[@]}" -s "$cache_socket" -a 0600 -m 64 -P "$cache_pidfile" -d 9>&- ||
    die "memcached did not start"
}

if pid_alive "$pidfile" && pid_alive "$cache_pidfile" && [[ -s "$portfile" ]] && as_wanted && answers "$(cat "$portfile")"; then
  if [[ "$password" != "$(cat "$passfile")" ]]; then
    bootstrap "$(cat "$portfile")" "$password"
    store_password "$password"
  fi
  print_exports
  exit 0
fi
stop_pid "$pidfile" 30

mkdir -p -m 700 "$dir/fernet-keys" "$dir/credential-keys"
printf '%s' "$wanted_conf" >"$conf"
echo "$wanted_server" >"$serverfile"

mariadb --no-defaults --socket="$MARIADB_TEST_SOCKET" --user=root \
  -e 'CREATE DATABASE IF NOT EXISTS keystone' || die "cannot create the keystone database"

start_cache
owner=(--keystone-user "$(id -un)" --keystone-group "$(id -gn)")
: >"$dir/manage.log"
keystone_manage db_sync
[[ -s "$dir/fernet-keys/0" ]] || keystone_manage fernet_setup "${owner[@]}"
[[ -s "$dir/credential-keys/0" ]] || keystone_manage credential_setup "${owner[@]}"

# Keep the port of an earlier run when it is still free, so the endpoints in
# the catalogue stay right; otherwise take a new one (bootstrap updates them).
port=""
if [[ -s "$portfile" ]] && python3 -c 'import socket, sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' \
    "$(cat "$portfile")" 2>/dev/null; then
  port="$(cat "$portfile")"
fi
[[ -n "$port" ]] || port="$(free_port)"
bootstrap "$port" "$password"
store_password "$password"
echo "$port" >"$portfile"

# setsid and closed standard streams: the service outlives this script and
# does not hold a caller's command substitution or our lock open.
# Keystone runs in uwsgi, as production deployments serve it, on an HTTP/1.1
# socket that keeps connections alive between requests (keystone-wsgi-public's
# own server speaks HTTP/1.0 and closes after every answer, and so does
# --http-socket), so that tests meet kept-alive connections as clients of a
# production service do. A kept-alive connection holds a worker's thread until
# its client closes it or leaves it idle for 4 s (uwsgi's socket time-out), so
# the workers' threads together must be at least as many as the widest --jobs
# of the tests opens connections at once (16 threads by default). TERM ends it (instead of reloading), each worker
# loads the application after the fork so none shares a database connection,
# and a failed load stops it instead of serving errors.
server=(uwsgi --plugin python3 --http11-socket "127.0.0.1:$port" --wsgi-file "$(command -v keystone-wsgi-public)"
  --master --processes "$workers" --threads "$threads" --lazy-apps --need-app --die-on-term --buffer-size 65535)
OS_KEYSTONE_CONFIG_FILES="$conf" setsid "${server[@]}" </dev/null >>"$dir/server.log" 2>&1 9>&- &
echo $! >"$pidfile"

for ((i = 0; i < wait_seconds * 5; i++)); do
  if answers "$port"; then
    print_exports
    exit 0
  fi
  pid_alive "$pidfile" || break
  sleep 0.2
done
show_log "$dir/server.log"
show_log "$log"
stop_pid "$pidfile" 10
die "Keystone did not answer on port $port within ${wait_seconds}s"
