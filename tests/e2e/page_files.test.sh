#!/usr/bin/env bash
# Pages as files end to end, the real binary in tmux and in a window on Xvfb: F to ./c.pdf
# gives a one-page landscape PDF whose text is the print page exactly, in one embedded font,
# titled after the recipient; F to ./c.png gives a 4:3 picture that is, read back at the
# display's resolution, the window's own picture of the print page; and for each file form
# (text, PDF, PNG) a directory in the file's place and a directory that cannot be written give
# the notice and leave nothing behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: page_files.test.sh KUDOCARD}
e2e_require python3 pdfinfo pdftotext pdffonts
e2e_init page-files
chmod 755 "$E2E_DIR"
python3=$(python3 -c 'import sys; print(sys.executable)')

menu=$(e2e_spaced "Welcome to KUDO-CARDS")
recipient_panel=$(e2e_spaced "who is to be awarded the")
presenter_panel=$(e2e_spaced "who is awarding")
reason_panel=$(e2e_spaced "presentation of the Award")
border_panel=$(e2e_spaced "Please select a border")

# start DEST [RUNNER...]: the program, printing to DEST, at its menu.
start() {
  local dest=$1
  shift
  e2e_start env ASAN_OPTIONS=detect_leaks=0 "$@" "$program" --terminal --printer "$dest"
  e2e_wait_for "Press any key"
  e2e_keys Space
  e2e_wait_for "$menu"
}
quit() {
  e2e_type q; e2e_keys Enter
  local status
  status=$(e2e_wait_exit)
  [[ "$status" == 0 ]] || e2e_fail "exit status $status"
}

# --- A PDF of the page ---------------------------------------------------------------------
recipient="José"
presenter="Zoë Ångström"
reason=$(python3 -c 'print(("Ångström for the longest reason of all and then some more " * 7)[:255])')
start ./c.pdf
e2e_choose a "$recipient_panel" "$recipient"
e2e_choose b "$presenter_panel" "$presenter"
e2e_choose c "$reason_panel" "$reason"
e2e_choose d "$border_panel" "b"
e2e_type f; e2e_keys Enter
e2e_wait_for "$menu"
quit
pdf="$E2E_DIR/c.pdf"
[[ -s "$pdf" ]] || e2e_fail "no PDF"

