#!/usr/bin/env bash
# The whole bound: a CUPS server address that accepts and stays silent, and no key pressed.
# After 30 s without progress the print gives up with a notice that says so, and the design
# is intact (E shows it unchanged). While that runs, the window (Xvfb): closing it while a
# print hangs, and SIGTERM and SIGINT at the menu, each end it within 2 s, as killed by the
# signal for the signals.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
recipient_panel=$(e2e_spaced "who is to be awarded the")
program=${1:?usage: print_bound.test.sh KUDOCARD}
e2e_require python3
e2e_init print-bound
ms() { date +%s%3N; }

python3 "$here/stalled_peers.py" silent "$E2E_DIR/silent.port" &
e2e_end_on_exit $!
e2e_wait_until [ -e "$E2E_DIR/silent.port" ] || true
[[ -e "$E2E_DIR/silent.port" ]] || e2e_fail "the silent server did not start"
server="127.0.0.1:$(cat "$E2E_DIR/silent.port")"

# accepted_count: the connections the silent server has taken so far (a line each).
accepted_count() {
  if [[ -e "$E2E_DIR/silent.port.accepted" ]]; then wc -l <"$E2E_DIR/silent.port.accepted"; else echo 0; fi
}

e2e_start env -u KUDOCARD_TEST_PRINT_BOUND CUPS_SERVER="$server" ASAN_OPTIONS=detect_leaks=0 \
  "$program" --printer kudotest
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
e2e_type a; e2e_keys Enter
e2e_wait_for "$recipient_panel"
e2e_type "Ann Example"; e2e_keys Enter
e2e_wait_for "$menu"
e2e_type f; e2e_keys Enter
t_print=$(ms)
e2e_wait_for "Printing to queue kudotest on CUPS at $server - Esc cancels"
# The moment the notice shows is taken by a watcher of its own, whatever the window's part
# below takes on a busy machine.
notice="Not printed: CUPS at $server is not answering - press a key"
(
  until e2e_screen 2>/dev/null | grep -qF -- "$notice"; do sleep 0.05; done
  ms >"$E2E_DIR/notice.time"
) &
e2e_end_on_exit $!

# --- meanwhile, the window ---------------------------------------------------------------
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  e2e_start_xvfb 1024x768x24
  E2E_STDERR="$E2E_DIR/window.err"
  for way in close TERM INT; do
    # A script's background job starts with SIGINT ignored, which the program keeps, as
    # nohup's SIGHUP: the signal is let through again for it.
    ASAN_OPTIONS=detect_leaks=0 CUPS_SERVER="$server" python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$program" --window --printer kudotest \
      </dev/null >/dev/null 2>"$E2E_DIR/window.err" &
    program_pid=$!
    e2e_find_window
    sleep 0.5
    xdotool key --window "$window" space
    sleep 0.5
    if [[ $way == close ]]; then
      # Closed once the print hangs on the silent server: it has taken one more connection.
      accepted=$(accepted_count)
      xdotool key --window "$window" f Return
      end=$((SECONDS + 2 * E2E_TIMEOUT))
      until (( $(accepted_count) > accepted )); do
        ((SECONDS <= end)) || e2e_fail "window, $way: the print did not reach the silent server"
        sleep 0.05
      done
      sleep 0.5  # and hangs there a moment
      # The close's moment is when it went to the server, not when the helper started: a
      # Python start and its library search take long on a busy machine.
      t0=$(python3 "$here/window_check.py" close "$window" --sent-at)
      want=0
    else
      t0=$(ms)
      kill -"$way" "$program_pid"
      want=$((128 + $(kill -l "$way")))
    fi
    status=0
    end=$((t0 + 2000))
    while kill -0 "$program_pid" 2>/dev/null; do
      (( $(ms) <= end )) || e2e_fail "window, $way: the program lives on"
      sleep 0.02
    done
    wait "$program_pid" || status=$?
    echo "MEASURE window, ${way/close/closing it while printing}, to the end: $(( $(ms) - t0 )) ms"
    [[ $status == "$want" ]] || e2e_fail "window, $way: status $status, expected $want"
  done
  E2E_STDERR=""
else
  echo "NOTE: no Xvfb or xdotool: the window's ends are not tried"
fi

# --- the bound ----------------------------------------------------------------------------
e2e_wait_for "$notice" 60
e2e_wait_until [ -s "$E2E_DIR/notice.time" ] || true
t_notice=$(cat "$E2E_DIR/notice.time")
echo "MEASURE silent server, no key: F to the notice $((t_notice - t_print)) ms"
(( t_notice - t_print >= 30000 && t_notice - t_print <= 32000 )) ||
  e2e_fail "the notice came after $((t_notice - t_print)) ms, not at the 30 s bound"
e2e_keys Space
e2e_wait_for "$menu"
python3 "$here/certificate_page.py" preview --recipient "Ann Example" >"$E2E_DIR/want.page"
e2e_type e; e2e_keys Enter
e2e_wait_for "Presented to: Ann Example"
e2e_screen >"$E2E_DIR/got.page"
diff -u "$E2E_DIR/want.page" "$E2E_DIR/got.page" >&2 || e2e_fail "the design changed"
e2e_wait_for "Press any key to continue."
e2e_keys Space
e2e_wait_for "$menu"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "exit status $status"
echo "PASS"
