#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, packaging and the demo need.
# Idempotent: apt-get skips what is already there. Uses sudo when not root.
set -euo pipefail

packages=(
  g++ cmake lld
  libcurl4-openssl-dev nlohmann-json3-dev libutf8proc-dev libfmt-dev libmariadb-dev libsimdjson-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libyaml-cpp-dev
  mariadb-server keystone python3-pymysql uwsgi-core uwsgi-plugin-python3 memcached python3-memcache
  openssl ca-certificates curl procps
  scdoc dpkg-dev lintian systemd man-db bsdextrautils
  time
)

# Nothing to do when every package is installed already (saves the update).
missing=0
for p in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == "install ok installed" ]] || missing=1
done
if ((missing == 0)); then
  echo "install-deps.sh: all packages are installed" >&2
  exit 0
fi

as_root=()
if [[ "$(id -u)" != 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps.sh: not root and no sudo" >&2; exit 1; }
  as_root=(sudo)
fi

"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
