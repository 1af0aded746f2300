#!/usr/bin/env bash
# The printed sheet through a real filter chain: a queue in the test's own cupsd with the
# generic PostScript driver that CUPS ships, its socket:// printer played by a listener. F in
# the real binary; the PostScript the printer received, turned into a picture by ghostscript,
# must be one page, the certificate landscape with its ink covering at least 85 % of the
# sheet's width and height. The user's own lpoptions orientation-requested=3 on the queue is
# honoured (portrait), and so are the options of a queue/instance. A batch of three gives three
# sheets. A text-only queue gets an accented name in what its printer takes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/cups_server.sh"
program=${1:?usage: print_sheet.test.sh KUDOCARD}
e2e_require gs lpinfo
cups_start print-sheet
export HOME="$E2E_DIR"  # the user's lpoptions, for lpoptions and the program alike

model=$(lpinfo -m 2>/dev/null | awk '$1 ~ /sample.drv\/generic.ppd$/ { print $1; exit }')
[[ -n "$model" ]] || e2e_skip "no generic PostScript driver (lpinfo -m)"
lpadmin -p kudosheet -E -v "socket://127.0.0.1:$lport" -m "$model"

menu=$(e2e_spaced "Welcome to KUDO-CARDS")
border_panel=$(e2e_spaced "Please select a border")
recipient_panel=$(e2e_spaced "who is to be awarded the")

# print_to DEST N [RECIPIENT]: the program prints the "##" page to DEST; the printer's
# connection N.
print_to() {
  e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --terminal --printer "$1"
  e2e_wait_for "Press any key"
  e2e_keys Space
  e2e_wait_for "$menu"
  if [[ -n "${3:-}" ]]; then
    e2e_type a; e2e_keys Enter
    e2e_wait_for "$recipient_panel"
    e2e_type "$3"; e2e_keys Enter
    e2e_wait_for "$menu"
  fi
  e2e_type d; e2e_keys Enter
  e2e_wait_for "$border_panel"
  e2e_type b; e2e_keys Enter
  e2e_wait_for "$menu"
  e2e_type f; e2e_keys Enter
  e2e_wait_for "$menu"
  e2e_type q; e2e_keys Enter
  local status
  status=$(e2e_wait_exit)
  [[ "$status" == 0 ]] || e2e_fail "exit status $status"
  local end=$((SECONDS + 30))
  until [[ -e "$E2E_DIR/recv.$2" ]]; do
    if ((SECONDS > end)); then
      tail -20 "$E2E_DIR/cups/log/error_log" >&2 || true
      e2e_fail "nothing reached the printer for $1"
    fi
    sleep 0.1
  done
}

# expect_sheet N DIRECTION: connection N's job is one page whose lines run DIRECTION (along
# the long side: landscape; across: portrait), the ink covering 85 % of width and height.
expect_sheet() {
  local got
  got=$(python3 "$here/sheet_check.py" "$E2E_DIR/recv.$1" "$E2E_DIR")
  echo "job $1: $got"
  local fields
  read -ra fields <<<"$got"
  python3 - "$2" "${fields[@]}" <<'PY' || e2e_fail "job $1 is not as wanted ($2): $got"
import sys
want, _, pages, _, direction, width, height = sys.argv[1:]
assert pages == "1", "pages"
assert direction == want, "direction"
assert float(width) >= 85 and float(height) >= 85, "coverage"
PY
}

# 1. Nothing set by the user: landscape, filling the sheet.
print_to kudosheet 1
expect_sheet 1 along

# 2. The user's own orientation, set on the queue with lpoptions: portrait.
lpoptions -p kudosheet -o orientation-requested=3 >/dev/null
print_to kudosheet 2
expect_sheet 2 across
lpoptions -p kudosheet -r orientation-requested >/dev/null

# 3. An instance with options of its own: those options, not the queue's.
lpoptions -p kudosheet/draft -o orientation-requested=3 >/dev/null
print_to kudosheet/draft 3
expect_sheet 3 across
print_to kudosheet 4
expect_sheet 4 along

# 4. Three certificates in one job (a batch): three sheets, each laid out the same.
printf 'recipient,presenter,reason,border\nAnn,Bo,Best,B\nCy,Di,Kind,B\nEd,Flo,Fast,B\n' >"$E2E_DIR/class.csv"
ASAN_OPTIONS=detect_leaks=0 "$program" --batch "$E2E_DIR/class.csv" --printer kudosheet \
  >"$E2E_DIR/batch.out" 2>&1 || e2e_fail "batch: $(cat "$E2E_DIR/batch.out")"
end=$((SECONDS + 30))
until [[ -e "$E2E_DIR/recv.5" ]]; do
  ((SECONDS <= end)) || e2e_fail "the batch did not reach the printer"
  sleep 0.1
done
got=$(python3 "$here/sheet_check.py" "$E2E_DIR/recv.5" "$E2E_DIR")
echo "batch: $got"
[[ "$got" == "pages 3 direction along "* ]] || e2e_fail "the batch is not three landscape sheets: $got"

# 5. A queue with the text-only driver, whose printer takes ASCII: an accented name comes
# out in ASCII look-alikes, each row whole on its line, rather than the job coming out empty.
text_model=$(lpinfo -m 2>/dev/null | awk '$1 ~ /textonly.ppd$/ { print $1; exit }')
[[ -n "$text_model" ]] || e2e_skip "no text-only driver (lpinfo -m)"
lpadmin -p kudotext -E -v "socket://127.0.0.1:$lport" -m "$text_model"
print_to kudotext 6 "José Zoë"
python3 "$here/certificate_page.py" print --pattern '##' --recipient "Jose Zoe" |
  sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$E2E_DIR/want.text"
tr -d '\r\f' <"$E2E_DIR/recv.6" | sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$E2E_DIR/got.text"
diff -u "$E2E_DIR/want.text" "$E2E_DIR/got.text" >&2 || e2e_fail "the text-only printer's page differs"
echo "PASS"
