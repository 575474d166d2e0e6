#!/usr/bin/env bash
# Builds the tool and runs it once in a temporary working directory with a
# sample configuration, showing what it prints and its exit status.
# SKIP_INSTALL=1 skips the package installation (it needs root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
cd "$root"

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$here/install-deps.sh"

cmake -S . -B build -DPROJECTS_SYNC_BUILD_TESTS=OFF -DPROJECTS_SYNC_BUILD_BENCH=OFF >/dev/null
cmake --build build --target projects_sync -j"$(nproc)" >/dev/null
tool="$root/build/bin/projects_sync"
host="$(sed -n 's/^UNIT_DIRECTORY_HOST:STRING=//p' build/CMakeCache.txt)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/project_and_roles.conf" <<CONF
; Sample configuration: identity service settings, then the unit directory key.
[openstack]
projects_domain_id = default
user_role_id = member-role-id
admin_role_id = admin-role-id
cloud_admin_id = cloud-admin-user-id
identity_endpoint = http://127.0.0.1:5000/v3
domain_name = Default
project_name = admin
username = projects-sync
password = demo-password
region = RegionOne

[$host]
api1_key = demo-api-key
CONF

echo "== configuration ($work/project_and_roles.conf, password hidden)"
sed 's/^\(password *[=:] *\).*/\1*****/' "$work/project_and_roles.conf"
echo "== running $tool in $work"
status=0
(cd "$work" && "$tool") || status=$?
echo "== projects_sync exited with status $status"
exit "$status"
