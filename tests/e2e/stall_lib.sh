# Helpers of the end-to-end tests of printing that does not finish and of the program's
# ends by signal. Source it after lib.sh and e2e_init.
#
#   stall_start ARG...            the program with ARGs in the pane, through a wrapper that
#                                 keeps the terminal's settings (stty -g) from before and
#                                 after it, with everything it writes to the terminal kept
#   stall_pid                     the program's pid
#   stall_given_back WHAT         the terminal's settings, screen and palette are back
#   stall_ms                      the clock in milliseconds

STALL_RUN=0

stall_ms() { date +%s%3N; }

# stall_start ARG...: the program (the test's $program) with ARG... in the pane.
stall_start() {
  STALL_RUN=$((STALL_RUN + 1))
  local run="$E2E_DIR/run.$STALL_RUN"
  mkdir -p "$run"
  STALL_DIR=$run
  cat >"$run/wrap.sh" <<'SH'
run=$1; shift
echo $$ >"$run/wrap.pid"
# Everything the program writes is recorded from its first byte: wait until the recording runs.
while [[ ! -e "$run/go" ]]; do sleep 0.02; done
stty -g >"$run/stty.before"
"$@"
status=$?
stty -g >"$run/stty.after"
exit $status
SH
  e2e_start bash "$run/wrap.sh" "$run" env ASAN_OPTIONS=detect_leaks=0 "$@"
  local end=$((SECONDS + E2E_TIMEOUT))
  until [[ -s "$run/wrap.pid" ]]; do
    ((SECONDS <= end)) || e2e_fail "the wrapper did not start"
    sleep 0.02
  done
  e2e_tmux pipe-pane -o -t e2e "cat >>$(printf '%q' "$run/raw")"
  sleep 0.1
  touch "$run/go"
  e2e_wait_for "Press any key"
  e2e_keys Space
  # shellcheck disable=SC2154 # menu: the text of the menu, the sourcing test's
  e2e_wait_for "$menu"
}

# stall_alive PID: the process runs (a zombie has ended: its parent may be gone too, and
# whoever inherits it reaps it when it gets round to it).
stall_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# stall_pid: the program's pid (the wrapper's one child).
stall_pid() {
  pgrep -P "$(cat "$STALL_DIR/wrap.pid")" | head -1
}

# stall_given_back WHAT: after the program has ended in the pane, the terminal has the
# settings it had before (stty -g), the main screen rather than the alternate one, and every
# palette entry the program changed (OSC 4) given back (OSC 104) after its last change.
stall_given_back() {
  local what=$1
  local end=$((SECONDS + 5))
  until [[ -s "$STALL_DIR/stty.after" ]]; do
    ((SECONDS <= end)) || e2e_fail "$what: the wrapper did not finish"
    sleep 0.02
  done
  cmp -s "$STALL_DIR/stty.before" "$STALL_DIR/stty.after" ||
    e2e_fail "$what: terminal settings not given back: $(cat "$STALL_DIR/stty.before") -> $(cat "$STALL_DIR/stty.after")"
  [[ $(e2e_tmux display-message -p -t e2e '#{alternate_on}') == 0 ]] ||
    e2e_fail "$what: the pane is still on the alternate screen"
  python3 - "$STALL_DIR/raw" "$what" <<'PY' || e2e_fail "$what: palette not given back"
import re, sys
data = open(sys.argv[1], "rb").read()
last_set, last_reset = {}, {}
for m in re.finditer(rb"\x1b\](4|104);(\d+)", data):
    (last_set if m.group(1) == b"4" else last_reset)[int(m.group(2))] = m.start()
if not last_set:
    sys.exit(f"{sys.argv[2]}: the program changed no palette entry, so nothing was checked")
left = [n for n, at in last_set.items() if last_reset.get(n, -1) < at]
if left:
    sys.exit(f"{sys.argv[2]}: palette entries not given back: {sorted(left)}")
PY
}
