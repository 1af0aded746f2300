#!/usr/bin/env bash
# The token's path (browser/serve_token_path.mjs): a tab of headless chromium behind a real
# HAProxy (Debian's) connects, is cut off and reconnects, and is reloaded; HAProxy's access log
# has every request and no token, and with --token-file neither has the server's standard
# output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_token_path.test.sh KUDOCARD-BINARY}")
e2e_require chromium node npm haproxy od
e2e_init serve-token-path
unset KUDOCARD_PRINTER

token_file="$E2E_DIR/token"
(umask 077 && od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$token_file")
modules=$(e2e_browser_modules) || e2e_fail "puppeteer-core could not be installed"
cp "$here/browser/serve_token_path.mjs" "$modules/"
timeout 120 node "$modules/serve_token_path.mjs" "$binary" "$E2E_DIR" "$token_file" ||
  e2e_fail "the token's path through HAProxy"
echo "PASS"
