#!/usr/bin/env bash
# Makes the application credential that projects_sync signs in with: signs in
# once as the tool's account with its password (read from $OS_PASSWORD, never
# stored), creates a credential bound to that project, writes its secret to a
# file of mode 0600 and prints the lines for project_and_roles.conf.
#
# Usage: OS_PASSWORD=... scripts/make-app-credential.sh IDENTITY_URL USERNAME USER_DOMAIN PROJECT [PROJECT_DOMAIN]
#   IDENTITY_URL    Keystone's address, bare or ending in /v3
#   PROJECT_DOMAIN  the project's domain name; USER_DOMAIN when left out
# Settings from the environment:
#   NAME=...         the credential's name (default projects-sync); unique per user
#   SECRET_FILE=...  where the secret goes (default ./application_credential_secret)
#   EXPIRES_AT=...   an expiry such as 2027-12-31T00:00:00 (default: none)
#   ACCESS_RULES=1   adds access rules listing exactly the tool's calls. Keystone
#                    records them, but does not refuse calls outside them on its
#                    own API (it logs "Invalid user token" and serves them): they
#                    document the tool's needs, they do not restrict it.
# Needs curl and jq.
set -euo pipefail

die() {
  echo "make-app-credential: $*" >&2
  exit 1
}

(($# == 4 || $# == 5)) || die "usage: OS_PASSWORD=... $0 IDENTITY_URL USERNAME USER_DOMAIN PROJECT [PROJECT_DOMAIN]"
[[ -n "${OS_PASSWORD:-}" ]] || die "set OS_PASSWORD to the password of $2"
command -v curl >/dev/null && command -v jq >/dev/null || die "needs curl and jq"
url="${1%/}"
url="${url%/v3}"
secret_file="${SECRET_FILE:-application_credential_secret}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# POSTs the JSON on standard input to $url/v3/$1 (with the token $2, when
# given); the answer's body lands in $work/body, its headers in $work/headers.
post() {
  local status
  status="$(curl -sS -o "$work/body" -D "$work/headers" -w '%{http_code}' -H 'Content-Type: application/json' \
    ${2:+-H "X-Auth-Token: $2"} --data-binary @- "$url/v3/$1")"
  [[ "$status" == 201 ]] || die "POST $url/v3/$1 answered $status: $(head -c 500 "$work/body")"
}

jq -n --arg user "$2" --arg user_domain "$3" --arg project "$4" --arg project_domain "${5:-$3}" \
  '{auth: {identity: {methods: ["password"],
                      password: {user: {name: $user, domain: {name: $user_domain}, password: env.OS_PASSWORD}}},
           scope: {project: {name: $project, domain: {name: $project_domain}}}}}' | post auth/tokens
token="$(sed -n 's/^[Xx]-[Ss]ubject-[Tt]oken: *\([^[:space:]]*\).*/\1/p' "$work/headers")"
user_id="$(jq -r .token.user.id "$work/body")"

rules='[]'
if [[ "${ACCESS_RULES:-0}" == 1 ]]; then
  # The sign-in and the version document need no rule.
  rules="$(jq -n '[["GET", "/v3/domains/*"], ["GET", "/v3/roles/*"], ["GET", "/v3/users/*"],
                   ["GET", "/v3/projects"], ["POST", "/v3/projects"], ["PATCH", "/v3/projects/*"],
                   ["GET", "/v3/role_assignments"], ["PUT", "/v3/projects/*/users/*/roles/*"]]
                  | map({service: "identity", method: .[0], path: .[1]})')"
fi
jq -n --arg name "${NAME:-projects-sync}" --arg expires "${EXPIRES_AT:-}" --argjson rules "$rules" \
  '{application_credential: ({name: $name, description: "projects_sync"}
                             + (if $expires == "" then {} else {expires_at: $expires} end)
                             + (if ($rules | length) == 0 then {} else {access_rules: $rules} end))}' |
  post "users/$user_id/application_credentials" "$token"

(umask 077 && jq -r .application_credential.secret "$work/body" >"$secret_file")
echo "application_credential_id = $(jq -r .application_credential.id "$work/body")"
echo "application_credential_secret_file = $secret_file"
