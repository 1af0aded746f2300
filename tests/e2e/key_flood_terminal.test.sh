#!/usr/bin/env bash
# A flood of keys in a terminal (tmux): 100,000 keys pasted during the preview's pause, and
# during a print that does not finish (a CUPS server that never answers). The key buffer
# keeps its bound: the program's peak memory grows by less than the bound's keys would take
# with room to spare, one beep rings for the keys lost, and the program answers at once
# afterwards: Esc cancels the print, Q ends it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
program=$(realpath "${1:?usage: key_flood_terminal.test.sh KUDOCARD}")
e2e_require python3 stty pgrep
e2e_init key-flood
source "$here/stall_lib.sh"

# The paste: "x" and Backspace, 50,000 times. The entry it lands in stays empty, so the
# field editor refuses nothing and every beep is the key buffer's.
python3 -c 'import sys; sys.stdout.write("x\x7f" * 50000)' >"$E2E_DIR/paste"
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
# flood WHAT: pastes the keys; waits until the program has taken them (the bell rings for
# those lost, and nothing comes from it for half a second); checks its memory and the bell.
flood() {
  local what=$1 pid before after size
  pid=$(stall_pid)
  before=$(peak_kib "$pid")
  e2e_tmux load-buffer -b flood "$E2E_DIR/paste"
  e2e_tmux paste-buffer -d -r -b flood -t e2e
  e2e_wait_until [ "$(beeps)" -ge 1 ] || e2e_fail "$what: no beep for the keys lost"
  size=-1
  until [[ $(stat -c %s "$STALL_DIR/raw") == "$size" ]]; do
    size=$(stat -c %s "$STALL_DIR/raw")
    sleep 0.5
  done
  after=$(peak_kib "$pid")
  echo "MEASURE $what: peak memory $before KiB before the flood, $after KiB after"
  [[ -z "$limit_kib" ]] || ((after - before < limit_kib)) ||
    e2e_fail "$what: the flood took $((after - before)) KiB"
  [[ $(beeps) == 1 ]] || e2e_fail "$what: $(beeps) beeps, not one"
}

# --- During the preview's pause --------------------------------------------------------
stall_start "$program" --printer ./page.txt
e2e_type e; e2e_keys Enter
e2e_wait_for "Presented to:"
flood "the preview's pause"
e2e_wait_for "$menu"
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
flood "a print wait"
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
