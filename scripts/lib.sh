# Shared helpers for the server scripts; sourced, never run.
#
# Every server keeps its files under one state directory per user:
#   $STATE_DIR (default /tmp/projects-sync-$(id -u))/mariadb and .../keystone.
# The uid in the default keeps two users on one machine apart.

STATE_DIR="${STATE_DIR:-/tmp/projects-sync-$(id -u)}"

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Creates the state directory private to this user (mode 700): the servers
# accept root without a password on their socket, so nobody else may reach it.
# A directory of that name owned by another user is refused.
make_state_dir() {
  mkdir -p "$STATE_DIR" || die "cannot create $STATE_DIR"
  [[ -O "$STATE_DIR" && ! -L "$STATE_DIR" ]] || die "$STATE_DIR is not a directory owned by $(id -un)"
  chmod 700 "$STATE_DIR"
}

# Serialises concurrent calls of the same script on one server directory.
take_lock() {
  make_state_dir
  mkdir -p "$1" || die "cannot create $1"
  exec 9>"$1/lock"
  flock -w 300 9 || die "timed out waiting for the lock on $1"
}

# True when the pid file names a live process whose command line or
# environment mentions $STATE_DIR, so a recycled pid of some other program is
# never taken for ours.
pid_alive() {
  local pid
  [[ -s "$1" ]] || return 1
  pid="$(cat "$1")"
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null &&
    cat "/proc/$pid/cmdline" "/proc/$pid/environ" 2>/dev/null | grep -qaF -- "$STATE_DIR"
}

# Ends the process named by the pid file: TERM, then KILL after $2 seconds.
stop_pid() {
  local pidfile="$1" grace="$2" pid i
  if ! pid_alive "$pidfile"; then
    rm -f "$pidfile"
    return 0
  fi
  pid="$(cat "$pidfile")"
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < grace * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.2
  fi
  rm -f "$pidfile"
}

# Prints the last lines of a log to stderr, to explain a failed start.
show_log() {
  if [[ -f "$1" ]]; then
    echo "--- last lines of $1 ---" >&2
    tail -n 30 "$1" >&2
  fi
}
