#!/usr/bin/env bash
# What the real program shows in real terminals of other sizes and kinds (tmux): the whole
# typical run at 80 x 24 with the bytes it sends (pipe-pane), the picture centred at 132 x 43,
# keys held while the terminal is too small, 8 colours without bold, direct colour, and
# reverse video where the terminal has no colours.
# Usage: bash terminal_output.test.sh PATH-OF-KUDOCARD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=$(realpath "${1:?usage: terminal_output.test.sh PATH-OF-KUDOCARD}")
export LC_ALL=C.UTF-8
e2e_require python3
e2e_init terminal-output

menu_title=$(e2e_spaced " Welcome to KUDO-CARDS ")
recipient_panel=$(e2e_spaced "who is to be awarded the")
bytes="$E2E_DIR/bytes"

# start_piped CMD...: e2e_start, with everything the command writes to the terminal copied
# to $bytes from its first byte on (the command waits until the pipe is in place).
start_piped() {
  rm -f "$E2E_DIR/go" "$bytes"
  e2e_start bash -c 'until [[ -e go ]]; do sleep 0.05; done; exec "$@"' run "$@"
  e2e_tmux pipe-pane -t e2e -o "cat >> $(printf '%q' "$bytes")"
  touch "$E2E_DIR/go"
}

# cells ROW: the pane's ROW as cells (pane_cells.py: column, character, fg, bg, attributes).
cells() { e2e_screen_colours | python3 "$here/pane_cells.py" "$1"; }

# line ROW: the pane's ROW as plain text.
line() { e2e_screen | sed -n "${1}p"; }

# --- 80 x 24: the typical run, and the bytes it sends ---------------------------------
E2E_COLUMNS=80 E2E_ROWS=24 start_piped "$program" --terminal --printer "$E2E_DIR/no/such/dir/page.txt"
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Space
e2e_wait_for "$menu_title"
# Rows 1-24 of the picture: the frame's top on line 2, the prompt on line 21, the cursor after it.
[[ "$(e2e_text_at 2 8 1)" == "╔" ]] || e2e_fail "the menu's frame is not on line 2: $(line 2)"
[[ "$(e2e_text_at 21 65 2)" == "? " ]] || e2e_fail "the prompt is not on line 21: $(line 21)"
[[ "$(e2e_cursor)" == "21 69 1" ]] || e2e_fail "cursor at the prompt: $(e2e_cursor)"

# The recipient panel; Ins switches the cursor to insert (its shape goes out with the frame).
e2e_type a; e2e_keys Enter
e2e_wait_for "$recipient_panel"
e2e_type "Jane"
e2e_keys IC
e2e_type "X"
e2e_wait_for "$(e2e_spaced "? JaneX")"
e2e_keys Enter
e2e_wait_for "$menu_title"

# The presenter, the reason and a border, then the preview: the page's rows 1-24 (row 25 of
# the page is empty), with "Press any key to continue." after its three seconds.
choose() {
  e2e_type "$1"; e2e_keys Enter
  e2e_wait_for "$(e2e_spaced "$2")"
  e2e_type "$3"; e2e_keys Enter
  e2e_wait_for "$menu_title"
}
choose b "who is awarding" "Mr Brown"
choose c "presentation of the Award" "Worlds best speller"
choose d "Please select a border" "b"
e2e_type e; e2e_keys Enter
e2e_wait_for "Press any key to continue."
python3 "$here/certificate_page.py" preview --pattern '##' --recipient "JaneX" \
  --reason "Worlds best speller" --presenter "Mr Brown" | head -24 >"$E2E_DIR/want.page"
e2e_screen >"$E2E_DIR/got.page"
[[ "$(sed -n 20p "$E2E_DIR/got.page")" == *"Press any key to continue."* ]] ||
  e2e_fail "the preview's prompt is not on line 20"
sed -i '20d' "$E2E_DIR/want.page" "$E2E_DIR/got.page"
diff -u "$E2E_DIR/want.page" "$E2E_DIR/got.page" >&2 || e2e_fail "the preview is not the page's rows 1-24"
e2e_keys Space
e2e_wait_for "$menu_title"

# An entry long enough to scroll reaches the last line, where it is seen as it is typed:
# 140 characters are 6 after the prompt on row 21, 40 on each of rows 22-24, and after one
# scroll the last 14 on row 24.
long=$(printf 'abcdefghij%.0s' {1..14})
e2e_type "$long"
e2e_wait_for "$(e2e_spaced "${long: -14}")"
[[ "$(line 24 | sed 's/ *$//')" == "$(e2e_spaced "${long: -14}" | sed 's/ *$//')" ]] ||
  e2e_fail "the entry's last 14 characters are not on the last line: $(line 24)"
