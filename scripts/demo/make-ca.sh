#!/usr/bin/env bash
# Makes a throw-away certificate authority and one server certificate signed by
# it, for a local HTTPS server on 127.0.0.1 (also named localhost):
#   DIR/ca.pem          the authority's certificate: name it in CURL_CA_BUNDLE
#   DIR/server.pem      the server's certificate
#   DIR/server-key.pem  the server's private key (mode 600)
# The authority's own key is deleted once the server certificate is signed, so
# nothing else can ever be signed by it. Both certificates expire after 2 days.
# Usage: make-ca.sh DIR (created when missing).
set -euo pipefail
[[ $# == 1 ]] || { echo "usage: $(basename "$0") DIR" >&2; exit 64; }
dir="$1"
mkdir -p "$dir"
umask 077
ca_key="$(mktemp "$dir/ca-key.XXXXXX")"
trap 'rm -f "$ca_key" "$dir/server.csr" "$dir/server.ext"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=projects_sync throw-away CA" -keyout "$ca_key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=127.0.0.1" -keyout "$dir/server-key.pem" -out "$dir/server.csr" 2>/dev/null
printf '%s\n' "subjectAltName = IP:127.0.0.1, DNS:localhost" "basicConstraints = CA:FALSE" \
  "keyUsage = digitalSignature, keyEncipherment" "extendedKeyUsage = serverAuth" >"$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$ca_key" -CAcreateserial \
  -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
rm -f "$dir/ca.srl"
chmod 644 "$dir/ca.pem" "$dir/server.pem"
