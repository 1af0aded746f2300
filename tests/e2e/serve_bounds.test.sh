#!/usr/bin/env bash
# The server's bounds, end to end on loopback (serve_bounds.py, each case bounded in count and
# time): 5,000 idle connections, 2,000 unfinished 8 KB headers and 200 slowloris connections,
# each while a tab gets its page within a second and its session answers a key, and a new
# session's private memory afterwards as on the fresh server; kill -9 of the server with three
# sessions, gone within a second; SIGTERM, SIGHUP, SIGQUIT and SIGUSR1 each a drain (the notice,
# /readyz 503, a new tab told the server is stopping) and then the end by that signal; the
# header limit to the byte, two Host headers, the probes, the one Server header; /readyz 503
# while full; a PDF file of its own per session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=$(realpath "${1:?usage: serve_bounds.test.sh KUDOCARD-BINARY}")
e2e_require python3
e2e_init serve-bounds
unset KUDOCARD_PRINTER
ulimit -c 0  # SIGQUIT's end, without a core file
(cd "$E2E_DIR" && timeout 150 python3 "$here/serve_bounds.py" "$binary" "$E2E_DIR") ||
  e2e_fail "the server's bounds"
echo "PASS"
