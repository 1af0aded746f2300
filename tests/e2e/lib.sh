# Shared helpers of the end-to-end tests. Source it from a tests/e2e/*.test.sh script:
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_init menu                 # work dir, private tmux socket, cleanup on exit
#   e2e_start "$1"                # the program in a detached 80 x 25 tmux pane
#   e2e_wait_for "Welcome"        # poll the pane until the text shows
#   e2e_type q; e2e_keys Enter    # type
#   status=$(e2e_wait_exit)       # wait for the program to end, get its exit status
#
# Exit codes of a test: 0 pass, 77 skip (a tool is truly missing), anything else fail.
# Each test runs its own tmux server on its own socket and works in its own mktemp -d
# directory, so tests can run in parallel.

# Seconds a wait gives up after; generous, because the sanitizer build is slow. E2E_POLL is
# the seconds between two looks at the pane.
E2E_TIMEOUT=${E2E_TIMEOUT:-20}
E2E_POLL=${E2E_POLL:-0.1}

# e2e_skip MSG: the test cannot run on this machine (a tool is missing); exit 77.
e2e_skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# e2e_require TOOL...: skip the test unless every TOOL is on the PATH.
e2e_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || e2e_skip "$tool is not installed"
  done
}

# e2e_init NAME: sets E2E_DIR (a fresh mktemp -d work dir) and E2E_SOCKET (the tmux socket
# name kudocard-NAME-PID, private to this test), and a trap that kills the tmux server and
# removes the work dir when the script exits (set E2E_KEEP=1 to keep the dir).
e2e_init() {
  E2E_NAME=${1:?e2e_init needs a name}
  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kudocard-e2e-$E2E_NAME.XXXXXX")
  E2E_SOCKET="kudocard-$E2E_NAME-$$"
  E2E_STATUS="$E2E_DIR/status"
  E2E_STARTED=0
  E2E_PIDS=()
  trap e2e_cleanup EXIT
}

# e2e_end_on_exit PID...: the test's own background processes PID... (a peer, a watcher, its
# Xvfb) are ended and waited for by e2e_cleanup, before the work dir they write in goes.
e2e_end_on_exit() {
  E2E_PIDS+=("$@")
}

# e2e_cleanup: ends the processes of e2e_end_on_exit, kills this test's tmux server and
# removes the work dir (run by the trap; a test with a trap of its own calls it last).
e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ "${E2E_STARTED:-0}" == 1 ]]; then e2e_kill_server; fi
  if [[ -n "${E2E_DIR:-}" && -z "${E2E_KEEP:-}" ]]; then rm -rf "$E2E_DIR"; fi
}

# e2e_kill_server: ends this test's tmux server and waits until it is gone. tmux's
# kill-server returns before the server has exited; a new-session on the same socket meanwhile
# reaches the dying server and fails with "server exited unexpectedly".
e2e_kill_server() {
  local pid end
  pid=$(tmux -L "$E2E_SOCKET" display-message -p '#{pid}' 2>/dev/null || true)
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  [[ -n "$pid" ]] || return 0
  # Gone, or a zombie: the server is its own daemon, and no one may reap it.
  end=$((SECONDS + E2E_TIMEOUT))
  while [[ $(awk '$1 == "State:" { print $2 }' "/proc/$pid/status" 2>/dev/null) =~ ^[^Z] ]] &&
    ((SECONDS <= end)); do
    sleep 0.02
  done
}

# e2e_tmux ARGS...: tmux on this test's private server.
e2e_tmux() {
  tmux -L "$E2E_SOCKET" "$@"
}

