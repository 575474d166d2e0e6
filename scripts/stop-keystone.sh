#!/usr/bin/env bash
# Stops the Keystone service started by start-keystone.sh (same STATE_DIR)
# and its memcached.
# Its database, keys and password stay for the next start; MariaDB keeps
# running (scripts/stop-mariadb.sh stops it). Stopping a stopped one is fine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

dir="$STATE_DIR/keystone"
[[ -d "$dir" ]] || exit 0
take_lock "$dir"
stop_pid "$dir/keystone.pid" 30
stop_pid "$dir/memcached.pid" 10
