#!/usr/bin/env bash
# Whether two builds give the same output, byte for byte, on two recorded runs: a batch of
# 1,000 rows to a text file, and the typical run in a terminal (tmux) whose certificate, its
# three texts and a border typed in, is printed to a text file through the file printer.
#   bench/same_output.sh BEFORE AFTER    (two kudocard executables)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tests/e2e/lib.sh
source "$top/tests/e2e/lib.sh"
declare -A programs
programs=([before]="$(realpath "${1:?usage: same_output.sh BEFORE AFTER}")"
  [after]="$(realpath "${2:?usage: same_output.sh BEFORE AFTER}")")
e2e_init same-output
trap e2e_cleanup EXIT
cd "$E2E_DIR"

spaced() { sed 's/./& /g; s/ $//' <<<"$1"; }
menu=$(spaced "Welcome to KUDO-CARDS")

# 1,000 rows: every border letter and pattern, quoted fields, commas and accents among them.
python3 - >rows.csv <<'PY'
import csv, sys
out = csv.writer(sys.stdout, lineterminator="\n")
out.writerow(["recipient", "presenter", "reason", "border"])
borders = ["A", "B", "C", "D", "E", "F", "<>", "=-", ""]
for i in range(1000):
    out.writerow([f"Pupil {i:04d} Ångström" if i % 7 == 0 else f"Pupil {i:04d}",
                  "Mrs Head, the head" if i % 5 == 0 else "Mr Brown",
                  f"For {i % 13} good deeds" + ("; \"well done\"" if i % 11 == 0 else ""),
                  borders[i % len(borders)]])
PY

# typical PROGRAM OUT: the typical run, the page printed to OUT.
typical() {
  e2e_start env ASAN_OPTIONS=detect_leaks=0 "$1" --terminal --printer "$E2E_DIR/$2"
  e2e_wait_for "Press any key to start"
  e2e_keys Space
  e2e_wait_for "$menu"
  e2e_choose a "$(spaced "who is to be awarded the")" "Jane Doe"
  e2e_choose b "$(spaced "who is awarding")" "Mr Brown"
  e2e_choose c "$(spaced "presentation of the Award")" "Worlds best speller"
  e2e_choose d "$(spaced "Please select a border")" "c"
  e2e_type f; e2e_keys Enter
  e2e_wait_for "$menu"
  e2e_wait_until [ -s "$E2E_DIR/$2" ] || true
  e2e_type q; e2e_keys Enter
  e2e_wait_exit >/dev/null
}

same=0
for build in before after; do
  program=${programs[$build]}
  "$program" --batch rows.csv --printer "./$build.batch.txt" 2>"$build.batch.log"
  typical "$program" "$build.page.txt"
done
for run in batch page; do
  if cmp -s "before.$run.txt" "after.$run.txt"; then
    echo "$run: the same, $(wc -c <"after.$run.txt") bytes ($(sha256sum <"after.$run.txt" | cut -c1-16))"
  else
    echo "$run: DIFFERENT ($(wc -c <"before.$run.txt") and $(wc -c <"after.$run.txt") bytes)"
    cmp "before.$run.txt" "after.$run.txt" || true
    same=1
  fi
done
exit "$same"
