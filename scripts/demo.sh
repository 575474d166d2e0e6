#!/usr/bin/env bash
# The tool end to end on this machine. Installs what it needs, builds, starts a
# local Keystone (with its MariaDB) and a local HTTPS unit directory behind a
# throw-away certificate authority, serving the sample list
# scripts/demo/units.json. Makes a fresh Keystone domain "units-demo" (dropping
# the one of an earlier demo), a service account for the tool and a cloud
# administrator, writes a configuration, runs the tool twice (the first run
# creates the projects, the second updates them), then shows the projects.
# Servers that this script started are stopped on the way out; ones already
# running are reused and left running. SKIP_INSTALL=1 skips the package
# installation (it needs root or sudo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
source "$here/lib.sh"
cd "$root"

domain_name=units-demo
service_user=projects-sync-demo
units_file="$here/demo/units.json"

[[ "${SKIP_INSTALL:-0}" == 1 ]] || "$here/install-deps.sh"

work="$(mktemp -d)"
to_stop=()
directory_pid=""
cleanup() {
  local s
  [[ -z "$directory_pid" ]] || { kill "$directory_pid" 2>/dev/null || true; wait "$directory_pid" 2>/dev/null || true; }
  for s in "${to_stop[@]}"; do "$here/stop-$s.sh" || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building projects_sync and the local unit directory"
# The local unit directory is built with the end-to-end tests, hence tests on.
build() { "$@" >>"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; die "build failed"; }; }
build cmake -S . -B build -DPROJECTS_SYNC_BUILD_TESTS=ON -DPROJECTS_SYNC_TEST_SET=all
build cmake --build build --target projects_sync local_unit_directory -j"$(nproc)"
tool="$root/build/bin/projects_sync"
port="$(sed -n 's/^PROJECTS_SYNC_LOCAL_DIRECTORY_PORT:STRING=//p' build/CMakeCache.txt)"
directory_host="127.0.0.1:$port"

echo "== starting Keystone and MariaDB (state in $STATE_DIR)"
pid_alive "$STATE_DIR/mariadb/mariadbd.pid" || to_stop+=(mariadb)
pid_alive "$STATE_DIR/keystone/keystone.pid" || to_stop=(keystone "${to_stop[@]}")
eval "$("$here/start-keystone.sh")"
keystone="$KEYSTONE_TEST_URL/v3"

# --- Keystone as its administrator sees it --------------------------------------

# Reads JSON on stdin and prints the Python expression $1 of it (as `j`).
json() { python3 -c "import json, sys; j = json.load(sys.stdin); print($1)"; }

# The admin token goes to curl in a header file, never on a command line.
(umask 077 && : >"$work/admin-header")
PASSWORD="$KEYSTONE_TEST_ADMIN_PASSWORD" python3 -c '
import json, os
print(json.dumps({"auth": {
    "identity": {"methods": ["password"], "password": {"user": {
        "name": "admin", "domain": {"name": "Default"}, "password": os.environ["PASSWORD"]}}},
    "scope": {"project": {"name": "admin", "domain": {"name": "Default"}}}}}))' |
  curl -sS -D - -o /dev/null -H 'Content-Type: application/json' --data-binary @- "$keystone/auth/tokens" |
  sed -n 's/^[Xx]-[Ss]ubject-[Tt]oken: *\([^[:space:]]*\).*/X-Auth-Token: \1/p' >"$work/admin-header"
[[ -s "$work/admin-header" ]] || die "cannot sign in to Keystone as admin"

# ks METHOD PATH [BODY]: one admin request; prints the answer's body. The body
# goes by standard input, as it may hold a password.
ks() {
  local args=(-sS --fail-with-body -X "$1" -H "@$work/admin-header" -H 'Accept: application/json')
  if [[ $# -lt 3 ]]; then
    curl "${args[@]}" "$keystone/$2" || die "Keystone refused $1 $2"
  else
    printf '%s' "$3" | curl "${args[@]}" -H 'Content-Type: application/json' --data-binary @- "$keystone/$2" ||
      die "Keystone refused $1 $2"
  fi
}

echo "== preparing Keystone: domain $domain_name, service account $service_user, user cloud_admin"
for id in $(ks GET "domains?name=$domain_name" | json '" ".join(d["id"] for d in j["domains"])'); do
  ks PATCH "domains/$id" '{"domain": {"enabled": false}}' >/dev/null
  ks DELETE "domains/$id" >/dev/null
done
for id in $(ks GET "users?name=$service_user&domain_id=default" | json '" ".join(u["id"] for u in j["users"])'); do
  ks DELETE "users/$id" >/dev/null
done
domain_id="$(ks POST domains "{\"domain\": {\"name\": \"$domain_name\"}}" | json 'j["domain"]["id"]')"
admin_role_id="$(ks GET 'roles?name=admin' | json 'j["roles"][0]["id"]')"
member_role_id="$(ks GET 'roles?name=member' | json 'j["roles"][0]["id"] if j["roles"] else ""')"
admin_project_id="$(ks GET 'projects?name=admin&domain_id=default' | json 'j["projects"][0]["id"]')"

# The tool signs in as a service account of its own, with the admin role on
# the project "admin" of the domain "Default" (the account's domain, which is
# also the domain of the project it signs in to).
service_password="$(openssl rand -hex 16)"
service_user_id="$(ks POST users "{\"user\": {\"name\": \"$service_user\", \"domain_id\": \"default\",
  \"password\": \"$service_password\"}}" | json 'j["user"]["id"]')"
ks PUT "projects/$admin_project_id/users/$service_user_id/roles/$admin_role_id" >/dev/null
cloud_admin_id="$(ks POST users "{\"user\": {\"name\": \"cloud_admin\", \"domain_id\": \"$domain_id\"}}" |
  json 'j["user"]["id"]')"

echo "== starting the local unit directory on https://$directory_host/ (throw-away CA in $work/tls)"
"$here/demo/make-ca.sh" "$work/tls"
api_key="$(openssl rand -hex 16)"
LOCAL_DIRECTORY_API_KEY="$api_key" "$root/build/bin/local_unit_directory" "$port" \
  "$work/tls/server.pem" "$work/tls/server-key.pem" "$units_file" >"$work/directory.log" 2>&1 &
directory_pid=$!
for ((i = 0; ; i++)); do
  curl -s -o /dev/null --cacert "$work/tls/ca.pem" "https://$directory_host/" && break
  kill -0 "$directory_pid" 2>/dev/null || { cat "$work/directory.log" >&2; die "the local unit directory did not start"; }
  ((i < 600)) || die "the local unit directory did not answer within 60s (e2e tests holding port $port?)"
  sleep 0.1
done

cat >"$work/project_and_roles.conf" <<CONF
; Written by scripts/demo.sh: Keystone on loopback, the local unit directory.
[openstack]
projects_domain_id = $domain_id
user_role_id = $member_role_id
admin_role_id = $admin_role_id
cloud_admin_id = $cloud_admin_id
identity_endpoint = $keystone
domain_name = Default
project_name = admin
username = $service_user
password = $service_password
region = ${KEYSTONE_TEST_REGION:-RegionOne}

[$directory_host]
api1_key = $api_key
CONF
chmod 600 "$work/project_and_roles.conf"
echo "== configuration ($work/project_and_roles.conf, secrets hidden)"
sed 's/^\(password\|api1_key\)\( *[=:] *\).*/\1\2*****/' "$work/project_and_roles.conf"

echo "== the sample list $units_file"
python3 - "$units_file" <<'PY'
import collections, json, sys
units = json.load(open(sys.argv[1]))
by_id = {u["Id"]: u for u in units}
pers = collections.Counter(u["PersNumber"] for u in units if u["PersNumber"] is not None)
print(f"{len(units)} units in a tree of {len({u['LevelIdx'] for u in units})} levels; what the cleaning does with them:")
for u in units:
    parent = by_id.get(u["ParentId"])
    if u["PersNumber"] is None:
        print(f"  {u['BriefName']}: no PersNumber, skipped")
    elif u["IsHidden"] == 1:
        print(f"  {u['BriefName']} [{u['PersNumber']}]: hidden, skipped")
    elif pers[u["PersNumber"]] > 1:
        print(f"  {u['BriefName']} [{u['PersNumber']}]: PersNumber shared, order of {u['CreateOrderDate']}"
              " (the newest order wins)")
    elif parent is not None and parent["IsHidden"] == 1:
        print(f"  {u['BriefName']} [{u['PersNumber']}]: parent hidden, ParentPersNumber 0")
    elif u["IsHidden"] not in (0, 1):
        print(f"  {u['BriefName']} [{u['PersNumber']}]: IsHidden {u['IsHidden']}, which is not hidden")
    else:
        name, brief = " ".join(u["Name"].split()), " ".join(u["BriefName"].split()).upper()
        name = name[:1].upper() + name[1:]
        if (name, brief) != (u["Name"], u["BriefName"]):
            show = lambda old, new: json.dumps(old, ensure_ascii=False) + (" -> " + new if new != old else "")
            print(f"  {brief} [{u['PersNumber']}]: {show(u['BriefName'], brief)}, {show(u['Name'], name)}")
PY

run_tool() {
  echo "== run $1: $tool in $work"
  local status=0
  (cd "$work" && CURL_CA_BUNDLE="$work/tls/ca.pem" "$tool") | tee "$work/run$1.out" || status=$?
  echo "== run $1 exited with status $status: $(grep -c ' created$' "$work/run$1.out") created," \
    "$(grep -c ' updated$' "$work/run$1.out") updated, $(grep -c ' assigned to cloud_admin$' "$work/run$1.out")" \
    "role assignments"
  return "$status"
}
run_tool 1
run_tool 2

echo "== projects of domain $domain_name (admin: cloud_admin holds the admin role on it)"
assignments="$(ks GET "role_assignments?user.id=$cloud_admin_id&role.id=$admin_role_id")"
ks GET "projects?domain_id=$domain_id" | ASSIGNED="$assignments" python3 -c '
import json, os, sys
projects = json.load(sys.stdin)["projects"]
assigned = {a["scope"]["project"]["id"] for a in json.loads(os.environ["ASSIGNED"])["role_assignments"]
            if "project" in a.get("scope", {})}
rows = [(p["name"], json.dumps(p.get("PersNumber")), json.dumps(p.get("ParentPersNumber")),
         "yes" if p["id"] in assigned else "no", p.get("description", "")) for p in projects]
rows.sort(key=lambda r: float(r[1]) if r[1] != "null" else 0)
head = ("project", "PersNumber", "ParentPersNumber", "admin", "description")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
for r in [head] + rows:
    print("  ".join(r[i].ljust(widths[i]) for i in range(4)) + "  " + r[4])
print(f"{len(rows)} projects")
'
echo "== requests the local unit directory received (the first is this script's readiness probe)"
cat "$work/directory.log"
