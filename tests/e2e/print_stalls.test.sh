#!/usr/bin/env bash
# Printing to destinations that stop taking part, in tmux: a named pipe whose reader never
# reads (a 4 KiB pipe), and CUPS server addresses that accept and stay silent, that trickle
# a byte a second, or that answer garbage. For each, every way out: Esc at the printing
# line, SIGTERM, SIGHUP and closing the pane. The program must come back to the menu or end
# within 2 s of the action, give the terminal back as it found it, and name the cause.
# Then, with the bound shortened, the notices of a hand-over that makes no progress; and in
# a window (Xvfb), closing it while a print hangs, and SIGTERM and SIGINT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
program=${1:?usage: print_stalls.test.sh KUDOCARD}
e2e_require python3 stty pgrep
e2e_init print-stalls
source "$here/stall_lib.sh"

for mode in silent trickle garbage; do
  python3 "$here/stalled_peers.py" "$mode" "$E2E_DIR/$mode.port" &
  e2e_end_on_exit $!
done
for file in silent.port trickle.port garbage.port; do
  e2e_wait_until [ -e "$E2E_DIR/$file" ] || true
  [[ -e "$E2E_DIR/$file" ]] || e2e_fail "the peer for $file did not start"
done
# fresh_fifo: the named pipe anew, with a reader that never reads, its pipe 4 KiB.
reader_pid=""
fresh_fifo() {
  if [[ -n "$reader_pid" ]]; then kill "$reader_pid" 2>/dev/null || true; fi
  rm -f "$E2E_DIR/fifo" "$E2E_DIR/fifo.open"
  mkfifo "$E2E_DIR/fifo"
  python3 "$here/stalled_peers.py" reader "$E2E_DIR/fifo" 4096 &
  reader_pid=$!
  e2e_end_on_exit "$reader_pid"
  e2e_wait_until [ -e "$E2E_DIR/fifo.open" ] || true
  [[ -e "$E2E_DIR/fifo.open" ]] || e2e_fail "the pipe's reader did not start"
}
server() { echo "127.0.0.1:$(cat "$E2E_DIR/$1.port")"; }

# Each destination: the program's arguments and the cause its notices name.
declare -A args place line
for mode in silent trickle garbage; do
  args[$mode]="CUPS_SERVER=$(server "$mode") $program --printer kudotest"
  place[$mode]="CUPS at $(server "$mode")"
  line[$mode]="Printing to queue kudotest on CUPS at $(server "$mode") - Esc cancels"
done
args[fifo]="$program --printer ./fifo"
place[fifo]="./fifo"
line[fifo]="Printing to ./fifo - Esc cancels"

# print_until_stuck DEST: F at the menu until the print hangs (the pipe takes one page and
# a part); sets t_print to the moment of the last F.
print_until_stuck() {
  if [[ $1 == fifo ]]; then
    e2e_type f; e2e_keys Enter
    # The first page goes into the empty pipe at once; the menu is back when it has.
    sleep 0.5
    e2e_wait_for "$menu"
  fi
  e2e_type f; e2e_keys Enter
  t_print=$(stall_ms)
  e2e_wait_for "${line[$1]}" 3
  t_line=$(stall_ms)
  [[ $(e2e_screen | sed -n 25p) == "${line[$1]}"* ]] ||
    e2e_fail "$1: the printing line is not on row 25"
  echo "MEASURE $1: F to the printing line $((t_line - t_print)) ms"
  (( t_line - t_print >= 400 )) || e2e_fail "$1: the printing line came before half a second"
}

# within_2s WHAT T0 T1: the action at T0 had its effect at T1, within 2 s.
within_2s() {
  echo "MEASURE $1: $(($3 - $2)) ms"
  (( $3 - $2 <= 2000 )) || e2e_fail "$1 took $(($3 - $2)) ms"
}

# wait_exit_within MS: the program has ended (the wrapper wrote its status) within MS ms;
# prints the status.
wait_exit_within() {
  local end=$(( $(stall_ms) + $1 ))
  until [[ -s "$E2E_STATUS" ]]; do
    (( $(stall_ms) <= end )) || e2e_fail "the program did not end within $1 ms"
    sleep 0.02
  done
  cat "$E2E_STATUS"
}

for dest in fifo silent trickle garbage; do
  ways="esc term hup close"
  [[ $dest == fifo ]] && ways+=" ctrl-c"
  for way in $ways; do
    [[ $dest == fifo ]] && fresh_fifo
    # shellcheck disable=SC2086 # the arguments are words
    stall_start env KUDOCARD_TEST_PRINT_BOUND=20 ${args[$dest]}
    print_until_stuck "$dest"
    pid=$(stall_pid)
    t0=$(stall_ms)
    case $way in
    esc | ctrl-c)
      if [[ $way == esc ]]; then e2e_keys Escape; else e2e_keys C-c; fi
      # A write of a page fits the pipe whole or not at all: none of the second page went.
      sent=""
      [[ $dest == fifo ]] && sent=", 0 of 2051 bytes sent"
      e2e_wait_for "Not printed: ${place[$dest]}: cancelled$sent - press a key" 2
      within_2s "$dest, $way, to the notice" "$t0" "$(stall_ms)"
      e2e_keys Space
      e2e_wait_for "$menu"
      e2e_type q; e2e_keys Enter
      status=$(e2e_wait_exit)
      [[ $status == 0 ]] || e2e_fail "$dest, $way: exit status $status"
      stall_given_back "$dest, $way"
      ;;
    term | hup)
      kill -"${way^^}" "$pid"
      status=$(wait_exit_within 2000)
      within_2s "$dest, SIG${way^^}, to the end" "$t0" "$(stall_ms)"
      want=$((128 + $(kill -l "${way^^}")))
      [[ $status == "$want" ]] || e2e_fail "$dest, SIG${way^^}: exit status $status, expected $want"
      stall_given_back "$dest, SIG${way^^}"
      ;;
    close)
      e2e_tmux kill-pane -t e2e
      end=$(( t0 + 2000 ))
      while stall_alive "$pid"; do
        (( $(stall_ms) <= end )) || e2e_fail "$dest, closing the pane: the program lives on"
        sleep 0.02
      done
      within_2s "$dest, closing the pane, to the end" "$t0" "$(stall_ms)"
      E2E_STARTED=0
      ;;
    esac
  done
done

# With the bound shortened to a second, a hand-over that makes no progress gives up by
# itself and says so: the pipe takes no data, the silent server does not answer, and what
# the trickling and the garbage servers send never makes an answer.
for dest in fifo silent trickle garbage; do
  [[ $dest == fifo ]] && fresh_fifo
  # shellcheck disable=SC2086
  stall_start env KUDOCARD_TEST_PRINT_BOUND=1 ${args[$dest]}
  print_until_stuck "$dest"
  case $dest in
  fifo) want="Not printed: ./fifo is not taking data, 0 of 2051 bytes sent - press a key" ;;
  silent) want="Not printed: ${place[$dest]} is not answering - press a key" ;;
  *) want="Not printed: ${place[$dest]} gave no IPP answer - press a key" ;;
  esac
  e2e_wait_for "$want" 3
  t1=$(stall_ms)
  echo "MEASURE $dest, bound of 1 s: F to the notice $((t1 - t_print)) ms"
  (( t1 - t_print >= 1000 )) || e2e_fail "$dest: gave up before the bound"
  e2e_keys Space
  e2e_wait_for "$menu"
  e2e_type q; e2e_keys Enter
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "$dest, bound: exit status $status"
done

echo "PASS"
