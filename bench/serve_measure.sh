#!/usr/bin/env bash
# Measures the browser front end beside the window, in one run:
#   - a key to its frame drawn, median of 50 keys ("a" and Backspace at the menu's entry): in
#     headless chromium from the keydown to the canvas drawn (serve_latency.mjs, the page's own
#     clock), and in the window under Xvfb from the key sent to its pixels shown
#     (window_latency.py, XTEST and XGetImage)
#   - the memory of the server, of one session and of eight (USS and PSS, smaps_rollup)
#   - the CPU time of the server and of a session idle at the menu over 10 s
# Usage: bench/serve_measure.sh [PATH-OF-KUDOCARD]   (default: build/flow/kudocard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
program=$(realpath "${1:-$top/build/flow/kudocard}")
e2e_require Xvfb xdotool import python3 chromium node npm pgrep
e2e_init serve-measure
python3=$(python3 -c 'import sys; print(sys.executable)')
keys=50

window_pid="" server_pid="" node_pid=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  for pid in "$node_pid" "$server_pid" "$window_pid"; do
    [[ -z "$pid" ]] || kill "$pid" 2>/dev/null || true
  done
  e2e_cleanup
}
trap cleanup EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# memory PID...: "USS PSS" in KiB, summed over the processes.
memory() {
  local pid uss=0 pss=0
  for pid in "$@"; do
    read -r u p < <(awk '/^Private_(Clean|Dirty):/ { u += $2 } /^Pss:/ { p += $2 } END { print u, p }' "/proc/$pid/smaps_rollup")
    uss=$((uss + u)) pss=$((pss + p))
  done
  echo "$uss $pss"
}

# ---- the window under Xvfb -------------------------------------------------------------------
e2e_start_xvfb 1280x1024x24
"$program" --window </dev/null >/dev/null 2>&1 &
window_pid=$!
window=""
while [[ -z "$window" ]]; do window=$(xdotool search --onlyvisible --name '^KUDOCARD$' 2>/dev/null | head -1 || true); sleep 0.05; done
sleep 1
xdotool key --window "$window" space
sleep 1
"$python3" "$top/bench/window_latency.py" "$window" "$keys" >"$E2E_DIR/window.ms"
kill "$window_pid"; wait "$window_pid" 2>/dev/null || true; window_pid=""

# ---- the browser -----------------------------------------------------------------------------
modules=$(e2e_browser_modules)
cp "$top/bench/serve_latency.mjs" "$modules/"
"$program" --serve 127.0.0.1:0 >"$E2E_DIR/server.out" 2>"$E2E_DIR/server.err" &
server_pid=$!
until grep -q 'http://' "$E2E_DIR/server.out" 2>/dev/null; do sleep 0.05; done
url=$(grep -o 'http://[^ ]*' "$E2E_DIR/server.out")

# tabs COUNT TABS: the browser with TABS tabs open after COUNT timed keys in the first.
tabs() {
  rm -f "$E2E_DIR/in" && mkfifo "$E2E_DIR/in"
  node "$modules/serve_latency.mjs" "$url" "$1" "$2" <"$E2E_DIR/in" >"$E2E_DIR/browser.out" 2>&1 &
  node_pid=$!
  exec 4>"$E2E_DIR/in"
  until grep -q "^open $2" "$E2E_DIR/browser.out"; do
    kill -0 "$node_pid" 2>/dev/null || { cat "$E2E_DIR/browser.out" >&2; exit 1; }
    sleep 0.1
  done
}
end_tabs() {
  exec 4>&-
  wait "$node_pid" || true
  node_pid=""
  while [[ -n "$(pgrep -P "$server_pid")" ]]; do sleep 0.05; done
}

tabs "$keys" 1
awk '/^key / { print $2 }' "$E2E_DIR/browser.out" >"$E2E_DIR/browser.ms"
mapfile -t sessions < <(pgrep -P "$server_pid")
server_memory=$(memory "$server_pid")
one_memory=$(memory "${sessions[@]}")
sleep 1
server_before=$(ticks "$server_pid") session_before=$(ticks "${sessions[0]}")
sleep 10
server_cpu=$((($(ticks "$server_pid") - server_before) * 1000 / $(getconf CLK_TCK)))
session_cpu=$((($(ticks "${sessions[0]}") - session_before) * 1000 / $(getconf CLK_TCK)))
end_tabs

tabs 0 8
mapfile -t sessions < <(pgrep -P "$server_pid")
eight_memory=$(memory "${sessions[@]}")
end_tabs

printf '%-58s %s\n' "key to frame drawn, median of $keys, window (Xvfb):" "$(median <"$E2E_DIR/window.ms") ms"
printf '%-58s %s\n' "key to frame drawn, median of $keys, browser (chromium):" "$(median <"$E2E_DIR/browser.ms") ms"
printf '%-58s %s\n' "memory of the server (USS, PSS):" "$(awk '{ printf "%d KiB, %d KiB", $1, $2 }' <<<"$server_memory")"
printf '%-58s %s\n' "memory of one session (USS, PSS):" "$(awk '{ printf "%d KiB, %d KiB", $1, $2 }' <<<"$one_memory")"
printf '%-58s %s\n' "memory of ${#sessions[@]} sessions (USS, PSS):" "$(awk '{ printf "%d KiB, %d KiB", $1, $2 }' <<<"$eight_memory")"
printf '%-58s %s\n' "CPU over 10 s, the server:" "$server_cpu ms"
printf '%-58s %s\n' "CPU over 10 s, a session idle at the menu:" "$session_cpu ms"
