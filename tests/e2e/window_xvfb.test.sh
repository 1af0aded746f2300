#!/usr/bin/env bash
# The window front end on a real X server (Xvfb): the real binary with --window, typed into
# with xdotool, its window captured with ImageMagick's import and compared with the screens
# worked out in window_check.py: the main menu pixel by pixel (also in resized windows), the
# recipient panel in its bright colours, the certificate page in 80 x 25 text. A key during
# the preview's pause ends it; Shift alone ends it too and the prompt then waits. Typed UTF-8
# reaches the printer, also when the program reads the keys late and when an accented letter
# follows a key that types nothing, and a letter typed with a combining accent after it is
# composed; Alt with a letter types nothing; the entry's mark blinks,
# and the window idles without using the processor; closing the window ends the program with
# status 0, and so do Ctrl-C and Ctrl-Break after their report's key; without a display the
# program says so in one line and ends with status 2.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

binary=${1:?usage: window_xvfb.test.sh KUDOCARD-BINARY}
check="$(cd "$(dirname "$0")" && pwd)/window_check.py"
e2e_require Xvfb xdotool xmodmap import python3
e2e_init window
E2E_STDERR="$E2E_DIR/stderr"  # the window's program writes there
# The interpreter itself, not a wrapper script that finds it on every call: the checks are
# run in loops that poll the window.
python3=$(python3 -c 'import sys; print(sys.executable)')

