#!/usr/bin/env bash
# Two replicas behind a real HAProxy (Debian's) running docs/deploy/haproxy.cfg over TLS,
# sharing one token file, with tabs of headless chromium (browser/serve_replicas.mjs): one
# replica full and then draining keeps its tabs' reloads and dropped connections while new
# tabs go to the other (HAProxy's agent check), its drain at SIGTERM (its /readyz 503 within
# 100 ms, the notice, a print during the drain, the end by SIGTERM at the drain time), and
# the other replica's tabs notice nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_replicas.test.sh KUDOCARD-BINARY}")
e2e_require chromium node npm haproxy od openssl
e2e_init serve-replicas
unset KUDOCARD_PRINTER

# The token file: 128 random bits in hex, for its owner only.
token_file="$E2E_DIR/token"
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$token_file")
# A file others may read is refused, with status 2, before anything listens.
chmod 644 "$token_file"
status=0
timeout 5 "$binary" --serve 127.0.0.1:0 --token-file "$token_file" </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err" ||
  status=$?
[[ $status == 2 && $(cat "$E2E_DIR/err") == *"may be read or changed by others"* && ! -s "$E2E_DIR/out" ]] ||
  e2e_fail "a token file others may read: status $status, $(cat "$E2E_DIR/err")"
chmod 600 "$token_file"

# HAProxy's certificate for this run: one PEM file, the certificate and its key.
mkdir -p "$E2E_DIR/certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$E2E_DIR/key.pem" -out "$E2E_DIR/cert.pem" 2>"$E2E_DIR/openssl.err" ||
  e2e_fail "openssl: $(cat "$E2E_DIR/openssl.err")"
cat "$E2E_DIR/cert.pem" "$E2E_DIR/key.pem" >"$E2E_DIR/certs/rooms.pem"

modules=$(e2e_browser_modules) || e2e_fail "puppeteer-core could not be installed"
cp "$here/browser/serve_replicas.mjs" "$modules/"
timeout 180 node "$modules/serve_replicas.mjs" "$binary" "$E2E_DIR" "$token_file" \
  "$here/../../docs/deploy/haproxy.cfg" "$E2E_DIR/certs" ||
  e2e_fail "two replicas behind HAProxy"
echo "PASS"
