#!/usr/bin/env bash
# Measures the window front end on a private X server (Xvfb, no window manager):
#   - time from start to the window's first frame (the introduction), and from a key to the
#     whole menu
#   - CPU time (user + system, all threads) the program uses over 10 seconds of waiting at
#     the menu, where the cursor mark blinks
# Usage: bench/window_measure.sh [PATH-OF-KUDOCARD]   (default: build/flow/kudocard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
program=$(realpath "${1:-$top/build/flow/kudocard}")
check="$top/tests/e2e/window_check.py"
e2e_require Xvfb xdotool import python3
e2e_init window-measure
python3=$(python3 -c 'import sys; print(sys.executable)')  # not a wrapper script: polled

program_pid=""
cleanup() {
  [[ -z "$program_pid" ]] || kill "$program_pid" 2>/dev/null || true
  e2e_cleanup
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }
# Waits until the window shows WHAT (window_check.py screen); polls as fast as import goes.
wait_screen() {
  local want=$1 end=$((SECONDS + 20))
  while ((SECONDS <= end)); do
    import -window "$window" -depth 8 "ppm:$E2E_DIR/shot.ppm" 2>/dev/null &&
      [[ $("$python3" "$check" screen "$E2E_DIR/shot.ppm") == "$want" ]] && return 0
  done
  echo "timed out waiting for $want" >&2
  exit 1
}

e2e_start_xvfb 1280x1024x24

start=$(now_ms)
"$program" --window </dev/null >/dev/null 2>&1 &
program_pid=$!
window=""
while [[ -z "$window" ]]; do window=$(xdotool search --onlyvisible --name '^KUDOCARD$' 2>/dev/null | head -1 || true); done
mapped_ms=$(($(now_ms) - start))
# The first frame: anything but black in the window (a quicker test than wait_screen's).
until import -window "$window" -depth 8 "ppm:$E2E_DIR/shot.ppm" 2>/dev/null &&
  "$python3" -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(d[15:].strip(b"\0") == b"")' \
    "$E2E_DIR/shot.ppm"; do :; done
intro_ms=$(($(now_ms) - start))
wait_screen intro

start=$(now_ms)
xdotool key --window "$window" space
wait_screen menu
menu_ms=$(($(now_ms) - start))

sleep 1
before=$(cpu_ticks)
sleep 10
idle_ms=$((($(cpu_ticks) - before) * 1000 / $(getconf CLK_TCK)))

echo "window found after:          ${mapped_ms} ms"
echo "first frame (introduction):  ${intro_ms} ms (polled by screenshots, ~50 ms apart)"
echo "key to the whole menu:       ${menu_ms} ms (polled by screenshots and checks, ~0.1 s apart)"
echo "CPU over 10 s at the menu:   ${idle_ms} ms"