[[ "$(line 23 | sed 's/ *$//')" == "$(e2e_spaced "${long: -54:40}" | sed 's/ *$//')" ]] ||
  e2e_fail "the 40 characters before are not on line 23: $(line 23)"
e2e_keys C-u Enter
e2e_wait_for "$menu_title"

# Printing to a path that cannot be written: the page, and the notice on row 25, which the
# 24 lines now show as their last (rows 2-25); a key and the menu is back on rows 1-24.
e2e_type f; e2e_keys Enter
e2e_wait_for "press a key"
[[ "$(line 24)" == *"no/such/dir/page.txt"*"- press a key"* ]] ||
  e2e_fail "the printer notice is not on the last line: $(line 24)"
python3 "$here/certificate_page.py" print --pattern '##' --recipient "JaneX" \
  --reason "Worlds best speller" --presenter "Mr Brown" >"$E2E_DIR/page"
[[ "$(sed -n 3p "$E2E_DIR/page")" == "$(line 2)" ]] ||
  e2e_fail "line 2 is not the page's row 3 with the notice shown: $(line 2)"
e2e_keys Space
e2e_wait_for "$menu_title"
[[ "$(e2e_text_at 2 8 1)" == "╔" ]] || e2e_fail "the menu is not back on rows 1-24: $(line 2)"

# --- Too small: the size message, and keys held, not acted on, until the picture is back --
e2e_tmux resize-window -t e2e -x 70 -y 20
e2e_wait_for "KUDOCARD needs a terminal of at least 80 x 24; this one is 70 x 20."
e2e_type q; e2e_keys Enter
sleep 1
[[ ! -s "$E2E_STATUS" ]] || e2e_fail "keys typed while too small were acted on: the program ended"
e2e_screen | grep -qF "this one is 70 x 20." || e2e_fail "the size message went"
e2e_tmux resize-window -t e2e -x 80 -y 24
e2e_wait_for "$(e2e_spaced " GOODBYE")"
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status"

# The bytes: the 16 shades exact, set once each; only those palette entries given back, each
# on its own (no OSC 104 for the whole palette); the cursor shapes while editing, and the
# terminal's own shape back, before the alternate screen is left.
python3 - "$bytes" <<'PY' || e2e_fail "the bytes sent are not as expected"
import re, sys
data = open(sys.argv[1], "rb").read().decode("utf-8", "replace")
shades = ["000000", "0000AA", "00AA00", "00AAAA", "AA0000", "AA00AA", "AA5500", "AAAAAA",
          "555555", "5555FF", "55FF55", "55FFFF", "FF5555", "FF55FF", "FFFF55", "FFFFFF"]
set_entries = re.findall(r"\x1b\]4;(\d+);rgb:(\w\w)/(\w\w)/(\w\w)", data)
got = sorted("".join(rgb) for _, *rgb in set_entries)
faults = []
if got != sorted(shades):
    faults.append(f"OSC 4 shades {got}")
slots = [slot for slot, *_ in set_entries]
resets = re.findall(r"\x1b\]104(;[\d;]*)?(?:\x07|\x1b\\)", data)
if "" in resets:
    faults.append("an OSC 104 without entries resets the whole palette")
if sorted(r.lstrip(";") for r in resets) != sorted(slots):
    faults.append(f"OSC 104 for {resets}, want one for each of {slots}")
leave = data.rfind("\x1b[?1049l")
shapes = [(m.start(), m.group(1)) for m in re.finditer(r"\x1b\[(\d) q", data)]
kinds = [kind for _, kind in shapes]
if "1" not in kinds or "3" not in kinds:
    faults.append(f"no block and underline cursor while editing: {kinds}")
if not shapes or shapes[-1][1] != "0" or shapes[-1][0] > leave:
    faults.append(f"the last cursor shape is not 0 before the alternate screen is left: {kinds}")
last_reset = max((m.start() for m in re.finditer(r"\x1b\]104", data)), default=-1)
if last_reset > leave:
    faults.append("the palette is given back after the alternate screen is left")
first_shape = shapes[0][0] if shapes else -1
if first_shape < data.find("\x1b[?1049h"):
    faults.append("a cursor shape went out before the program's screen")
for fault in faults:
    print(fault, file=sys.stderr)
sys.exit(1 if faults else 0)
PY

# --- Ctrl-C while the size message shows still ends the program, at once, status 0 ------
E2E_COLUMNS=80 E2E_ROWS=24 e2e_start "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Space
e2e_wait_for "$menu_title"
e2e_tmux resize-window -t e2e -x 79 -y 24
e2e_wait_for "this one is 79 x 24."
e2e_keys C-c
status=$(e2e_wait_exit 5)
[[ "$status" == 0 ]] || e2e_fail "Ctrl-C while too small ended with status $status"

