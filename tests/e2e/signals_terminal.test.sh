#!/usr/bin/env bash
# Signals sent at the menu, in tmux: every signal whose default action ends a process, the
# faults among them, gives the terminal back (its settings, the main screen, the palette)
# and then ends the program as killed by that signal, status 128+N.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
program=${1:?usage: signals_terminal.test.sh KUDOCARD}
e2e_require stty pgrep python3
e2e_init signals-terminal
source "$here/stall_lib.sh"

# Faults first (the handler gives the terminal back itself), then ending signals (the
# program unwinds). No core files: the faults would write them.
ulimit -c 0
for name in ILL TRAP SYS SEGV ABRT XCPU USR1 USR2 ALRM VTALRM PROF PIPE XFSZ TERM HUP INT QUIT RTMIN; do
  stall_start "$program" --printer ./page.txt
  pid=$(stall_pid)
  t0=$(stall_ms)
  kill -"$name" "$pid"
  end=$((t0 + 2000))
  until [[ -s "$E2E_STATUS" ]]; do
    (( $(stall_ms) <= end )) || e2e_fail "SIG$name: the program did not end"
    sleep 0.02
  done
  echo "MEASURE SIG$name at the menu, to the end: $(( $(stall_ms) - t0 )) ms"
  status=$(cat "$E2E_STATUS")
  want=$((128 + $(kill -l "$name")))
  [[ $status == "$want" ]] || e2e_fail "SIG$name: exit status $status, expected $want"
  stall_given_back "SIG$name"
done
echo "PASS"
