#!/usr/bin/env bash
# The print hand-over against lp on one CUPS queue (a private cupsd, tests/e2e/cups_server.sh,
# and a raw queue whose printer is a listener): for each program, started on a pseudo-terminal
# of 80 x 25 (bench/print_keys.py), the time from the Enter of F at the menu to the first byte
# at the printer, the program's first print; for lp, from its start to the first byte of the
# same 25 rows. The Enter comes 50 ms after the F, as a quick typist brings it ("LABEL@50"), and
# with the F at once ("LABEL@0", as a paste brings them). Rounds are interleaved. Prints one
# line per measurement: ROUND LABEL@GAP MILLISECONDS (lp as "lp").
# Usage: bench/print_measure.sh ROUNDS LABEL=PATH...   (bench/start_measure.py --print runs it)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/e2e/lib.sh"
source "$top/tests/e2e/cups_server.sh"
rounds=${1:?usage: print_measure.sh ROUNDS LABEL=PATH...}
shift
export LC_ALL=C.UTF-8

cups_start print-measure
lpadmin -p kudobench -E -v "socket://127.0.0.1:$lport"
for _ in $(seq 25); do printf '%-80s\r\n' "KUDOCARD"; done >"$E2E_DIR/rows.txt"

now() { date +%s.%N; }
copies=0
# first_byte_ms START COPY: waits for copy number COPY at the printer; milliseconds from START
# to its first byte.
first_byte_ms() {
  local copies=$2 end=$((SECONDS + E2E_TIMEOUT))
  while [[ ! -e "$E2E_DIR/recv.$copies" ]]; do
    ((SECONDS <= end)) || e2e_fail "copy $copies did not reach the printer"
    sleep 0.02
  done
  python3 -c 'import sys; print(f"{1000 * (float(sys.argv[2]) - float(sys.argv[1])):.1f}")' \
    "$1" "$(cat "$E2E_DIR/recv.$copies.time")"
}

for ((round = 1; round <= rounds; round++)); do
  for given in "$@"; do
    label=${given%%=*} program=$(realpath "${given#*=}")
    for gap in 50 0; do
      start=$(python3 "$top/bench/print_keys.py" "$program" kudobench "$gap")
      copies=$((copies + 1))
      echo "$round $label@$gap $(first_byte_ms "$start" "$copies")"
    done
  done
  start=$(now)
  lp -d kudobench "$E2E_DIR/rows.txt" >/dev/null
  copies=$((copies + 1))
  echo "$round lp $(first_byte_ms "$start" "$copies")"
done
