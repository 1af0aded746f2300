#!/usr/bin/env bash
# Measures the input side of the two front ends, for one program or two side by side (say,
# a build before and after a change), in the same run:
#   - wake-ups while waiting for a key: the voluntary context switches of all the program's
#     threads over 10 s at the introduction, at the menu and at the preview's "Press any key
#     to continue.", in a terminal (tmux, 80 x 25) and in a window (Xvfb, when installed)
#   - CPU time (user + system) and bells for a paste of 100,000 characters at the menu and
#     in the recipient's entry (terminal)
# Usage: bench/input_measure.sh [PATH-OF-KUDOCARD [PATH-OF-ANOTHER-KUDOCARD]]
#        (default: build/flow/kudocard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
programs=()
for p in "${@:-$top/build/flow/kudocard}"; do programs+=("$(realpath "$p")"); done
export LC_ALL=C.UTF-8
e2e_init input-measure
E2E_POLL=0.05
hz=$(getconf CLK_TCK)

menu=$(e2e_spaced "Welcome to KUDO-CARDS" | sed 's/ *$//')
panel=$(e2e_spaced "who is to be awarded the" | sed 's/ *$//')

switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Wake-ups over 10 s of PID, after a second to settle.
wakeups() {
  local before
  sleep 1
  before=$(switches "$1")
  sleep 10
  echo $(($(switches "$1") - before))
}

declare -A result

# --- Terminal ---------------------------------------------------------------------------------
measure_terminal() {
  local program=$1 pid ticks mark
  e2e_start "$program" --terminal
  : >"$E2E_DIR/output"
  e2e_tmux pipe-pane -O -t e2e "cat >> $(printf '%q' "$E2E_DIR/output")"
  e2e_wait_for "Press any key to start"
  pid=$(e2e_program_pid "$program")
  result[$program,t_intro]=$(wakeups "$pid")
  e2e_keys Space
  e2e_wait_for "$menu"
  result[$program,t_menu]=$(wakeups "$pid")
  e2e_type e; e2e_keys Enter
  e2e_wait_for "Press any key to continue."
  result[$program,t_preview]=$(wakeups "$pid")
  e2e_keys Space
  e2e_wait_for "$menu"

  # paste NAME: the paste in $E2E_DIR/paste.txt; once the program has taken it (nothing
  # comes from it for half a second: keys past the key buffer's bound are lost, so a key
  # typed while the paste still comes in may be too), Ctrl-U and "end", which then show.
  paste() {
    local size=-1
    e2e_tmux load-buffer -b paste "$E2E_DIR/paste.txt"
    ticks=$(cpu_ticks "$pid")
    mark=$(stat -c %s "$E2E_DIR/output")
    e2e_tmux paste-buffer -d -b paste -t e2e
    until [[ $(stat -c %s "$E2E_DIR/output") == "$size" ]]; do
      size=$(stat -c %s "$E2E_DIR/output")
      sleep 0.5
    done
    e2e_keys C-u; e2e_type end
    e2e_wait_for "e n d" 300
    result[$program,$1_cpu]=$(awk -v t="$(($(cpu_ticks "$pid") - ticks))" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')
    result[$program,$1_bells]=$(tail -c +"$((mark + 1))" "$E2E_DIR/output" | tr -cd '\a' | wc -c)
  }
  python3 -c 'import sys; sys.stdout.write("abcdefghij" * 10000)' >"$E2E_DIR/paste.txt"
  paste menu
  e2e_keys Enter
  e2e_wait_for "$menu"
  e2e_type a; e2e_keys Enter
  e2e_wait_for "$panel"
  paste entry
  e2e_keys Enter
  e2e_wait_for "$menu"
  e2e_type q; e2e_keys Enter
  e2e_wait_exit 30 >/dev/null
}

# --- Window -----------------------------------------------------------------------------------
window_pid=""
cleanup() {
  [[ -z "$window_pid" ]] || kill "$window_pid" 2>/dev/null || true
  e2e_cleanup
}
trap cleanup EXIT

measure_window() {
  local program=$1 window="" end
  "$program" --window </dev/null >/dev/null 2>&1 &
  window_pid=$!
  end=$((SECONDS + 20))
  while [[ -z "$window" ]] && ((SECONDS <= end)); do
    window=$(xdotool search --name '^KUDOCARD$' 2>/dev/null | head -1 || true)
  done
  sleep 1
  result[$program,w_intro]=$(wakeups "$window_pid")
  xdotool key --window "$window" space
  sleep 1
  result[$program,w_menu]=$(wakeups "$window_pid")
  xdotool key --window "$window" e Return
  sleep 4  # the certificate stands for three seconds before its prompt
  result[$program,w_preview]=$(wakeups "$window_pid")
  kill "$window_pid" 2>/dev/null || true
  wait "$window_pid" 2>/dev/null || true
  window_pid=""
}

for program in "${programs[@]}"; do measure_terminal "$program"; done
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  e2e_start_xvfb 1280x1024x24
  for program in "${programs[@]}"; do measure_window "$program"; done
fi

printf '%-52s' ""
for program in "${programs[@]}"; do printf '%16s' "$(basename "$(dirname "$(dirname "$(dirname "$program")")")")"; done
echo
row() {
  printf '%-52s' "$1"
  for program in "${programs[@]}"; do printf '%16s' "${result[$program,$2]:-}"; done
  echo
}
row "terminal: wake-ups in 10 s at the introduction" t_intro
row "terminal: wake-ups in 10 s at the menu" t_menu
row "terminal: wake-ups in 10 s at the preview's prompt" t_preview
row "terminal: CPU s, paste of 100,000 at the menu" menu_cpu
row "terminal: bells, paste of 100,000 at the menu" menu_bells
row "terminal: CPU s, paste of 100,000 in an entry" entry_cpu
row "terminal: bells, paste of 100,000 in an entry" entry_bells
row "window: wake-ups in 10 s at the introduction" w_intro
row "window: wake-ups in 10 s at the menu" w_menu
row "window: wake-ups in 10 s at the preview's prompt" w_preview