# --- 132 x 43: the same picture centred, the margin in the terminal's own colours --------
E2E_COLUMNS=80 E2E_ROWS=25 e2e_start "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Space
e2e_wait_for "$menu_title"
e2e_screen >"$E2E_DIR/menu-80x25"
e2e_tmux resize-window -t e2e -x 132 -y 43
# 43 - 25 = 18 lines and 132 - 80 = 52 columns of margin, half of each on either side.
e2e_wait_for "$(printf '%26s%s' '' "$(sed -n 5p "$E2E_DIR/menu-80x25")")"
e2e_screen | sed -n '10,34p' | while IFS= read -r text; do
  printf '%s\n' "${text:26:80}"
done | sed 's/ *$//' >"$E2E_DIR/menu-centred"
sed 's/ *$//' "$E2E_DIR/menu-80x25" | diff -u - "$E2E_DIR/menu-centred" >&2 ||
  e2e_fail "the centred picture is not the 80 x 25 one"
for row in 1 9 35 43; do
  [[ -z "$(line $row | tr -d ' ')" ]] || e2e_fail "line $row of the margin is not blank: $(line $row)"
done
[[ "$(e2e_cursor)" == "30 95 1" ]] || e2e_fail "cursor of the centred prompt: $(e2e_cursor)"
# The margin keeps the terminal's default colours; the picture's first column is blue.
cells 20 | awk -F'\t' '$1 <= 26 && ($3 != "default" || $4 != "default") { bad = bad " " $1 }
                       $1 == 27 && $4 == "default" { bad = bad " 27" }
                       END { if (bad != "") { print "margin columns not default:" bad; exit 1 } }' >&2 ||
  e2e_fail "the margin is not in the terminal's own colours"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status"

# --- 8 colours (TERM=xterm): no bold anywhere; the panel's dark grey is black ----------
E2E_TERM=xterm E2E_COLUMNS=80 E2E_ROWS=24 start_piped "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Space
e2e_wait_for "$menu_title"
e2e_type a; e2e_keys Enter
e2e_wait_for "$recipient_panel"
! grep -qP '\e\[(\d*;)*1(;\d*)*m' "$bytes" || e2e_fail "bold was sent to an 8-colour terminal"
# Row 4's prompt text: bright white on dark grey, shown as white (7) on black (0; tmux
# reports the black that the terminal's erase left as its default).
cells 4 | awk -F'\t' '$2 == "T" { found = 1; if ($3 != "7" || ($4 != "0" && $4 != "default") || $5 != "-") bad = 1 }
                      END { exit !(found && !bad) }' ||
  e2e_fail "the prompt is not white on black: $(cells 4 | grep -P '\tT\t')"
e2e_keys Enter
e2e_wait_for "$menu_title"
e2e_type q; e2e_keys Enter
e2e_wait_exit >/dev/null

# --- Direct colour (TERM=xterm-direct): the exact shades themselves, no palette changed ----
E2E_TERM=xterm-direct E2E_COLUMNS=80 E2E_ROWS=24 start_piped "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Space
e2e_wait_for "$menu_title"
cells 5 | awk -F'\t' '$1 == 21 { exit !($2 == "W" && $3 == "#aaaaaa" && $4 == "#0000aa") }' ||
  e2e_fail "the welcome bar is not light grey on blue in direct colour: $(cells 5 | sed -n 21p)"
e2e_type q; e2e_keys Enter
e2e_wait_exit >/dev/null
! grep -qP '\e\](4|104)[;\a]' "$bytes" || e2e_fail "a palette entry was set or reset with direct colour"

# --- No colours (TERM=vt100): the panel and the lines on it reversed, bars and screen not -
E2E_TERM=vt100 E2E_COLUMNS=80 E2E_ROWS=24 e2e_start "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
[[ -z "$(e2e_screen_colours | grep -F $'\e[7m' || true)" ]] ||
  e2e_fail "the introduction (text on the screen's black) is not in normal video"
e2e_keys Space
e2e_wait_for "$menu_title"
# Line 5: screen (1-7), the frame on the fill (8-9), the fill (10-18), the blue bar (19-64).
cells 5 | awk -F'\t' '
  ($1 <= 7 || ($1 >= 19 && $1 <= 64)) && $5 ~ /r/ { bad = bad " " $1 }
  (($1 >= 8 && $1 <= 18) || $1 == 65) && $5 !~ /r/ { bad = bad " " $1 }
  END { if (bad != "") { print "wrong video in columns" bad; exit 1 } }' >&2 ||
  e2e_fail "the menu's panel and bar are not told apart by reverse video: $(line 5)"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status"
echo "terminal_output: all passed"