program_pid=""
cleanup() {
  if [[ -n "$program_pid" ]]; then
    kill "$program_pid" 2>/dev/null || true
    kill -CONT "$program_pid" 2>/dev/null || true  # a program stopped while typing
  fi
  e2e_cleanup
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# --- no display: one line on stderr, status 2 ----------------------------------------------
for args in "--window" ""; do
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$binary" $args </dev/null >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  [[ $status == 2 ]] || e2e_fail "no display, '$args': status $status, expected 2"
  [[ $(wc -l <"$E2E_DIR/err") == 1 ]] || e2e_fail "no display, '$args': stderr is not one line: $(cat "$E2E_DIR/err")"
  grep -q "cannot open a window" "$E2E_DIR/err" || e2e_fail "no display: unclear message: $(cat "$E2E_DIR/err")"
  [[ ! -s "$E2E_DIR/out" ]] || e2e_fail "no display: something on stdout"
done

# --- an X server of our own: Xvfb picks a free display number and tells it -----------------
# An X server resets when its last client leaves: it drops a client that connects meanwhile,
# and forgets the keys bound below. -noreset keeps it as it is between the test's clients.
e2e_start_xvfb 2560x2048x24
# Mesa keeps memory in its driver, which it unloads before the leak check runs, so those
# blocks cannot be told from the program's own: no leak check for the window's program.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# bind_keys TEXT: binds each character of TEXT beyond ASCII to a spare key. xdotool types a
# character the keymap lacks by binding a spare key to it for the moment of the key and
# unbinding it right after: a program that looks the key up after that, as it may on a busy
# machine, finds nothing bound and types nothing. So whatever is typed gets a key of its own
# before the program starts, and the keymap does not change while it runs.
bind_keys() {
  local LC_ALL=C.UTF-8
  local text=$1 ch code i
  local -a spare
  mapfile -t spare < <(xmodmap -pke | awk 'NF == 3 { print $2 }')
  for ((i = 0; i < ${#text}; i++)); do
    ch=${text:i:1}
    code=$(printf '%d' "'$ch")
    ((code > 127)) || continue
    ((${#spare[@]} > 0)) || e2e_fail "no spare key left for $ch"
    # The keysym twice, as the key's plain and shifted meaning: a single letter keysym stands
    # for its lower case unshifted (X's rule for a key with one), so Á alone would type á.
    xmodmap -e "keycode ${spare[0]} = $(printf 'U%04X U%04X' "$code" "$code")"
    xmodmap -pke | awk -v key="${spare[0]}" '$2 == key && NF > 3 { found = 1 } END { exit !found }' ||
      e2e_fail "xmodmap did not bind key ${spare[0]} to $ch"
    spare=("${spare[@]:1}")
  done
}
name="José Zoë"
# Letters the code page lacks, folded as they are typed (王 has no fold: refused).
folding="José Álvarez Søren Łukasz王"
folded="José Alvarez Soren Lukasz"
bind_keys "$name"$'\u0308'"$folding"  # its ë is typed as e and a combining diaeresis, composed

started=$(now_ms)
"$binary" --window --printer "$E2E_DIR/print.txt" </dev/null >"$E2E_DIR/stdout" 2>"$E2E_DIR/stderr" &
program_pid=$!

e2e_find_window
# import gets only what lies on the screen: the window goes to the top left corner (SDL
# places it after mapping it, so the move is repeated until it holds); the screen is large
# enough for the resized windows below wherever it stands.
e2e_window_to_corner

# wait_screen WHAT: polls until the window shows WHAT (see window_check.py screen; or one of
# several, as "page|page+prompt"); prints the shot that showed it, and writes the screen it
# showed to $E2E_DIR/seen.
wait_screen() {
  local want=$1 end=$((SECONDS + E2E_TIMEOUT)) file seen=""
  while ((SECONDS <= end)); do
    file=$(e2e_shot)
    seen=$("$python3" "$check" screen "$file")
    if [[ "|$want|" == *"|$seen|"* ]]; then echo "$seen" >"$E2E_DIR/seen"; echo "$file"; return 0; fi
    kill -0 "$program_pid" 2>/dev/null || e2e_fail "the program ended while waiting for: $want"
    sleep 0.05
  done
  e2e_fail "timed out waiting for the window to show $want (it shows $seen; last shot $file)"
}
keys() { xdotool key --window "$window" "$@"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }

wait_screen intro >/dev/null
echo "first frame (introduction) after $(($(now_ms) - started)) ms"

keys space
menu=$(wait_screen menu)
"$python3" "$check" menu "$menu" || e2e_fail "the main menu differs (shot $menu)"

# Resized windows keep the 4:3 picture, letterboxed in black.
# The window redraws when the resize reaches it, so the check is retried for a while.
for size in "1000 480" "480 720" "640 480"; do
  xdotool windowsize "$window" "${size% *}" "${size#* }"
  end=$((SECONDS + E2E_TIMEOUT))
  until "$python3" "$check" menu "$(e2e_shot)" >"$E2E_DIR/check" 2>&1; do
    ((SECONDS <= end)) || { cat "$E2E_DIR/check" >&2; e2e_fail "the main menu in a $size window differs"; }
    sleep 0.1
  done
done

# The entry's mark blinks: the empty cell after "? " shows inverted (cyan as magenta), then
# plain, in turn.
seen=""
end=$((SECONDS + E2E_TIMEOUT))
while ((SECONDS <= end)); do
  seen+=" $("$python3" "$check" cell "$(e2e_shot)" 21 35)"
  [[ "$seen" == *magenta* && "$seen" == *cyan* ]] && break
done
[[ "$seen" == *magenta* && "$seen" == *cyan* ]] ||
  e2e_fail "the cursor mark does not blink; its cell showed:$(tr ' ' '\n' <<<"$seen" | sort | uniq -c | tr -s ' \n' ' ')"

# Waiting at the menu (the cursor mark blinking) leaves the processor idle.
ticks_per_second=$(getconf CLK_TCK)
before=$(cpu_ticks)
sleep 5
used=$(($(cpu_ticks) - before))
echo "CPU while waiting 5 s at the menu: $((used * 1000 / ticks_per_second)) ms"
((used * 1000 / ticks_per_second < 1000)) || e2e_fail "the menu's wait used $used ticks of CPU in 5 s"

# Alt with a letter is a key of its own, not also the letter: Enter then finds an empty entry.
keys alt+a Return
sleep 0.5
[[ $("$python3" "$check" screen "$(e2e_shot)") == menu ]] || e2e_fail "Alt-A was taken as the letter A"

keys a Return
panel=$(wait_screen panel)
"$python3" "$check" panel "$panel" || e2e_fail "the recipient panel differs (shot $panel)"
# The name is typed while the program is stopped, so that it reads the keys only after all
# were sent, as it may on a busy machine. Its "é" follows a Backspace: a key that types
# nothing, then a text that comes without a key of its own (its spare key has no scan code).
kill -STOP "$program_pid"
xdotool type --window "$window" "Jose"
keys BackSpace
xdotool type --window "$window" "é Zoe"$'\u0308'
kill -CONT "$program_pid"
keys Return
wait_screen menu >/dev/null

# preview_with KEY SCREEN: opens the preview from the menu, presses KEY once the page shows
# and waits for SCREEN; sets page_shot and screen_shot. The pause lasts 3 s from the page's
# showing, which comes after the command: SCREEN within 3 s of the command proves that KEY
# ended the pause, however slow the machine. A try that takes longer, or sees the page only
# after its pause, proves nothing either way; the preview is opened again, 5 times at most.
preview_with() {
  local key=$1 want=$2 sent elapsed
  tries=""
  for _ in 1 2 3 4 5; do
    sent=$(now_ms)
    keys e Return
    page_shot=$(wait_screen "page|page+prompt")
    if [[ $(<"$E2E_DIR/seen") == page ]]; then
      keys "$key"
      screen_shot=$(wait_screen "$want")
      elapsed=$(($(now_ms) - sent))
      tries+=" $elapsed ms"
      ((elapsed < 3000)) && return 0
      [[ $want == menu ]] || { keys Return; wait_screen menu >/dev/null; }
    else
      tries+=" (the page seen after its pause)"
      keys Return
      wait_screen menu >/dev/null
    fi
  done
  return 1
}

# A key during the preview's pause ends it, and serves as the key the prompt asks for.
preview_with space menu || e2e_fail "a key did not end the preview's pause; menu back after:$tries"
"$python3" "$check" page "$page_shot" || e2e_fail "the certificate page differs (shot $page_shot)"

# Shift alone ends the pause too, but is no key: the prompt then waits for one.
preview_with Shift_L page+prompt || e2e_fail "Shift did not end the preview's pause; prompt after:$tries"
prompt=$screen_shot
"$python3" "$check" page "$prompt" --prompt || e2e_fail "the page with its prompt differs (shot $prompt)"
sleep 1
[[ $("$python3" "$check" screen "$(e2e_shot)") == page+prompt ]] || e2e_fail "the prompt did not wait for a key"
keys Return
wait_screen menu >/dev/null

# Printing: the name typed in UTF-8 comes out in UTF-8.
keys f Return
end=$((SECONDS + E2E_TIMEOUT))
until grep -q "Presented to: $name" "$E2E_DIR/print.txt" 2>/dev/null || ((SECONDS > end)); do
  sleep 0.05
done
grep -q "Presented to: $name" "$E2E_DIR/print.txt" ||
  e2e_fail "the printed page lacks the typed name: $(grep -a Presented "$E2E_DIR/print.txt" || true)"
wait_screen menu >/dev/null

# Letters the code page lacks are typed as their folds; one with no fold is left out.
keys a Return
wait_screen panel >/dev/null
kill -STOP "$program_pid"
xdotool type --window "$window" "$folding"
kill -CONT "$program_pid"
keys Return
wait_screen menu >/dev/null
keys f Return
end=$((SECONDS + E2E_TIMEOUT))
until grep -q "Presented to: $folded  " "$E2E_DIR/print.txt" 2>/dev/null || ((SECONDS > end)); do
  sleep 0.05
done
grep -q "Presented to: $folded  " "$E2E_DIR/print.txt" ||
  e2e_fail "the folded name is not on the page: $(grep -a Presented "$E2E_DIR/print.txt" || true)"
wait_screen menu >/dev/null

# Closing the window ends the program as Q does: status 0.
"$python3" "$check" close "$window"
e2e_wait_program "closing the window"
[[ $status == 0 ]] || e2e_fail "closing the window: status $status, expected 0"

# The break keys, Ctrl-C and Ctrl-Break (Ctrl with Pause), at the menu's entry: the break
# report waits for one more key, then the program ends with status 0.
for break_key in ctrl+c ctrl+Pause; do
  "$binary" --window </dev/null >"$E2E_DIR/stdout" 2>"$E2E_DIR/stderr" &
  program_pid=$!
  e2e_find_window
  wait_screen intro >/dev/null
  keys space
  wait_screen menu >/dev/null
  keys "$break_key"
  sleep 1
  kill -0 "$program_pid" 2>/dev/null || e2e_fail "$break_key: the program ended without its report's key wait"
  # The program ends on the key going down: its window may be gone before xdotool sends the
  # key's release, which then fails and leaves the key down. e2e_wait_program tells whether
  # the key was taken; the key is let go for the next run.
  keys space 2>/dev/null || true
  e2e_wait_program "$break_key"
  xdotool keyup space 2>/dev/null || true
  [[ $status == 0 ]] || e2e_fail "$break_key: status $status, expected 0"
done
echo "PASS"
