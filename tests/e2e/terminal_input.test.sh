# Keys and text from a real terminal (tmux) that the field editor's table does not list:
# Ctrl-C at the introduction and at the preview's prompt goes on like any key; Alt-Enter,
# Alt-Backspace and an unknown sequence leave a field as it is; a decomposed accent is
# composed; a paste of 100,000 characters at the menu and in an entry is taken whole with a
# beep or so, not one a character, and the terminal's settings are back when the program ends.
# Usage: bash terminal_input.test.sh PATH-OF-KUDOCARD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=$(realpath "${1:?usage: terminal_input.test.sh PATH-OF-KUDOCARD}")
export LC_ALL=C.UTF-8
e2e_init terminal-input

menu=$(e2e_spaced "Welcome to KUDO-CARDS" | sed 's/ *$//')
recipient_panel=$(e2e_spaced "who is to be awarded the" | sed 's/ *$//')

# The program, and the pane's terminal settings before and after it.
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
e2e_start bash -c 'stty -g >before.stty; "$0" --terminal; status=$?; stty -g >after.stty; exit $status' \
  "$program"
: >"$E2E_DIR/output"
e2e_tmux pipe-pane -O -t e2e "cat >> $(printf '%q' "$E2E_DIR/output")"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
bells_since() { tail -c +"$(($1 + 1))" "$E2E_DIR/output" | tr -cd '\a' | wc -c; }
output_size() { stat -c %s "$E2E_DIR/output"; }

e2e_wait_for "Press any key to start"
e2e_keys C-c
e2e_wait_for "$menu"
pid=$(e2e_program_pid "$program")

# In the recipient panel: Alt-Enter, Alt-Backspace and a sequence no key sends change
# nothing; a decomposed ë is ë.
e2e_type a; e2e_keys Enter
e2e_wait_for "$recipient_panel"
e2e_type "Ann"
e2e_wait_for "$(e2e_spaced "? Ann" | sed 's/ *$//')"
e2e_keys M-Enter
e2e_keys M-BSpace
e2e_type $'\e[99~'
e2e_type $'e Zoe\xcc\x88'
e2e_wait_for "$(e2e_spaced "? Anne Zoë" | sed 's/ *$//')"
e2e_keys Enter
e2e_wait_for "$menu"
e2e_type e; e2e_keys Enter
e2e_wait_for "Presented to: Anne Zoë"
e2e_wait_for "Press any key to continue."
e2e_keys C-c
e2e_wait_for "$menu"

# The bells a paste may ring: one for each burst of keys the program takes, and the terminal
# rings one at a time, 100 ms each. A paste taken in one go rings once; on a busy machine the
# program takes it in more bursts, as many as its 100 ms bells fit in the paste's time. A bell
# for each refused character (about 100,000) fails either way.
ms() { date +%s%3N; }
bells_allowed() { local took=$1; echo $(( took / 100 + 1 > 3 ? took / 100 + 1 : 3 )); }

# taken: waits until the program has taken a paste (nothing has come from it for half a
# second); prints the ms of the last thing that came. Keys past the key buffer's bound are
# lost, so a key typed while a long paste still comes in may be lost with them.
taken() {
  local size=-1 last
  last=$(ms)
  until [[ $(output_size) == "$size" ]]; do
    [[ $size == -1 ]] || last=$(ms)
    size=$(output_size)
    sleep 0.5
  done
  echo "$last"
}

# paste TEXT-FILE: pastes the file into the pane; prints the CPU ticks it took, the bells it
# rang and the ms it took, once the program has taken it all (the keys typed after it show).
paste_file() {
  local ticks bells start last
  e2e_tmux load-buffer -b paste "$1"
  ticks=$(cpu_ticks "$pid")
  bells=$(output_size)
  start=$(ms)
  e2e_tmux paste-buffer -d -b paste -t e2e
  last=$(taken)
  e2e_keys C-u
  e2e_type "end"
  e2e_wait_for "e n d" 60
  echo "$(($(cpu_ticks "$pid") - ticks)) $(bells_since "$bells") $((last - start))"
}
python3 -c 'import sys; sys.stdout.write("abcdefghij" * 10000)' >"$E2E_DIR/paste.txt"
hz=$(getconf CLK_TCK)

# At the menu: the line keeps its 255 characters, the rest is refused with a beep (once for
# each burst of keys the program takes, however many characters it refuses: a slow build may
# take the paste in more than one).
read -r ticks bells took < <(paste_file "$E2E_DIR/paste.txt")
echo "paste at the menu: $((ticks * 1000 / hz)) ms of CPU, $bells bell(s) in $took ms"
((bells <= $(bells_allowed "$took"))) || e2e_fail "the paste at the menu rang $bells bells in $took ms"
e2e_keys Enter
e2e_wait_for "$menu"

# In an entry: the paste is the recipient's name (as much of it as the page shows).
e2e_type a; e2e_keys Enter
e2e_wait_for "$recipient_panel"
python3 -c 'import sys; sys.stdout.write("Ann Lee " * 12500)' >"$E2E_DIR/paste.txt"
e2e_tmux load-buffer -b paste "$E2E_DIR/paste.txt"
ticks=$(cpu_ticks "$pid")
mark=$(output_size)
start=$(ms)
e2e_tmux paste-buffer -d -b paste -t e2e
took=$(($(taken) - start))
e2e_keys Enter
e2e_wait_for "$menu" 60
ticks=$(($(cpu_ticks "$pid") - ticks))
bells=$(bells_since "$mark")
echo "paste in an entry: $((ticks * 1000 / hz)) ms of CPU, $bells bell(s) in $took ms"
((bells <= $(bells_allowed "$took"))) || e2e_fail "the paste in an entry rang $bells bells in $took ms"
e2e_type e; e2e_keys Enter
# The 255 characters do not fit the row after "Presented to:": they stand on the rows below.
e2e_wait_for "Presented to:"
e2e_wait_for "$(printf 'Ann Lee %.0s' {1..9})Ann Lee"
e2e_keys Space
e2e_wait_for "$menu"

e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status"
cmp -s "$E2E_DIR/before.stty" "$E2E_DIR/after.stty" ||
  e2e_fail "terminal settings not given back: $(cat "$E2E_DIR/before.stty") / $(cat "$E2E_DIR/after.stty")"
echo "terminal_input: all passed"
