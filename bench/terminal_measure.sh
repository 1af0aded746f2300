#!/usr/bin/env bash
# Measures the terminal front end in a real terminal (tmux, 80 x 25, TERM=xterm-256color):
#   - time from start to the introduction on the screen, and from a key to the whole menu
#   - bytes written to the terminal for the first menu frame, for a menu pass that changes
#     nothing (Enter on an empty entry), and for a pass that wipes one typed character
#   - CPU time (user + system) the program uses over 10 seconds of waiting at the menu
# Usage: bench/terminal_measure.sh [PATH-OF-KUDOCARD]   (default: build/flow/kudocard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
program=$(realpath "${1:-$top/build/flow/kudocard}")
export LC_ALL=C.UTF-8
e2e_init terminal-measure

now_ms() { date +%s%3N; }
bytes() { stat -c %s "$E2E_DIR/output"; }
# Waits until the terminal output has been quiet for 300 ms, so a frame is counted whole.
settle() {
  local last=-1 size
  while size=$(bytes); [[ "$size" != "$last" ]]; do last=$size; sleep 0.3; done
}
# CPU time of a process in nanoseconds: the scheduler's count where the kernel keeps one,
# else user + system ticks.
cpu_ns() {
  if [[ -r "/proc/$1/schedstat" ]]; then awk '{ print $1 }' "/proc/$1/schedstat"
  else awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1e9 / hz }' "/proc/$1/stat"; fi
}

# The pane waits for a line before it starts the program, so that every byte the program
# writes goes through pipe-pane into the output file.
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
e2e_start bash -c 'read -r _; exec "$0" --terminal' "$program"
: >"$E2E_DIR/output"
e2e_tmux pipe-pane -O -t e2e "cat >> $(printf '%q' "$E2E_DIR/output")"
sleep 0.2
start=$(now_ms)
e2e_keys Enter
E2E_POLL=0.01
e2e_wait_for "Press any key to start KUDOCARD"
intro_ms=$(($(now_ms) - start))
settle
before_menu=$(bytes)
start=$(now_ms)
e2e_type " "
e2e_wait_for "S e l e c t   a n d   P r e s s   E n t e r       ?"
menu_ms=$(($(now_ms) - start))
settle
first_frame=$(($(bytes) - before_menu))

mark=$(bytes)
e2e_keys Enter
sleep 0.5
settle
unchanged_pass=$(($(bytes) - mark))

e2e_type 7
sleep 0.3
settle
mark=$(bytes)
e2e_keys Enter
sleep 0.5
settle
wiping_pass=$(($(bytes) - mark))

pid=$(e2e_pane_pid)  # the pane's shell became the program (exec)
t0=$(cpu_ns "$pid")
sleep 10
t1=$(cpu_ns "$pid")
cpu=$(awk -v t="$((t1 - t0))" 'BEGIN { printf "%.6f", t / 1e9 }')

e2e_type q
e2e_keys Enter
e2e_wait_exit >/dev/null

printf 'start to introduction shown:        %d ms\n' "$intro_ms"
printf 'key to whole menu shown:            %d ms\n' "$menu_ms"
printf 'bytes, first menu frame:            %d\n' "$first_frame"
printf 'bytes, menu pass changing nothing:  %d\n' "$unchanged_pass"
printf 'bytes, menu pass wiping one "7":    %d\n' "$wiping_pass"
printf 'CPU over 10 s waiting at the menu:  %s s\n' "$cpu"
