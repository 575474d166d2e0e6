#!/usr/bin/env bash
# Stops the MariaDB server started by start-mariadb.sh (same STATE_DIR).
# Its data stays, so the next start is quick. Stopping a stopped server is fine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

dir="$STATE_DIR/mariadb"
[[ -d "$dir" ]] || exit 0
take_lock "$dir"
stop_pid "$dir/mariadbd.pid" 60
rm -f "$dir/mysqld.sock"
