#!/usr/bin/env bash
# The window's endings on a real X server (Xvfb). The window goes at once after the event
# that ends the program, so nothing of the program's may then be on its way to the server
# for that window: the server takes the requests of two connections in no set order, and a
# request for a window that is gone brings an error that ends the program in Xlib with
# status 1. So first, recorded at the server (client_messages.py), the program sends its own
# window no client message while keys reach it and it ends on one. Then both endings over
# and over: the window closed (WM_DELETE_WINDOW) at the menu, and Ctrl-C at the menu then
# its report's key, each with status 0 and nothing on stderr: a number of rounds
# (WINDOW_ENDINGS_ROUNDS, 6 unless told) of both, cut short after WINDOW_ENDINGS_SECONDS (60)
# so the test stays bounded on a slow machine; at least one round is always run. Last, with
# SDL's offscreen driver, where a thread watches for the end, the ending signals.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

binary=${1:?usage: window_endings.test.sh KUDOCARD-BINARY}
check="$(cd "$(dirname "$0")" && pwd)/window_check.py"
e2e_require Xvfb xdotool import python3
e2e_init window-endings
E2E_STDERR="$E2E_DIR/stderr"  # the window's program writes there
messages="$(cd "$(dirname "$0")" && pwd)/client_messages.py"
python3=$(python3 -c 'import sys; print(sys.executable)')
rounds=${WINDOW_ENDINGS_ROUNDS:-6}
seconds=${WINDOW_ENDINGS_SECONDS:-60}

program_pid=""
recorder_pid=""
cleanup() {
  if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; fi
  if [[ -n "$recorder_pid" ]]; then kill "$recorder_pid" 2>/dev/null || true; fi
  e2e_cleanup
}
trap cleanup EXIT

e2e_start_xvfb 1280x1024x24
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

wait_screen() {
  local want=$1 end=$((SECONDS + E2E_TIMEOUT)) file seen=""
  while ((SECONDS <= end)); do
    file=$(e2e_shot)
    seen=$("$python3" "$check" screen "$file")
    rm -f "$file"
    [[ "$seen" == "$want" ]] && return 0
    kill -0 "$program_pid" 2>/dev/null || e2e_fail "the program ended while waiting for: $want"
    sleep 0.05
  done
  e2e_fail "timed out waiting for the window to show $want (it shows $seen)"
}
keys() { xdotool key --window "$window" "$@"; }

# at_menu: starts the program and waits for its main menu.
at_menu() {
  "$binary" --window </dev/null >"$E2E_DIR/stdout" 2>"$E2E_DIR/stderr" &
  program_pid=$!
  e2e_find_window
  wait_screen intro
  keys space
  wait_screen menu
}
ended_clean() {
  [[ $status == 0 ]] || e2e_fail "$1, round $round: status $status, expected 0"
  [[ ! -s "$E2E_DIR/stderr" ]] || e2e_fail "$1, round $round: the program wrote to stderr"
}
# break_and_key WHAT: Ctrl-C at the menu; the program waits for its report's key, then ends
# on it, clean. The program ends on the key going down, so the key's release may find no
# window; the key is let go for the next run.
break_and_key() {
  keys ctrl+c
  sleep 0.5
  kill -0 "$program_pid" 2>/dev/null ||
    e2e_fail "$1, round $round: the program ended without its report's key wait"
  keys space 2>/dev/null || true
  e2e_wait_program "$1"
  xdotool keyup space 2>/dev/null || true
  ended_clean "$1"
}

# --- what the program sends its own window ----------------------------------------------
at_menu
"$python3" "$messages" "$window" "$E2E_DIR/messages" "$E2E_DIR/recording" &
recorder_pid=$!
e2e_wait_until [ -e "$E2E_DIR/recording" ] || true
[[ -e "$E2E_DIR/recording" ]] || e2e_fail "the recorder did not start"
# Shift alone does nothing at the menu; each key is read while the program waits.
for i in 1 2 3 4 5; do
  keys shift
  sleep 0.1
done
round=0
break_and_key "ctrl+c while recorded"
# The recorder takes what the server passes it on its own time.
sleep 0.5
kill "$recorder_pid"
wait "$recorder_pid" || true
recorder_pid=""
[[ ! -s "$E2E_DIR/messages" ]] ||
  e2e_fail "client messages sent to the program's window (sender, type): $(tr '\n' ';' <"$E2E_DIR/messages")"

# --- both endings, over and over -----------------------------------------------------------
end=$((SECONDS + seconds))
round=0
while ((round < rounds)) && { ((round == 0)) || ((SECONDS < end)); }; do
  round=$((round + 1))

  at_menu
  "$python3" "$check" close "$window"
  e2e_wait_program "closing the window"
  ended_clean "closing the window"

  at_menu
  break_and_key "ctrl+c"
done
echo "$round rounds of both endings"

# --- without X11: the end watch's thread -------------------------------------------------
# window_opened PID: the program has the window module mapped and a thread beside its own.
window_opened() {
  grep -q '/window\.so' "/proc/$1/maps" 2>/dev/null &&
    (($(find "/proc/$1/task" -mindepth 1 -maxdepth 1 | wc -l) >= 2))
}
# SDL's offscreen driver has no X connection for the program's own wait to watch: there the
# window runs the thread that sleeps on the signals' descriptor and wakes SDL's wait (the
# ThreadSanitizer run takes it here). An ending signal ends the program at once, as killed by
# it, with nothing said.
# (Not SIGINT: a background job of a shell without job control starts with it ignored, and
# the program keeps an inherited ignore.)
for signal in TERM HUP USR1; do
  : >"$E2E_DIR/stderr"
  SDL_VIDEODRIVER=offscreen "$binary" --window --printer "$E2E_DIR/page.txt" \
    2>"$E2E_DIR/stderr" </dev/null &
  program_pid=$!
  # The window module loaded and its threads started; then a moment for the window itself.
  e2e_wait_until window_opened "$program_pid" ||
    e2e_fail "offscreen, SIG$signal: the program did not open its window"
  sleep 0.5
  sent=$SECONDS
  kill -s "$signal" "$program_pid"
  e2e_wait_program "offscreen, SIG$signal"
  ((SECONDS - sent <= 2)) || e2e_fail "offscreen, SIG$signal: the end took $((SECONDS - sent)) s"
  want=$((128 + $(kill -l "$signal")))
  [[ $status == "$want" ]] || e2e_fail "offscreen, SIG$signal: status $status, expected $want"
  [[ ! -s "$E2E_DIR/stderr" ]] || e2e_fail "offscreen, SIG$signal: stderr: $(cat "$E2E_DIR/stderr")"
done
echo "PASS"
