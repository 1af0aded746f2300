#!/usr/bin/env bash
# The server never waits on its session maker or a session (serve_maker.py): the maker stopped
# 6 s while a tab connects, the maker killed, one session stopped while 120 reconnects for it
# arrive; /healthz answers throughout, new tabs get sessions, the others' sessions live on. As
# user nobody at its process limit: a tab told it cannot start a session, /readyz 503, the errno.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_maker.test.sh KUDOCARD-BINARY}")
e2e_require python3
e2e_init serve-maker
unset KUDOCARD_PRINTER
(cd "$E2E_DIR" && timeout 120 python3 "$here/serve_maker.py" "$binary" "$E2E_DIR") ||
  e2e_fail "the server's session maker"
echo "PASS"
