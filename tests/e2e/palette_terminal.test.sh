#!/usr/bin/env bash
# The palette given back as it was, in a terminal that tells its colours: xterm under Xvfb.
# A theme's colours are set in entries 16-21 and in every entry the program changes; after
# the program has ended by Q, by SIGTERM (it unwinds) and by SIGSEGV (the fault's handler
# writes what it prepared), xterm answers the same colours for each of them as before. In a
# pseudo-terminal that answers nothing, or answers late among keys (palette_pty.py), the
# first frame does not wait for the answers, the keys typed meanwhile are kept, and each
# entry changed is given back as answered or with OSC 104.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=$(realpath "${1:?usage: palette_terminal.test.sh KUDOCARD}")
e2e_require xterm Xvfb xdotool python3 pgrep
e2e_init palette-terminal
ulimit -c 0

(cd "$E2E_DIR" && ASAN_OPTIONS=detect_leaks=0 python3 "$here/palette_pty.py" "$program" \
  --terminal --printer ./page.txt) || e2e_fail "a pseudo-terminal that answers nothing or late"

e2e_start_xvfb 1024x768x24

# A theme: colours no program would pick, in entries 16-21 and in those the program sets to
# the PC's shades (the 256-colour entries nearest them).
theme=()
for slot in 16 17 18 19 20 21 34 37 124 127 130 248 240 63 83 87 203 207 227 231; do
  theme+=("$slot=rgb:$(printf '%02x/%02x/%02x' $((slot % 7 * 31)) $((slot % 11 * 23)) $((slot % 5 * 51)))")
done
slots=("${theme[@]%%=*}")

runs=0
# xterm_start: the program in a new xterm (256 colours, UTF-8, 80 x 25), between two looks at
# the palette; sets run (its folder), log (what the program wrote, xterm's own record) and
# pid (the program's), once it shows its introduction and has changed its palette entries
# (the answers are read after the first frame).
xterm_start() {
  runs=$((runs + 1))
  run="$E2E_DIR/run.$runs"
  mkdir -p "$run"
  log="$run/log"
  cat >"$run/wrap.sh" <<SH
python3 $(printf '%q' "$here/palette_ask.py") set $(printf '%q' "$run/before.json") ${theme[*]} || exit
echo \$\$ >$(printf '%q' "$run/wrap.pid")
ASAN_OPTIONS=detect_leaks=0 $(printf '%q' "$program") --terminal --printer ./page.txt
echo \$? >$(printf '%q' "$run/status")
python3 $(printf '%q' "$here/palette_ask.py") ask $(printf '%q' "$run/after.json") ${slots[*]}
SH
  (cd "$run" && exec env TERM=xterm LC_ALL=C.UTF-8 xterm -tn xterm-256color -u8 -geometry 80x25 \
    -l -lf "$log" -e bash "$run/wrap.sh" 2>"$run/xterm.err") &
  xterm_pid=$!
  e2e_end_on_exit "$xterm_pid"
  e2e_wait_until [ -s "$run/wrap.pid" ] || e2e_fail "run $runs: the theme was not set: $(cat "$run/xterm.err")"
  e2e_wait_until pgrep -P "$(cat "$run/wrap.pid")" >/dev/null || e2e_fail "run $runs: the program did not start"
  pid=$(pgrep -P "$(cat "$run/wrap.pid")")
  e2e_wait_until grep -q "Press any key to start" "$log" || e2e_fail "run $runs: no introduction"
  e2e_wait_until grep -qaP '\e\]4;231;rgb:FF/FF/FF' "$log" || e2e_fail "run $runs: no palette entry changed"
}

# xterm_keys KEY...: keys typed into the xterm (xdotool's key names).
xterm_keys() {
  local window
  window=$(xdotool search --pid "$xterm_pid" 2>/dev/null | head -1)
  xdotool windowfocus --sync "$window" key "$@"
}

# given_back WHAT STATUS: the program ended with STATUS and xterm has the theme back.
given_back() {
  e2e_wait_until [ -s "$run/after.json" ] || e2e_fail "$1: the palette was not asked for after the end"
  [[ $(cat "$run/status") == "$2" ]] || e2e_fail "$1: exit status $(cat "$run/status"), not $2"
  python3 - "$run/before.json" "$run/after.json" "$log" "$1" <<'PY' || e2e_fail "$1: the palette is not given back"
import json, re, sys
before, after = (json.load(open(path)) for path in sys.argv[1:3])
data = open(sys.argv[3], "rb").read()
# The program's own: the PC's shades, as initc writes them (the theme's are in lower case).
shade = rb"(?:00|55|AA|FF)"
changed = sorted({int(m) for m in re.findall(rb"\x1b\]4;(\d+);rgb:%s/%s/%s" % (shade, shade, shade), data)})
if len(changed) != 16:
    sys.exit(f"{sys.argv[4]}: the program changed entries {changed}, not 16 of them")
if not before or len(before) != len(after):
    sys.exit(f"{sys.argv[4]}: answers before {before}, after {after}")
wrong = {slot: (before[slot], after.get(slot)) for slot in before if after.get(slot) != before[slot]}
if wrong:
    sys.exit(f"{sys.argv[4]}: entries not as they were (before, after): {wrong}")
PY
  echo "ok: $1"
}

xterm_start
xterm_keys space
e2e_wait_until grep -q "W e l c o m e" "$log" || e2e_fail "Q: no menu"
xterm_keys q Return
given_back "Q" 0

for signal in TERM SEGV; do
  xterm_start
  kill -"$signal" "$pid"
  given_back "SIG$signal" $((128 + $(kill -l "$signal")))
done
echo "PASS"
