# The editing keys as a real terminal sends them (tmux, TERM=xterm-256color) reach the field
# editor as the PC keys they stand for: typed at the main menu's prompt, each step is checked
# on the screen (the field's echo from cell 35, terminal column 69) and by the cursor.
# Usage: bash terminal_keys.test.sh PATH-OF-KUDOCARD
set -euo pipefail
source "$(dirname "$0")/lib.sh"
program=$(realpath "${1:?usage: terminal_keys.test.sh PATH-OF-KUDOCARD}")
export LC_ALL=C.UTF-8
e2e_init terminal-keys


# wait_field TEXT CELL: the field shows TEXT and the cursor is on graphics cell CELL of row 21.
wait_field() {
  local want=$1 cell=$2 shown cursor
  [[ "$cell" =~ ^[0-9]+$ ]] || e2e_fail "step '$step': bad cell '$cell' in the table"
  want=$(e2e_spaced "$want" | sed 's/ *$//')
  local end=$((SECONDS + E2E_TIMEOUT))
  while ((SECONDS <= end)); do
    shown=$(e2e_text_at 21 69 12 | sed 's/ *$//')
    cursor=$(e2e_cursor)
    [[ "$shown" == "$want" && "$cursor" == "21 $((2 * cell - 1)) 1" ]] && return 0
    sleep "$E2E_POLL"
  done
  e2e_fail "after '$step': field '$shown', cursor $cursor; want '$want', cursor 21 $((2 * cell - 1)) 1"
}

e2e_start "$program" --terminal
e2e_wait_for "Press any key to start KUDOCARD"
e2e_keys Enter
e2e_wait_for "$(e2e_spaced " Welcome to KUDO-CARDS ")"

# Each step: how it is sent (type: literal text; keys: tmux key names), what the field then
# holds and the cell of its cursor.
while IFS='|' read -r step how what field cell; do
  case "$how" in
    type) e2e_type "$what" ;;
    keys) read -ra names <<<"$what"; e2e_keys "${names[@]}" ;;
  esac
  wait_field "$field" "$cell"
done <<'STEPS'
typing|type|ab cd|ab cd|40
Ctrl-Left to the word before|keys|C-Left|ab cd|38
overwrite|type|X|ab Xd|39
Home|keys|Home|ab Xd|35
overwrite at the start|type|Y|Yb Xd|36
End|keys|End|Yb Xd|40
Backspace|keys|BSpace|Yb X|39
Left twice|keys|Left Left|Yb X|37
Del|keys|DC|YbX|37
Ins, then typing inserts|keys|IC Z|YbZX|38
Ctrl-Right to the end|keys|C-Right|YbZX|39
Esc erases the line|keys|Escape||35
Ctrl-K is Home|keys|m n C-k|mn|35
Ctrl-N is End|keys|C-n|mn|37
Ctrl-B to the word before|keys|Space o C-b|mn o|38
Ctrl-F to the next word|keys|C-k C-f|mn o|38
Ctrl-E deletes to the end|keys|C-e|mn|38
Ctrl-U erases the line|keys|C-u||35
Alt with a letter types nothing|keys|M-a||35
a character of the code page typed as UTF-8|type|é|é|36
Right at the end adds a blank|keys|Right|é|37
STEPS

e2e_keys C-u
wait_field "" 35
e2e_type q
e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "Q ended with status $status"
echo "terminal_keys: all passed"
