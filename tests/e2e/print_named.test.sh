#!/usr/bin/env bash
# A file of its own for each print: --printer with placeholders in the terminal (tmux), the
# window (Xvfb) and --serve (serve_cups.py's tabs). Two prints for one name make two files,
# the second numbered, neither replacing the other nor a file that was there; a hostile name
# stays in the directory; the terminal's last lines, the window's title and a served tab's
# status say the file's name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
recipient_panel=$(e2e_spaced "who is to be awarded the")
program=$(realpath "${1:?usage: print_named.test.sh KUDOCARD}")
e2e_require python3 Xvfb xdotool
e2e_init print-named
unset KUDOCARD_PRINTER

# expect_files DIR NAME...: DIR holds exactly the files NAME..., each a PDF (or the one kept).
expect_files() {
  local dir=$1
  shift
  local got want
  got=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [[ "$got" == "$want" ]] || e2e_fail "$dir holds $(tr '\n' ' ' <<<"$got"), not $(tr '\n' ' ' <<<"$want")"
  local name
  for name in "$@"; do
    [[ "$(head -c 5 "$dir/$name")" == "%PDF-" || "$(cat "$dir/$name")" == kept ]] || e2e_fail "$dir/$name is no PDF"
  done
}

# 1. The terminal: a name printed twice, beside a file of that name that was there before;
# then a name that tries to leave the directory.
mkdir -p "$E2E_DIR/out"
echo "kept" >"$E2E_DIR/out/Ann_Lee.pdf"
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --terminal --printer 'out/{recipient}.pdf'
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
# name NAME: the recipient's name typed in its panel.
name() {
  e2e_type a; e2e_keys Enter
  e2e_wait_for "$recipient_panel"
  e2e_type "$1"; e2e_keys Enter
  e2e_wait_for "$menu"
}
print() { e2e_type f; e2e_keys Enter; e2e_wait_for "$menu"; }
name "Ann Lee"
print
print
name "../../evil"
print
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
[[ $(cat "$E2E_DIR/out/Ann_Lee.pdf") == kept ]] || e2e_fail "a file that was there was replaced"
expect_files "$E2E_DIR/out" Ann_Lee.pdf Ann_Lee-2.pdf Ann_Lee-3.pdf ______evil.pdf
[[ $(find "$E2E_DIR" -name '*evil*' | wc -l) == 1 ]] || e2e_fail "a hostile name left the directory"
# The terminal, given back, is left with where each copy went, in the order printed.
said=$(e2e_screen -S - | { grep -o 'KUDOCARD printed to .*' || true; } | tr -d ' ' | tr '\n' ' ')
[[ "$said" == "KUDOCARDprintedtoout/Ann_Lee-2.pdf KUDOCARDprintedtoout/Ann_Lee-3.pdf KUDOCARDprintedtoout/______evil.pdf " ]] ||
  e2e_fail "the terminal was left with: $(e2e_screen -S -)"

# 2. The window: one name printed twice.
e2e_start_xvfb 1024x768x24
mkdir -p "$E2E_DIR/window" "$E2E_DIR/pages"
# Under the sanitizers, as page_files' window run: the X libraries' and the pages module's
# memory kept to the end is reported from frames LeakSanitizer cannot name.
ASAN_OPTIONS=detect_leaks=0 "$program" --window --printer "$E2E_DIR/window/{recipient}.pdf" </dev/null \
  >"$E2E_DIR/window.out" 2>&1 &
program_pid=$!
e2e_end_on_exit "$program_pid"
e2e_find_window
keys() { xdotool key --window "$window" "$@"; }
# until_files DIR COUNT: DIR holds COUNT files, whole: a page is written to a hidden
# temporary beside its name (.NAME.XXXXXX), which is no print yet. The count is taken again
# at each look (a function, not an argument expanded once).
holds_files() { [ "$(find "$1" -type f ! -name '.*' | wc -l)" -ge "$2" ]; }
until_files() {
  e2e_wait_until holds_files "$1" "$2" || e2e_fail "$1 has not $2 files: $(ls "$1")"
}
sleep 0.5  # the introduction takes the first key
keys space
sleep 0.5
keys a Return
sleep 0.5
xdotool type --window "$window" "Bo Li"
keys Return
sleep 0.5
# titled NAME: the window's title names the file the last print went to.
title_is() { [ "$(xdotool getwindowname "$window")" == "KUDOCARD - printed to $E2E_DIR/window/$1" ]; }
titled() {
  e2e_wait_until title_is "$1" ||
    e2e_fail "the window's title says $(xdotool getwindowname "$window"), not $1"
}
keys f Return
until_files "$E2E_DIR/window" 1
titled Bo_Li.pdf
keys f Return
until_files "$E2E_DIR/window" 2
titled Bo_Li-2.pdf
keys q Return
e2e_wait_program "the window"
[[ "$status" == 0 ]] || e2e_fail "the window's exit status $status: $(cat "$E2E_DIR/window.out")"
expect_files "$E2E_DIR/window" Bo_Li.pdf Bo_Li-2.pdf

# 3. --serve: two tabs, one name, each told where its page went.
(cd "$E2E_DIR" && timeout 60 python3 "$here/serve_cups.py" "$program" "$E2E_DIR" \
  "Cy Do" "Cy Do" -- --printer "$E2E_DIR/pages/{recipient}.pdf") ||
  e2e_fail "the tabs: $(cat "$E2E_DIR/server.err")"
expect_files "$E2E_DIR/pages" Cy_Do.pdf Cy_Do-2.pdf
for file in Cy_Do.pdf Cy_Do-2.pdf; do
  grep -qxF "printed $E2E_DIR/pages/$file" "$E2E_DIR/tab.texts" ||
    e2e_fail "no tab was told of $file: $(cat "$E2E_DIR/tab.texts")"
done
echo "PASS"
