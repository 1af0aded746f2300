#!/usr/bin/env bash
# A served session's print job behind a real HAProxy (docs/deploy/haproxy.cfg, over TLS) and a
# real CUPS server: with --trusted-proxy naming the proxy, the job's originating user is the
# session and the tab's own address, as HAProxy's X-Forwarded-For gives it, whatever the tab
# put in one itself; a tab that reaches the server straight, with an X-Forwarded-For of its
# own making, is not believed: its job is the session's alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/cups_server.sh"
binary=$(realpath "${1:?usage: serve_forwarded.test.sh KUDOCARD-BINARY}")
e2e_require haproxy openssl
cups_start serve-forwarded
unset KUDOCARD_PRINTER
# A queue that holds its jobs, so that Get-Jobs still names them.
lpadmin -p kudoheld -E -v "socket://127.0.0.1:$lport" -o job-hold-until-default=indefinite

# Not a trusted proxy's option but an address: a usage error.
status=0
timeout 5 "$binary" --serve 127.0.0.1:0 --trusted-proxy proxy.example.org </dev/null >/dev/null \
  2>"$E2E_DIR/usage.err" || status=$?
[[ $status == 2 && $(cat "$E2E_DIR/usage.err") == *"option '--trusted-proxy' needs an IP address"* ]] ||
  e2e_fail "a host name as the trusted proxy: status $status, $(cat "$E2E_DIR/usage.err")"

mkdir -p "$E2E_DIR/certs"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$E2E_DIR/key.pem" -out "$E2E_DIR/cert.pem" 2>"$E2E_DIR/openssl.err" ||
  e2e_fail "openssl: $(cat "$E2E_DIR/openssl.err")"
cat "$E2E_DIR/cert.pem" "$E2E_DIR/key.pem" >"$E2E_DIR/certs/rooms.pem"

(cd "$E2E_DIR" && timeout 60 python3 "$here/serve_forwarded.py" "$binary" "$E2E_DIR" \
  "$here/../../docs/deploy/haproxy.cfg" "$E2E_DIR/certs" -- --printer kudoheld --trusted-proxy 127.0.0.1) ||
  e2e_fail "the tabs: $(cat "$E2E_DIR/server.err" "$E2E_DIR/haproxy.err" 2>/dev/null)"
! grep -E "crashed \(signal|Sanitizer|runtime error" "$E2E_DIR/server.err" ||
  e2e_fail "the server's stderr: $(cat "$E2E_DIR/server.err")"
end=$((SECONDS + E2E_TIMEOUT))
while jobs=$(cups_jobs kudoheld) && [[ $(grep -c . <<<"$jobs") -lt 2 ]]; do
  ((SECONDS <= end)) || e2e_fail "the queue has not 2 jobs: $jobs"
  sleep 0.2
done
echo "$jobs"
grep -Eqx 'Award certificate for Ann Lee\|kudocard-session-[0-9]+@127\.0\.0\.5' <<<"$jobs" ||
  e2e_fail "the job through the proxy does not name the tab's address: $jobs"
grep -Eqx 'Award certificate for Bo Chen\|kudocard-session-[0-9]+' <<<"$jobs" ||
  e2e_fail "the job of the tab that reached the server straight is not the session's alone: $jobs"
echo "PASS"