# e2e_start CMD [ARG...]: starts a tmux server with the one session "e2e", 80 x 25 with no
# status line (E2E_COLUMNS x E2E_ROWS when set), running CMD with its arguments (quoted as
# given) under TERM=xterm-256color (E2E_TERM when set) and a UTF-8 locale. When CMD ends its exit status is written to $E2E_STATUS, and the dead
# pane stays (remain-on-exit), so the screen it leaves behind - the shell's screen after the
# alternate screen - can still be captured. Starting again ends the server of the last start.
e2e_start() {
  e2e_require tmux
  [[ $# -gt 0 ]] || { echo "e2e_start needs a command" >&2; exit 1; }
  if [[ "$E2E_STARTED" == 1 ]]; then e2e_kill_server; fi
  local quoted="" word
  for word in "$@"; do quoted+=" $(printf '%q' "$word")"; done
  rm -f "$E2E_STATUS"
  cat >"$E2E_DIR/tmux.conf" <<CONF
set -g status off
set -g remain-on-exit on
set -g history-limit 100
set -g escape-time 0
CONF
  local inner
  inner="cd $(printf '%q' "$E2E_DIR") &&$quoted; echo \$? > $(printf '%q' "$E2E_STATUS")"
  E2E_STARTED=1
  tmux -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" new-session -d -s e2e \
    -x "${E2E_COLUMNS:-80}" -y "${E2E_ROWS:-25}" \
    "env TERM=${E2E_TERM:-xterm-256color} LANG=C.UTF-8 LC_ALL=C.UTF-8 bash --norc --noprofile -c $(printf '%q' "$inner")"
}

# e2e_keys KEY...: tmux send-keys with key names (Enter, Escape, C-c, Left, F1, "q", ...).
e2e_keys() {
  e2e_tmux send-keys -t e2e "$@"
}

# e2e_type TEXT: types TEXT literally (send-keys -l), no key names.
e2e_type() {
  e2e_tmux send-keys -t e2e -l -- "$1"
}

# e2e_screen [ARG...]: prints the pane as plain text, 25 lines (capture-pane -p); extra
# arguments go to capture-pane, e.g. `e2e_screen -S -` adds the lines scrolled off the top
# (the dead-pane notice of remain-on-exit scrolls the pane up by one line).
# shellcheck disable=SC2120 # the tests pass the arguments
e2e_screen() {
  e2e_tmux capture-pane -p -t e2e "$@"
}

# e2e_screen_colours: prints the pane with its colour escapes (capture-pane -p -e).
e2e_screen_colours() {
  e2e_tmux capture-pane -p -e -t e2e
}

# e2e_text_at ROW COLUMN LENGTH: prints LENGTH characters of the pane from ROW, COLUMN
# (counted from 1, in characters, so box-drawing characters count one each).
e2e_text_at() {
  local LC_ALL=C.UTF-8
  local line
  line=$(e2e_screen | sed -n "${1}p")
  printf '%s' "${line:$(($2 - 1)):$3}"
}

# e2e_cursor: prints the pane's cursor as "ROW COLUMN VISIBLE", counted from 1, VISIBLE 1 or 0.
e2e_cursor() {
  e2e_tmux display-message -p -t e2e '#{cursor_y} #{cursor_x} #{cursor_flag}' |
    awk '{ print $1 + 1, $2 + 1, $3 }'
}

# e2e_pane_pid: the pid of the pane's command (the bash -c that runs CMD); the program
# itself is its child: pgrep -P "$(e2e_pane_pid)".
e2e_pane_pid() {
  e2e_tmux display-message -p -t e2e '#{pane_pid}'
}

# e2e_program_pid PROGRAM: the pid of the process running PROGRAM (a real path) below the
# pane's command, found through the process tree (the pane's shell may run it as a child or
# a grandchild); fails the test when there is none.
e2e_program_pid() {
  local program=$1 pids pid
  pids=$(e2e_pane_pid)
  while [[ -n "$pids" ]]; do
    for pid in $pids; do
      [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$program" ]] && { echo "$pid"; return 0; }
    done
    pids=$(for pid in $pids; do pgrep -P "$pid" || true; done)
  done
  e2e_fail "no process of $program in the pane"
}

# e2e_wait_for TEXT [TIMEOUT]: polls the pane until it shows TEXT (a fixed string, within
# one line); fails the test with the screen printed after TIMEOUT seconds.
e2e_wait_for() {
  local text=$1 timeout=${2:-$E2E_TIMEOUT}
  local end=$((SECONDS + timeout))
  while ((SECONDS <= end)); do
    if e2e_screen 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep "$E2E_POLL"
  done
  e2e_fail "timed out after ${timeout}s waiting for: $text"
}

# e2e_wait_gone TEXT [TIMEOUT]: polls the pane until TEXT is no longer shown; fails the
# test with the screen printed after TIMEOUT seconds.
e2e_wait_gone() {
  local text=$1 timeout=${2:-$E2E_TIMEOUT}
  local end=$((SECONDS + timeout))
  while ((SECONDS <= end)); do
    if ! e2e_screen 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep "$E2E_POLL"
  done
  e2e_fail "timed out after ${timeout}s waiting for this to go: $text"
}

# e2e_wait_exit [TIMEOUT]: waits until the command of e2e_start has ended and prints its exit
# status; fails the test with the screen printed after TIMEOUT seconds. Used as
# `status=$(e2e_wait_exit)` under `set -e`, a time-out ends the script too.
e2e_wait_exit() {
  local timeout=${1:-$E2E_TIMEOUT}
  local end=$((SECONDS + timeout))
  while ((SECONDS <= end)); do
    if [[ -s "$E2E_STATUS" ]]; then cat "$E2E_STATUS"; return 0; fi
    sleep "$E2E_POLL"
  done
  e2e_fail "timed out after ${timeout}s waiting for the program to end"
}

# e2e_fail MSG: prints MSG, the pane's screen and what the program wrote to the file
# E2E_STDERR names (when set; for a program run outside the pane) on stderr, and fails the
# test (exit 1).
e2e_fail() {
  {
    echo "FAIL: $*"
    if [[ "${E2E_STARTED:-0}" == 1 ]]; then
      echo "---- screen ----"
      e2e_screen 2>&1 || true
      echo "----------------"
    fi
    if [[ -n "${E2E_STDERR:-}" && -s "$E2E_STDERR" ]]; then
      echo "---- program's stderr ----"
      cat "$E2E_STDERR"
    fi
  } >&2
  exit 1
}

# e2e_spaced TEXT: TEXT as the terminal shows it when written in the 40-column graphics
# screen, each character in its cell's first column and a blank in the second.
e2e_spaced() {
  local text=$1 out="" i
  for ((i = 0; i < ${#text}; i++)); do out+="${text:i:1} "; done
  printf '%s' "$out"
}

# e2e_choose LETTER PANEL TEXT: at the main menu, a choice, the panel it opens (its words as
# the pane shows them), TEXT typed there, and back at the menu.
e2e_choose() {
  local menu
  menu=$(e2e_spaced "Welcome to KUDO-CARDS")
  e2e_type "$1"; e2e_keys Enter
  e2e_wait_for "$2"
  e2e_type "$3"; e2e_keys Enter
  e2e_wait_for "$menu"
}

# e2e_wait_until CMD...: runs CMD every E2E_POLL seconds until it succeeds; false after
# E2E_TIMEOUT seconds. A wait on a condition, however long a busy machine takes to meet it.
e2e_wait_until() {
  local end=$((SECONDS + E2E_TIMEOUT))
  until "$@"; do
    ((SECONDS <= end)) || return 1
    sleep "$E2E_POLL"
  done
}

# wait_file PATH: waits until PATH exists.
wait_file() {
  local end=$((SECONDS + E2E_TIMEOUT))
  while [[ ! -e "$1" ]]; do
    ((SECONDS <= end)) || e2e_fail "nothing arrived at $1"
    sleep 0.05
  done
}

# compare_bytes GOT WANT WHAT: fails the test unless the two files hold the same bytes.
compare_bytes() {
  if ! cmp -s "$1" "$2"; then
    echo "---- $3: got ----" >&2; od -c "$1" | head -40 >&2
    echo "---- $3: wanted ----" >&2; od -c "$2" | head -40 >&2
    e2e_fail "$3: the bytes differ"
  fi
}

# e2e_browser_modules: installs puppeteer-core as tests/e2e/browser/package-lock.json pins it
# (no browser of its own) into the build tree, once and again when the lock file changes;
# prints the folder that holds node_modules. A script imports it from a copy in that folder.
e2e_browser_modules() {
  local from="${KUDOCARD_SOURCE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}/tests/e2e/browser"
  local modules="${KUDOCARD_BUILD:-${E2E_DIR:?e2e_init first}}/browser-tests"
  local lock
  # The browser tests run side by side: one installs while the others wait for it, rather
  # than read a node_modules half made.
  mkdir -p "$(dirname "$modules")"
  exec {lock}>"$modules.lock"
  flock "$lock"
  if ! cmp -s "$from/package-lock.json" "$modules/package-lock.json" 2>/dev/null ||
    [[ ! -d "$modules/node_modules/puppeteer-core" ]]; then
    rm -rf "$modules"
    mkdir -p "$modules"
    cp "$from/package.json" "$from/package-lock.json" "$modules/"
    (cd "$modules" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) >&2 ||
      { echo "npm ci failed" >&2; exec {lock}>&-; return 1; }
  fi
  # What the checks share; put in whole, since another test may be importing it.
  if ! cmp -s "$from/waits.mjs" "$modules/waits.mjs"; then
    cp "$from/waits.mjs" "$modules/waits.mjs.new" && mv -f "$modules/waits.mjs.new" "$modules/waits.mjs"
  fi
  exec {lock}>&-
  printf '%s' "$modules"
}

# e2e_start_xvfb WxHxD: starts a private Xvfb (it picks a free display number and tells it;
# -noreset, so a client connecting as the last one leaves is not dropped), sets xvfb_pid and
# DISPLAY, and points SDL at it with no sound. e2e_cleanup ends it.
e2e_start_xvfb() {
  exec 3>"$E2E_DIR/display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset >"$E2E_DIR/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  e2e_end_on_exit "$xvfb_pid"
  e2e_wait_until [ -s "$E2E_DIR/display" ] || true
  [[ -s "$E2E_DIR/display" ]] || e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
  DISPLAY=":$(head -1 "$E2E_DIR/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
  export SDL_AUDIODRIVER=dummy
}

# e2e_find_window: sets window to the shown window named KUDOCARD of the program running in
# the background as program_pid. Only a shown one, and this program's: the windows SDL makes
# and drops while it picks a renderer bear the name too, so may the last program's until the
# server has seen it end, and ImageMagick's import, given a window that is gone, waits for a
# click with the whole server held. Fails the test when the program ends first, or after
# twice E2E_TIMEOUT (a window's start is slow on a busy machine).
e2e_find_window() {
  window=""
  local end=$((SECONDS + 2 * E2E_TIMEOUT))
  while ((SECONDS <= end)); do
    window=$(xdotool search --all --onlyvisible --pid "$program_pid" --name '^KUDOCARD$' 2>/dev/null |
      head -1 || true)
    [[ -n "$window" ]] && return 0
    kill -0 "$program_pid" 2>/dev/null || e2e_fail "the program ended before its window showed"
    sleep 0.05
  done
  e2e_fail "no window named KUDOCARD"
}

# e2e_window_to_corner: moves the window (e2e_find_window) to the screen's top left corner,
# where import sees all of it. SDL places a window after mapping it, so the move is repeated
# until it holds.
e2e_window_to_corner() {
  local _
  for _ in $(seq 50); do
    xdotool windowmove --sync "$window" 0 0 >/dev/null 2>&1 || true
    xdotool getwindowgeometry "$window" | grep -q "Position: 0,0" && return 0
    sleep 0.1
  done
}

# e2e_wait_program WHAT: waits until the program running in the background as program_pid has
# ended; sets status to its exit status and empties program_pid. Fails the test with WHAT
# after E2E_TIMEOUT seconds.
# shellcheck disable=SC2034 # status: the callers' to read
e2e_wait_program() {
  status=""
  local end=$((SECONDS + E2E_TIMEOUT))
  while ((SECONDS <= end)); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      status=0
      wait "$program_pid" || status=$?
      program_pid=""
      return 0
    fi
    sleep 0.05
  done
  e2e_fail "$1: the program did not end"
}

# e2e_shot: captures the window (e2e_find_window) into a new PPM file in the work dir, as
# ImageMagick's import reads it from the server; prints the file's path.
e2e_shot() {
  local file
  file=$(mktemp -p "$E2E_DIR" shot.XXXXXX)
  import -window "$window" -depth 8 "ppm:$file"
  echo "$file"
}
