#!/usr/bin/env bash
# Installs the dependencies, builds everything in ./build, starts MariaDB and
# Keystone on loopback, runs every test and prints CTest's summary. Servers
# that this script started are stopped on the way out; ones already running
# are reused and left running. Exits non-zero on any failure.
# Arguments go to ctest, e.g. `scripts/test.sh -L records`.
# SKIP_INSTALL=1 skips the package installation (it needs root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
source "$here/lib.sh"
cd "$root"

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$here/install-deps.sh"

cmake -S . -B build
cmake --build build -j"$(nproc)"

to_stop=()
cleanup() {
  local s
  for s in "${to_stop[@]}"; do "$here/stop-$s.sh" || true; done
}
trap cleanup EXIT

# Record what was down before, so that only those are stopped afterwards.
pid_alive "$STATE_DIR/mariadb/mariadbd.pid" || to_stop+=(mariadb)
pid_alive "$STATE_DIR/keystone/keystone.pid" || to_stop=(keystone "${to_stop[@]}")
eval "$("$here/start-mariadb.sh")"
eval "$("$here/start-keystone.sh")"
export MARIADB_TEST_SOCKET KEYSTONE_TEST_URL KEYSTONE_TEST_ADMIN_PASSWORD KEYSTONE_TEST_REGION

cd build
ctest --output-on-failure "$@"
