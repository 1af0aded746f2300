#!/usr/bin/env bash
# The browser front end end to end: the real binary with --serve, driven in Debian's headless
# chromium by puppeteer-core (browser/serve_check.mjs): the canvas read back pixel for pixel
# against the screens worked out from their tables, the typical run printing the same page as
# the same run in a terminal (tmux), two tabs with two designs and a session's crash ending
# its own tab only, the token and the origin checks, the ninth tab told the server is busy,
# the idle end, the break keys, Q, characters the PC lacks, the page offered as a PDF file,
# and SIGTERM ending every session. Where Debian's firefox-esr is installed, in it too: the
# menu and one key, a reload, folding, the cookie, the drain's seconds counting down on the
# status line, the typical run printing the terminal's page, and the idle end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
binary=${1:?usage: serve_browser.test.sh KUDOCARD-BINARY}
binary=$(realpath "$binary")
e2e_require chromium node npm python3 convert tmux pdftotext zbarimg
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

# The link a room can use. With a wildcard address, one of the machine's own, where the page
# answers; --public-url printed as given, the same by every replica that shares the token
# file; --qr FILE.png, and on a terminal the QR code on standard output, each decoding (zbarimg)
# to the printed link.
printed_link() {  # FILE: the link a server's standard output printed, waited for
  local end=$((SECONDS + E2E_TIMEOUT))
  until grep -qo 'https\?://[^ ]*' "$1" 2>/dev/null; do
    ((SECONDS <= end)) || e2e_fail "no link printed: $(cat "$1")"
    sleep 0.05
  done
  grep -o 'https\?://[^ ]*' "$1" | head -1
}
"$binary" --serve 0.0.0.0:0 --qr "$E2E_DIR/link.png" </dev/null >"$E2E_DIR/link.out" 2>"$E2E_DIR/link.err" &
server=$!
link=$(printed_link "$E2E_DIR/link.out")
[[ $link != *0.0.0.0* ]] || e2e_fail "the wildcard's link: $link"
origin=${link%%#*}
"$PYTHON" -c 'import sys, urllib.request; assert urllib.request.urlopen(sys.argv[1], timeout=5).status == 200' "$origin" ||
  e2e_fail "the printed link $origin does not answer"
for _ in $(seq 100); do [[ -s "$E2E_DIR/link.png" ]] && break; sleep 0.05; done
[[ $(zbarimg -q --raw "$E2E_DIR/link.png") == "$link" ]] ||
  e2e_fail "--qr decodes to '$(zbarimg -q --raw "$E2E_DIR/link.png" 2>&1)', not $link"
grep -q $'\u2580' "$E2E_DIR/link.out" && e2e_fail "a QR code of half blocks went to a file"
kill "$server"; wait "$server" || true

"$PYTHON" -c 'import secrets; print(secrets.token_hex(16))' >"$E2E_DIR/token"
chmod 600 "$E2E_DIR/token"
for replica in a b; do
  "$binary" --serve 127.0.0.1:0 --public-url https://cards.example.org/room/ --token-file "$E2E_DIR/token" \
    </dev/null >"$E2E_DIR/public-$replica.out" 2>&1 &
  server=$!
  [[ $(printed_link "$E2E_DIR/public-$replica.out") == https://cards.example.org/room/ ]] ||
    e2e_fail "replica $replica printed: $(cat "$E2E_DIR/public-$replica.out")"
  kill "$server"; wait "$server" || true
done

# On a terminal: the pane's cells, each two modules (the half block's colour above, the
# cell's below), drawn as a picture and decoded.
E2E_ROWS=40 E2E_COLUMNS=100 e2e_start "$binary" --serve 127.0.0.1:0
e2e_wait_for "#token="
e2e_wait_for $'\u2580'
sleep 0.3
link=$(e2e_screen | grep -o 'http://[^ ]*' | head -1)
e2e_screen_colours | "$PYTHON" -c '
import re, sys
rows = []
for line in sys.stdin.read().split("\n"):
    if "\u2580" not in line:
        continue
    top, bottom, fg, bg = [], [], None, None
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
        if m.group(1) is not None:
            for code in (m.group(1) or "0").split(";"):
                code = int(code or 0)
                if code in (30, 97, 37, 90):
                    fg = code == 30 or code == 90
                elif code in (40, 107, 47, 100):
                    bg = code == 40 or code == 100
                elif code == 0:
                    fg = bg = None
        elif m.group(2) == "\u2580":
            top.append(bool(fg)); bottom.append(bool(bg))
    rows += [top, bottom]
width = max(len(r) for r in rows)
scale = 4
with open(sys.argv[1], "w") as out:
    out.write(f"P1\n{width * scale} {len(rows) * scale}\n")
    for r in rows:
        line = " ".join("1" if (r[i] if i < len(r) else False) else "0" for i in range(width) for _ in range(scale))
        for _ in range(scale):
            out.write(line + "\n")
' "$E2E_DIR/pane.pbm"
[[ $(zbarimg -q --raw "$E2E_DIR/pane.pbm") == "$link" ]] ||
  e2e_fail "the terminal's QR code decodes to '$(zbarimg -q --raw "$E2E_DIR/pane.pbm" 2>&1)', not $link"
e2e_kill_server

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
