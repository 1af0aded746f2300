#!/usr/bin/env bash
# The browser front end end to end: the real binary with --serve, driven in Debian's headless
# chromium by puppeteer-core (browser/serve_check.mjs): the canvas read back pixel for pixel
# against the screens worked out from their tables, the typical run printing the same page as
# the same run in a terminal (tmux), two tabs with two designs and a session's crash ending
# its own tab only, the token and the origin checks, the ninth tab told the server is busy,
# the idle end, the break keys, Q, characters the PC lacks, the page offered as a PDF file,
# and SIGTERM ending every session. Where Debian's firefox-esr is installed, the menu and one
# key in it too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=${1:?usage: serve_browser.test.sh KUDOCARD-BINARY}
binary=$(realpath "$binary")
e2e_require chromium node npm python3 convert tmux pdftotext
e2e_init serve
unset KUDOCARD_PRINTER
PYTHON=$(python3 -c 'import sys; print(sys.executable)')
export PYTHON

# --serve with another front end, a bad address or a limit out of range: a usage error (2),
# one line and the hint, before anything listens.
while IFS='|' read -r args want; do
  status=0
  # shellcheck disable=SC2086
  timeout 5 "$binary" $args </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  [[ $status == 2 ]] || e2e_fail "'$args': status $status, not 2"
  grep -q -- "$want" "$E2E_DIR/err" || e2e_fail "'$args' says: $(cat "$E2E_DIR/err")"
  [[ ! -s "$E2E_DIR/out" ]] || e2e_fail "'$args' printed: $(cat "$E2E_DIR/out")"
done <<'CASES'
--serve --terminal|--serve cannot be used with --terminal or --window
--window --serve 127.0.0.1:0|--serve cannot be used with --terminal or --window
--serve example.org:80|cannot serve at 'example.org:80'
--serve=127.0.0.1:99999|cannot serve at
--serve --batch list.csv|not with --terminal, --window or --serve
--max-sessions 3|the limits of --serve need --serve
--serve 127.0.0.1:0 --max-sessions 0|needs a whole number from 1
--serve 127.0.0.1:0 --idle-time 10s|needs a whole number
--serve 127.0.0.1:0 --allow-host a.example:80|needs a host name without a port
CASES

# puppeteer-core from npm, with no browser of its own, into the build tree.
modules=$(e2e_browser_modules) || e2e_fail "puppeteer-core could not be installed"
# The script runs from a copy beside the modules it imports; it finds the checkers here.
cp "$here/browser/serve_check.mjs" "$modules/"
export KUDOCARD_E2E="$here"

# The typical run in a terminal first: its printed page is what the browser's must equal.
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$binary" --printer "$E2E_DIR/terminal-print.txt"
e2e_wait_for "Press any key to start"
e2e_keys Space
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
e2e_wait_for "$menu"
for step in "a:Jane Doe" "b:Mr Brown" "c:Worlds best speller" "d:b"; do
  e2e_type "${step%%:*}"; e2e_keys Enter
  e2e_wait_gone "$menu"
  e2e_type "${step#*:}"; e2e_keys Enter
  e2e_wait_for "$menu"
done
e2e_type e; e2e_keys Enter
e2e_wait_for "Press any key to continue."
e2e_keys Space
e2e_wait_for "$menu"
e2e_type f; e2e_keys Enter
for _ in $(seq 100); do [[ -s "$E2E_DIR/terminal-print.txt" ]] && break; sleep 0.05; done
e2e_type q; e2e_keys Enter
[[ $(e2e_wait_exit) == 0 ]] || e2e_fail "the terminal run did not end with status 0"

node "$modules/serve_check.mjs" chromium "$binary" "$E2E_DIR" || e2e_fail "chromium"

if [[ -x /usr/bin/firefox-esr ]]; then
  node "$modules/serve_check.mjs" firefox "$binary" "$E2E_DIR" menu || e2e_fail "firefox-esr"
else
  echo "firefox-esr is not installed: the second browser's case is not run"
fi
echo "PASS"
