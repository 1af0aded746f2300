# The real program in a real terminal (tmux, 80 x 25): the introduction, the main menu at
# its terminal columns, a choice that matches nothing, Q and the farewell, and the shell's
# screen and terminal settings given back on every way out. Also the options' errors.
# Usage: bash menu_terminal.test.sh PATH-OF-KUDOCARD
set -euo pipefail
source "$(dirname "$0")/lib.sh"
program=$(realpath "${1:?usage: menu_terminal.test.sh PATH-OF-KUDOCARD}")
export LC_ALL=C.UTF-8
e2e_init menu-terminal


# expect_graphics_text ROW COLUMN TEXT: TEXT written at graphics cell (ROW, COLUMN) shows at
# terminal columns 2 COLUMN - 1 onwards, one character and one blank per cell.
expect_graphics_text() {
  local row=$1 column=$2 text=$3
  local want shown
  want=$(e2e_spaced "$text")
  shown=$(e2e_text_at "$row" $((2 * column - 1)) ${#want})
  [[ "$shown" == "$want" ]] ||
    e2e_fail "row $row, cell column $column: expected '$want', shown '$shown'"
}

# The shell runs the program between two readings of the terminal settings, and leaves its
# own screen marked, so that what the program gives back can be compared.
shell_around() {
  # shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
  e2e_start bash -c 'echo "SHELL SCREEN MARKER"; stty -g > before.stty; "$@"; status=$?;
                     stty -g > after.stty; echo "program ended"; exit $status' shell "$@"
}

expect_terminal_given_back() {
  e2e_wait_for "program ended"
  e2e_screen -S - | grep -qF "SHELL SCREEN MARKER" || e2e_fail "the shell's screen did not come back"
  ! e2e_screen | grep -qF "$(e2e_spaced "Welcome")" || e2e_fail "the program's screen stayed"
  cmp -s "$E2E_DIR/before.stty" "$E2E_DIR/after.stty" ||
    e2e_fail "terminal settings changed: $(cat "$E2E_DIR/before.stty") -> $(cat "$E2E_DIR/after.stty")"
}

# The program's pid: the process named like it among the pane's descendants.
program_pid() {
  local name pids pid found=""
  name=$(basename "$program" | cut -c1-15)
  pids=$(e2e_pane_pid)
  while [[ -n "$pids" && -z "$found" ]]; do
    local children=""
    for pid in $pids; do
      [[ "$(ps -o comm= -p "$pid" 2>/dev/null)" == "$name" ]] && { found=$pid; break; }
      children+=" $(pgrep -P "$pid" || true)"
    done
    pids=$children
    [[ "$pids" =~ [0-9] ]] || pids=""
  done
  [[ -n "$found" ]] || e2e_fail "the program is not running"
  echo "$found"
}

# --- The menu: introduction, texts at their columns, a choice matching nothing, Q --------
shell_around "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_wait_for "Welcome to KUDOCARD, a utility for creating award certificates"
[[ "$(e2e_cursor)" == *" 0" ]] || e2e_fail "a cursor is shown on the introduction: $(e2e_cursor)"
e2e_type " "
e2e_wait_for "$(e2e_spaced " Welcome to KUDO-CARDS ")"

# Graphics cell (r, c) is terminal row r, columns 2c-1 and 2c.
while IFS='|' read -r row column text; do
  expect_graphics_text "$row" "$column" "$text"
done <<'ITEMS'
5|10| Welcome to KUDO-CARDS 
7|7|  Award Certificate Creator  
11|7|(A)
11|11| Recipient 
13|7|(B)
13|11| Presenter 
15|7|(C)
15|11| Reason    
11|24|(D)
11|28| Border  
13|24|(E)
13|28| Preview 
15|24|(F)
15|28| Print  
18|11| (Q)to Quit 
21|7| Select and Press Enter 
21|33|? 
ITEMS

# The three magenta frames with cyan lines between them are drawn (left edge, top edge),
# not left blank.
for position in "3 8 2" "12 8 2" "2 20 1" "2 40 1"; do
  read -r row column length <<<"$position"
  [[ "$(e2e_text_at "$row" "$column" "$length")" =~ ^[[:space:]]*$ ]] &&
    e2e_fail "no frame at row $row, column $column"
done
# The colours: the welcome bar is blue (palette entry 19), the panel around it cyan (37).
e2e_screen_colours | sed -n 5p | grep -qF $'\e[48;5;19m  W e l c o m e' ||
  e2e_fail "the welcome bar is not blue: $(e2e_screen_colours | sed -n 5p | cat -v)"
e2e_screen_colours | sed -n 5p | grep -qF $'\e[48;5;37m' || e2e_fail "the panel is not cyan"

# The entry's cursor: visible, on the cell after "? " (cell 35: terminal column 69).
[[ "$(e2e_cursor)" == "21 69 1" ]] || e2e_fail "cursor at the prompt: $(e2e_cursor), want 21 69 1"

# A choice that matches nothing: the menu is drawn again over its echo.
e2e_type 7
e2e_wait_for "$(e2e_spaced "? 7")"
e2e_keys Enter
e2e_wait_gone "$(e2e_spaced "? 7")"
expect_graphics_text 21 33 "? "
expect_graphics_text 5 10 " Welcome to KUDO-CARDS "
[[ "$(e2e_cursor)" == "21 69 1" ]] || e2e_fail "cursor after the redraw: $(e2e_cursor)"

# A terminal too small gets a message with both sizes; the menu comes back when it grows.
e2e_tmux resize-window -t e2e -x 60 -y 20
e2e_wait_for "KUDOCARD needs a terminal of at least 80 x 24"
e2e_wait_for "60 x 20."
e2e_tmux resize-window -t e2e -x 80 -y 25
e2e_wait_for "$(e2e_spaced " Welcome to KUDO-CARDS ")"
expect_graphics_text 21 7 " Select and Press Enter "
expect_graphics_text 21 33 "? "

# Q: the farewell inside the frame, then the end with status 0 and the shell's screen back.
e2e_type q
e2e_keys Enter
e2e_wait_for "$(e2e_spaced " GOODBYE")"
expect_graphics_text 14 17 " GOODBYE"
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status, want 0"
expect_terminal_given_back

# --- Ctrl-C at the menu: the break report, a key, status 0, the terminal back -----------
shell_around "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Enter
e2e_wait_for "$(e2e_spaced " Welcome to KUDO-CARDS ")"
e2e_keys C-c
e2e_wait_for "* B r e a k"  # its last "*" wraps onto the next row
e2e_wait_for "$(e2e_spaced "Hit any key")"
sleep 1  # the report's own delay, during which keys are thrown away
e2e_keys x
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "the break ended with status $status, want 0"
expect_terminal_given_back

# --- Signals, crashes included: the terminal is given back, the program dies of the signal
for signal in TERM HUP INT QUIT SEGV ABRT; do
  shell_around "$program" --terminal
  e2e_wait_for "Press any key to start KUDOCARD"
  e2e_keys Enter
  e2e_wait_for "$(e2e_spaced " Welcome to KUDO-CARDS ")"
  kill -s "$signal" "$(program_pid)"
  status=$(e2e_wait_exit)
  want=$((128 + $(kill -l "$signal")))
  [[ "$status" == "$want" ]] || e2e_fail "SIG$signal: status $status, want $want"
  expect_terminal_given_back
done

# --- Options: errors before the screen is touched, --help, --version --------------------
err="$E2E_DIR/stderr" out="$E2E_DIR/stdout"
for bad in "--bogus" "--printer" "--terminal --window" "stray"; do
  # shellcheck disable=SC2086
  if "$program" $bad >"$out" 2>"$err" </dev/null; then status=0; else status=$?; fi
  [[ "$status" == 2 ]] || e2e_fail "'$bad': status $status, want 2"
  [[ $(wc -l <"$err") == 2 && "$(head -1 "$err")" == "kudocard: "* &&
     "$(tail -1 "$err")" == "Try 'kudocard --help'." ]] ||
    e2e_fail "'$bad': stderr is not one line and the hint: $(cat "$err")"
  [[ ! -s "$out" ]] || e2e_fail "'$bad' wrote to stdout: $(cat "$out")"
done
"$program" --bogus 2>"$err" || true
head -1 "$err" | grep -qF -- "'--bogus'" ||
  e2e_fail "the error does not name the unknown option"

"$program" --help >"$out" 2>"$err" || e2e_fail "--help: status $?"
for word in "Usage: kudocard" --terminal --window --printer --help --version KUDOCARD_PRINTER; do
  grep -qF -- "$word" "$out" || e2e_fail "--help does not mention $word"
done
[[ ! -s "$err" ]] || e2e_fail "--help wrote to stderr"
# Each option's help starts in its group's column (22, or 27 for the limits of --serve), on the
# option's line or, when the name reaches the column, on the next one; continuations likewise.
misplaced=$(python3 -c '
import re, sys
for line in open(sys.argv[1]):
    if not line.startswith("    ") and not line.startswith("  --"):
        continue
    name = re.match(r"  --[a-z-]+( [][A-Za-z:./|]+)?", line)
    start = re.compile(r"\S").search(line, name.end() if name else 0)
    if start and start.start() not in (21, 26):
        print(line, end="")
' "$out")
[[ -z "$misplaced" ]] || e2e_fail "--help: lines out of their column: $misplaced"
"$program" --version >"$out" 2>"$err" || e2e_fail "--version: status $?"
head -1 "$out" | grep -qE '^kudocard [0-9]+\.[0-9]+\.[0-9]+$' ||
  e2e_fail "--version: first line is '$(head -1 "$out")'"
grep -qi "licence" "$out" || e2e_fail "--version names no licence"

# Output to a file is refused, not filled with a garbled screen.
if "$program" --terminal >"$out" 2>"$err"; then status=0; else status=$?; fi
[[ "$status" == 2 ]] || e2e_fail "--terminal to a file: status $status, want 2"
grep -qF "not a terminal" "$err" || e2e_fail "--terminal to a file: message '$(cat "$err")'"
[[ ! -s "$out" ]] || e2e_fail "--terminal to a file wrote to it"
# With no option and no terminal the window is tried; with no display to open: status 2.
if env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$program" >"$out" 2>"$err" </dev/null
then status=0; else status=$?; fi
[[ "$status" == 2 ]] || e2e_fail "no terminal, no display: status $status, want 2"
grep -q "^kudocard: " "$err" || e2e_fail "no terminal, no display: message '$(cat "$err")'"

# In the terminal an option error leaves the shell's screen as it was.
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
e2e_start bash -c 'echo "SHELL SCREEN MARKER"; "$0" --bogus; echo "program ended"' "$program"
e2e_wait_for "program ended"
e2e_screen -S - | grep -qF "SHELL SCREEN MARKER" || e2e_fail "an option error touched the screen"
e2e_screen | grep -qF "kudocard: unknown option '--bogus'" || e2e_fail "no error line in the terminal"

# A terminal type that is unknown, or cannot place the cursor, is refused with status 2 and
# the terminal left as it was.
for type in nosuchterminal dumb; do
  # shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
  e2e_start bash -c 'echo "SHELL SCREEN MARKER"; stty -g > before.stty; TERM=$1 "$0" --terminal;
                     echo "status $?"; stty -g > after.stty; echo "program ended"' "$program" "$type"
  e2e_wait_for "program ended"
  e2e_screen | grep -qF "status 2" || e2e_fail "TERM=$type: not refused with status 2"
  e2e_screen | grep -qF "kudocard: cannot use the terminal type '$type'" ||
    e2e_fail "TERM=$type: no clear message"
  cmp -s "$E2E_DIR/before.stty" "$E2E_DIR/after.stty" || e2e_fail "TERM=$type: settings changed"
done

echo "menu_terminal: all passed"
