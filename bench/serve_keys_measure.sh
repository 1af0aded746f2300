#!/usr/bin/env bash
# Measures what a key costs in the browser front end, beside the same program served by
# shellinabox (Debian's package), in one run: 200 keys at the menu's entry ("a" and Backspace,
# each one character changed and the mark moved) in headless chromium, through a relay that
# counts the bytes on the wire (serve_keys.mjs):
#   - bytes on the wire per key, down and up (WebSocket compression as chromium negotiates it)
#   - the CPU time of the session per key (for shellinabox: its daemon and the program)
#   - a key to its frame shown, median (the page's own clock)
#   - the memory of a session, taking keys and waiting for its tab after a cut connection
# Usage: bench/serve_keys_measure.sh [KUDOCARD [EARLIER-KUDOCARD]]
#   (default: build/flow/kudocard; an earlier build is measured beside it when given)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
program=$(realpath "${1:-$top/build/flow/kudocard}")
earlier=${2:+$(realpath "$2")}
e2e_require chromium node npm pgrep shellinaboxd
e2e_init serve-keys
keys=200

modules=$(e2e_browser_modules)
cp "$top/bench/serve_keys.mjs" "$modules/"

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'; }
mean() { awk '{ s += $1 } END { printf "%.0f", s / NR }'; }

# report NAME OUTPUT-FILE: one line per figure.
report() {
  local name=$1 out=$2 cpu
  cpu=$(awk "/^cpu / { print \$2 }" "$out")
  printf '%-34s %8s %6s %10s %9s\n' "$name" \
    "$(awk '/^key / { print $2 }' "$out" | mean)" "$(awk '/^key / { print $3 }' "$out" | mean)" \
    "$(awk -v c="$cpu" -v n="$keys" 'BEGIN { printf "%.3f", c / n / 1e6 }')" \
    "$(awk '/^key / { print $4 }' "$out" | median)"
  awk -v n="$name" '/^active / { printf "  %s: a session taking keys %d KiB USS, %d KiB PSS\n", n, $2, $3 }
                    /^waiting / { printf "  %s: a session waiting for its tab %d KiB USS, %d KiB PSS\n", n, $2, $3 }
                    /^ended/ { printf "  %s: a session whose connection is cut ends\n", n }' "$out" >>"$E2E_DIR/memory"
}

# kudocard NAME BINARY: the program's own --serve.
kudocard() {
  local out="$E2E_DIR/$1.out"
  "$2" --serve 127.0.0.1:0 >"$E2E_DIR/$1.server" 2>"$E2E_DIR/$1.err" &
  local pid=$!
  e2e_end_on_exit "$pid"
  until grep -q 'http://' "$E2E_DIR/$1.server" 2>/dev/null; do sleep 0.05; done
  node "$modules/serve_keys.mjs" kudocard "$(grep -o 'http://[^ ]*' "$E2E_DIR/$1.server")" "$pid" "$keys" >"$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  report "$1" "$out"
}

: >"$E2E_DIR/memory"
printf '%-34s %8s %6s %10s %9s\n' "$keys keys at the menu's entry" "down B" "up B" "CPU ms" "key ms"
[[ -z "$earlier" ]] || kudocard "kudocard --serve, earlier" "$earlier"
kudocard "kudocard --serve" "$program"

# shellinabox: the program in its terminal, as one would serve it there.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
shellinaboxd --disable-ssl --localhost-only --no-beep --port "$port" \
  -s "/:$(id -u):$(id -g):$E2E_DIR:$program --terminal" >"$E2E_DIR/shellinabox.err" 2>&1 &
sib=$!
e2e_end_on_exit "$sib"
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do sleep 0.05; done
node "$modules/serve_keys.mjs" shellinabox "http://127.0.0.1:$port/" "$sib" "$keys" >"$E2E_DIR/shellinabox.out"
kill "$sib" 2>/dev/null || true
report "shellinabox, the program's terminal" "$E2E_DIR/shellinabox.out"
cat "$E2E_DIR/memory"
