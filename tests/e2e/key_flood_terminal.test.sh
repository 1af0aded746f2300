#!/usr/bin/env bash
# A flood of keys in a terminal (tmux): 100,000 keys pasted during the preview's pause, and
# during a print that does not finish (a CUPS server that never answers). The key buffer
# keeps its bound: the program's peak memory grows by less than the bound's keys would take
# with room to spare, a beep rings for the keys lost (one for the print's wait, which takes
# them all at once), and the program answers at once afterwards: Esc cancels the print, Q
# ends it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
program=$(realpath "${1:?usage: key_flood_terminal.test.sh KUDOCARD}")
e2e_require python3 stty pgrep
e2e_init key-flood
source "$here/stall_lib.sh"

# The pastes, 100,000 keys each: "x" and Backspace, over and over, so that the entry they
# land in stays empty, the field editor refuses nothing and every beep is the key buffer's;
# the first ends in "end!", which shows in the entry where no key was lost.
python3 -c 'import sys; sys.stdout.write("x\x7f" * 49998 + "end!")' >"$E2E_DIR/paste.pause"
python3 -c 'import sys; sys.stdout.write("x\x7f" * 50000)' >"$E2E_DIR/paste.print"
# Peak memory may grow by no more than this while the flood is taken: 100,000 keys held
# would take 300 KiB and more; the 4,096 of the bound 12 KiB.
limit_kib=128
# A sanitizer's allocator keeps what is freed aside and guards every block: there the peak
# says nothing of the buffer, and only the bell and the answers are checked.
if ldd "$program" | grep -q libasan; then
  limit_kib=""
  echo "note: a sanitizer build: its memory is not held to the bound's"
fi

peak_kib() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"; }
# beeps: the bells the program rang so far, OSC sequences (ended by BEL too) aside.
beeps() {
  python3 - "$STALL_DIR/raw" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
print(re.sub(rb"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)", b"", data).count(b"\x07"))
PY
}
# flood WHAT PASTE: pastes the keys; waits until the program has taken them (nothing comes
# from it for half a second); checks its memory. Sets took: the ms until the last output.
flood() {
  local what=$1 pid before after size start last
  pid=$(stall_pid)
  before=$(peak_kib "$pid")
  e2e_tmux load-buffer -b flood "$2"
  start=$(stall_ms)
  e2e_tmux paste-buffer -d -r -b flood -t e2e
  size=-1
  last=$start
  until [[ $(stat -c %s "$STALL_DIR/raw") == "$size" ]]; do
    [[ $size == -1 ]] || last=$(stall_ms)
    size=$(stat -c %s "$STALL_DIR/raw")
    sleep 0.5
  done
  took=$((last - start))
  after=$(peak_kib "$pid")
  echo "MEASURE $what: peak memory $before KiB before the flood, $after KiB after; $(beeps) beep(s) in $took ms"
  [[ -z "$limit_kib" ]] || ((after - before < limit_kib)) ||
    e2e_fail "$what: the flood took $((after - before)) KiB"
}

# --- During the preview's pause --------------------------------------------------------
stall_start "$program" --printer ./page.txt
e2e_type e; e2e_keys Enter
e2e_wait_for "Presented to:"
flood "the preview's pause" "$E2E_DIR/paste.pause"
e2e_wait_for "$menu"
# The pause ends at the paste's first key, and the menu's entry takes the keys as they come:
# the buffer fills only where the paste comes faster than they are taken. Then the keys past
# its bound are lost, the paste's end among them, with a beep: one for each burst of keys the
# program takes, and the terminal rings one at a time, 100 ms each (as terminal_input's
# pastes). Where nothing was lost, the paste's end shows and no bell rang.
if e2e_screen | grep -qF "$(e2e_spaced "end!")"; then
  [[ $(beeps) == 0 ]] || e2e_fail "the preview's pause: $(beeps) beep(s), and no key was lost"
else
  (($(beeps) >= 1 && $(beeps) <= took / 100 + 1)) ||
    e2e_fail "the preview's pause: $(beeps) beep(s) in $took ms for the keys lost"
fi
# Esc empties the entry (the bound may have cut the paste between an x and its Backspace);
# a key within 25 ms of it would make it Alt.
e2e_keys Escape
sleep 0.1
t0=$(stall_ms)
e2e_keys q Enter
e2e_wait_for "$(e2e_spaced " GOODBYE")" 2
echo "MEASURE after the flood, Q to the goodbye: $(($(stall_ms) - t0)) ms"
[[ $(e2e_wait_exit 5) == 0 ]] || e2e_fail "the program did not end with status 0"
stall_given_back "the preview's pause"

# --- During a print to a server that never answers -------------------------------------
python3 "$here/stalled_peers.py" silent "$E2E_DIR/silent.port" &
e2e_end_on_exit $!
e2e_wait_until [ -s "$E2E_DIR/silent.port" ] || e2e_fail "the silent server did not start"
server="127.0.0.1:$(cat "$E2E_DIR/silent.port")"
stall_start env CUPS_SERVER="$server" "$program" --printer kudotest
e2e_type f; e2e_keys Enter
e2e_wait_for "Printing to queue kudotest on CUPS at $server - Esc cancels"
# The print's wait takes the keys and the buffer fills: past its bound every key is lost,
# with one beep.
flood "a print wait" "$E2E_DIR/paste.print"
e2e_wait_until [ "$(beeps)" -ge 1 ] || e2e_fail "a print wait: no beep for the keys lost"
sleep 0.5
[[ $(beeps) == 1 ]] || e2e_fail "a print wait: $(beeps) beeps, not one"
t0=$(stall_ms)
e2e_keys Escape
e2e_wait_for "Not printed: CUPS at $server: cancelled" 2
echo "MEASURE after the flood, Esc to the print cancelled: $(($(stall_ms) - t0)) ms"
e2e_keys Space
e2e_wait_for "$menu"
e2e_keys q Enter
e2e_wait_for "$(e2e_spaced " GOODBYE")" 2
[[ $(e2e_wait_exit 5) == 0 ]] || e2e_fail "the program did not end with status 0"
stall_given_back "a print wait"
echo "PASS"