info=$(pdfinfo "$pdf")
grep -qx "Pages: *1" <<<"$info" || e2e_fail "not one page: $info"
grep -qx "Title: *Award certificate for $recipient" <<<"$info" || e2e_fail "title: $info"
read -r page_w page_h < <(sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p' <<<"$info")
python3 -c "import sys; sys.exit(0 if $page_w > $page_h else 1)" || e2e_fail "not landscape: $info"

# The 25 rows exactly, blanks at the ends of rows and the page's blank last rows aside.
python3 "$here/certificate_page.py" print --pattern '##' --recipient "$recipient" \
  --reason "$reason" --presenter "$presenter" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$E2E_DIR/want.txt"
pdftotext -layout -enc UTF-8 "$pdf" - | tr -d '\f' | sed 's/ *$//' |
  sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$E2E_DIR/got.txt"
diff -u "$E2E_DIR/want.txt" "$E2E_DIR/got.txt" >&2 || e2e_fail "the PDF's text is not the page"
[[ $(wc -l <"$E2E_DIR/want.txt") == 23 ]] || e2e_fail "the expected page is not 23 rows and two blank"

# Every font embedded, all one font, whatever number of subsets a writer cuts it into.
fonts=$(pdffonts "$pdf" | tail -n +3)
[[ -n "$fonts" ]] || e2e_fail "no fonts in the PDF"
while read -r name _; do
  [[ "${name#*+}" == "$(head -1 <<<"$fonts" | awk '{print $1}' | sed 's/^[^+]*+//')" ]] ||
    e2e_fail "more than one font: $fonts"
done <<<"$fonts"
awk '{ if ($(NF-4) != "yes") bad = 1 } END { exit bad }' <<<"$fonts" || e2e_fail "a font not embedded: $fonts"

# --- Files that cannot be written: the notice, and nothing left ------------------------------
mkdir -p "$E2E_DIR/taken/c.txt" "$E2E_DIR/taken/c.pdf" "$E2E_DIR/taken/c.png" "$E2E_DIR/locked"
chmod 555 "$E2E_DIR/locked"
# As root a mode does not stop the program: it runs as nobody there, as a user would.
runner=()
if [[ $(id -u) == 0 ]]; then runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
for form in txt pdf png; do
  for place in taken locked; do
    dest="$E2E_DIR/$place/c.$form"
    if [[ $place == taken ]]; then
      why="Is a directory"
      start "$dest"
    else
      why="Permission denied"
      start "$dest" "${runner[@]}"
    fi
    e2e_type f; e2e_keys Enter
    e2e_wait_for ": $why - press a key"
    e2e_screen | grep -qF "Not printed: " || e2e_fail "$dest: no notice"
    e2e_keys Space
    e2e_wait_for "$menu"
    quit
  done
done
left=$(find "$E2E_DIR/taken" "$E2E_DIR/locked" -mindepth 1 -not -path "$E2E_DIR/taken/c.*" -print)
[[ -z "$left" ]] || e2e_fail "left behind: $left"
[[ -z $(find "$E2E_DIR/taken" -mindepth 2 -print) ]] || e2e_fail "written into the directories"

# --- A picture of the page, against the window's ---------------------------------------------
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
  e2e_skip "the picture needs Xvfb, xdotool and ImageMagick's import"
fi
start ./c.png
e2e_choose a "$recipient_panel" "Ann Lee"
e2e_type f; e2e_keys Enter
e2e_wait_for "$menu"
quit
wait_file "$E2E_DIR/c.png"

program_pid=""
cleanup() {
  if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; fi
  e2e_cleanup
}
trap cleanup EXIT
e2e_start_xvfb 1280x1024x24
E2E_STDERR="$E2E_DIR/window.out"
# The print page stands still in the window while the notice of a failed print waits for a
# key: a directory in place of the picture gives that.
ASAN_OPTIONS=detect_leaks=0 "$program" --window --printer "$E2E_DIR/taken/c.png" \
  </dev/null >"$E2E_DIR/window.out" 2>&1 &
program_pid=$!
e2e_find_window
e2e_window_to_corner
# wait_shows WHAT: until the window shows WHAT (window_check.py's names, or "notice").
wait_shows() {
  local end=$((SECONDS + E2E_TIMEOUT)) shot
  while ((SECONDS <= end)); do
    shot=$(e2e_shot)
    cp "$shot" "$E2E_DIR/shot.ppm"
    rm -f "$shot"
    if [[ $1 == notice ]]; then
      "$python3" "$here/page_files_check.py" notice "$E2E_DIR/shot.ppm" && return 0
    else
      [[ $("$python3" "$here/window_check.py" screen "$E2E_DIR/shot.ppm") == "$1" ]] && return 0
    fi
    kill -0 "$program_pid" 2>/dev/null || e2e_fail "the window's program ended while waiting for $1"
    sleep 0.05
  done
  e2e_fail "the window does not show $1 (it shows $("$python3" "$here/window_check.py" screen "$E2E_DIR/shot.ppm"))"
}
keys() { xdotool key --window "$window" "$@"; }
wait_shows intro
keys space
wait_shows menu
keys a Return
wait_shows panel
xdotool type --window "$window" "Ann Lee"
keys Return
wait_shows menu
keys f Return
wait_shows notice
"$python3" "$here/page_files_check.py" png "$E2E_DIR/c.png" "$E2E_DIR/shot.ppm" ||
  e2e_fail "the picture is not the window's picture of the print page"
python3 - "$E2E_DIR/c.png" <<'PY' || e2e_fail "the picture is not 1280 x 960"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert struct.unpack(">II", data[16:24]) == (1280, 960)
PY
echo "PASS"
