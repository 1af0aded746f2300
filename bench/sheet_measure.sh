#!/usr/bin/env bash
# Measures printing side by side with the system's own tools, in one run, 7 interleaved
# rounds, medians:
#   - F in the real program (tmux) to a finished ./c.pdf, against cupsfilter making a PDF of
#     the same 25 lines of text (texttopdf, its defaults)
#   - F to a CUPS queue with the generic PostScript driver (a private cupsd, its printer a
#     listener) against lp of the same text to the same queue: the time to the first byte
#     and to the last byte at the printer (the whole filter chain run)
# Usage: bench/sheet_measure.sh [PATH-OF-KUDOCARD]   (default: build/flow/kudocard)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here="$top/tests/e2e"
# shellcheck source=../tests/e2e/lib.sh
source "$here/lib.sh"
# shellcheck source=../tests/e2e/cups_server.sh
source "$here/cups_server.sh"
program=$(realpath "${1:-$top/build/flow/kudocard}")
export LC_ALL=C.UTF-8
rounds=7
e2e_require cupsfilter lpinfo
cups_start sheet-measure
model=$(lpinfo -m 2>/dev/null | awk '$1 ~ /sample.drv\/generic.ppd$/ { print $1; exit }')
[[ -n "$model" ]] || e2e_skip "no generic PostScript driver"
lpadmin -p kudosheet -E -v "socket://127.0.0.1:$lport" -m "$model" 2>/dev/null

menu=$(e2e_spaced "Welcome to KUDO-CARDS")
now() { date +%s.%N; }
# wait_for_file PATH: until PATH exists (polled every 2 ms).
wait_for_file() {
  local end=$((SECONDS + 60))
  until [[ -e "$1" ]]; do
    ((SECONDS <= end)) || e2e_fail "no $1"
    sleep 0.002
  done
}
python3 "$here/certificate_page.py" print --sheet-job >"$E2E_DIR/page.txt"

# One program at its menu for each destination, kept for every round.
start_program() {
  e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --terminal --printer "$1"
  e2e_wait_for "Press any key"
  e2e_keys Space
  e2e_wait_for "$menu"
}

connection=0
: >"$E2E_DIR/times"
for _ in $(seq "$rounds"); do
  # F to a finished PDF.
  start_program ./c.pdf
  rm -f "$E2E_DIR/c.pdf"
  e2e_type f
  t0=$(now); e2e_keys Enter
  wait_for_file "$E2E_DIR/c.pdf"
  t1=$(now)
  echo "pdf_program $t0 $t1" >>"$E2E_DIR/times"
  e2e_wait_for "$menu"

  # cupsfilter making a PDF of the same text.
  t0=$(now)
  cupsfilter -m application/pdf "$E2E_DIR/page.txt" >"$E2E_DIR/cupsfilter.pdf" 2>/dev/null
  t1=$(now)
  echo "pdf_cupsfilter $t0 $t1" >>"$E2E_DIR/times"

  # F to the CUPS queue: first and last byte at the printer.
  start_program kudosheet
  connection=$((connection + 1))
  e2e_type f
  t0=$(now); e2e_keys Enter
  wait_for_file "$E2E_DIR/recv.$connection"
  echo "cups_program $t0 $(cat "$E2E_DIR/recv.$connection.time") $(stat -c %.9Y "$E2E_DIR/recv.$connection")" >>"$E2E_DIR/times"
  e2e_wait_for "$menu"

  # lp of the same text to the same queue.
  connection=$((connection + 1))
  t0=$(now)
  lp -d kudosheet "$E2E_DIR/page.txt" >/dev/null
  wait_for_file "$E2E_DIR/recv.$connection"
  echo "cups_lp $t0 $(cat "$E2E_DIR/recv.$connection.time") $(stat -c %.9Y "$E2E_DIR/recv.$connection")" >>"$E2E_DIR/times"
done

python3 - "$E2E_DIR/times" "$rounds" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *t = line.split()
    rows.setdefault(name, []).append([float(x) for x in t])
def median_ms(name, i):
    return statistics.median(1000 * (r[i] - r[0]) for r in rows[name])
print(f"Printing, medians of {sys.argv[2]} interleaved rounds:")
print("| measure | kudocard | peer | ratio |")
print("|---|---|---|---|")
p, c = median_ms("pdf_program", 1), median_ms("pdf_cupsfilter", 1)
print(f"| a finished PDF of the page (F; cupsfilter -m application/pdf) | {p:.1f} ms | {c:.1f} ms | {p / c:.2f} |")
for i, what in ((1, "first byte"), (2, "last byte")):
    p, c = median_ms("cups_program", i), median_ms("cups_lp", i)
    print(f"| CUPS job, generic PostScript queue, {what} at the printer (F; lp) | {p:.1f} ms | {c:.1f} ms | {p / c:.2f} |")
PY
