#!/usr/bin/env bash
# What the batch checks before its first page, with the real program: the list, the record,
# the destination and a row's file never overwrite one another (each clash refused, nothing
# printed, the list unchanged); a dry run ends with the real run's status on every fault of
# the destination and the record; with --resume it counts the rows it would skip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_guards.test.sh KUDOCARD}
e2e_require sha256sum
e2e_init batch_guards
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

mounted=()
unmount_all() {
  local point
  for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || true; done
  e2e_cleanup
}
trap unmount_all EXIT

# run_status CMD...: CMD's exit status, its stdout to out.log and stderr to err.log.
run_status() {
  local status=0
  "$@" >out.log 2>err.log || status=$?
  echo "$status"
}

cat >Ann_Lee.csv <<'CSV'
recipient,presenter,reason
Ann Lee,Ms G,Best speller
Bo Chen,Ms G,Best reader
CSV
list_sum=$(sha256sum <Ann_Lee.csv)

# --- 1. Clashes: refused with status 2 before any page; nothing written, the list kept -------
mkdir out
echo "not a list" >kept.txt
clashes=(
  "a row's file is the list|--printer ./{recipient}.csv|Ann_Lee.csv:2: ./Ann_Lee.csv would be written over the list"
  "the record is the list|--printer out/{row}.pdf --record Ann_Lee.csv|the record Ann_Lee.csv is the list Ann_Lee.csv; nothing printed"
  "the record is a row's file|--printer out/{recipient}.pdf --record out/Bo_Chen.pdf|Ann_Lee.csv:3: out/Bo_Chen.pdf would be written over the record"
  "the record is the destination|--printer class.pdf --record class.pdf|the record class.pdf is also the destination; nothing printed"
  "the record is the text destination|--printer kept.txt --record ./kept.txt|the record ./kept.txt is also the destination; nothing printed"
  "the list is the destination|--printer ./Ann_Lee.csv|Ann_Lee.csv is also the destination: its pages would be added to it; nothing printed"
  "the record is a picture|--printer out/c.png --record out/C-002.png|out/c-002.png would be written over the record; nothing printed"
)
for clash in "${clashes[@]}"; do
  IFS='|' read -r what options said <<<"$clash"
  # shellcheck disable=SC2086
  for dry in "" --dry-run; do
    status=$(run_status "$program" --batch Ann_Lee.csv $options $dry)
    [[ "$status" == 2 ]] || e2e_fail "$what $dry: status $status: $(cat err.log)"
    grep -qF "$said" err.log || e2e_fail "$what $dry: $(cat err.log)"
  done
  [[ "$(sha256sum <Ann_Lee.csv)" == "$list_sum" ]] || e2e_fail "$what: the list changed"
  [[ "$(cat kept.txt)" == "not a list" ]] || e2e_fail "$what: kept.txt changed"
  [[ -z $(ls -A out) && ! -e class.pdf ]] || e2e_fail "$what: printed: $(ls -A out)"
done

# --- 2. A dry run's status is the run's on every fault of the destination and the record ---
mkdir adir.pdf shared
chmod 1777 shared
echo old >target.txt
ln -s "$PWD/target.txt" shared/link.txt
faults=(
  "no directory for a text file|--printer nowhere/x.txt"
  "no directory for a PDF|--printer nowhere/x.pdf"
  "no directory for rows|--printer nowhere/{row}.pdf"
  "a directory as the PDF|--printer adir.pdf"
  "a directory as the text file|--printer ./out"
  "no directory for the record|--printer ok.pdf --record nowhere/r.csv"
  "a directory as the record|--printer ok.pdf --record out"
)
if [[ $(id -u) == 0 ]]; then
  # Another user's link in a shared directory, which is not followed however the machine is
  # set; a read-only disk, which root cannot write either.
  chown -h nobody shared/link.txt
  faults+=("another user's link|--printer shared/link.txt")
  mkdir ro
  if mount -t tmpfs -o ro,size=64k tmpfs ro 2>/dev/null; then
    mounted+=("$PWD/ro")
    faults+=("a read-only disk|--printer ro/{row}.pdf" "a read-only disk's record|--printer ok.pdf --record ro/r.csv")
  fi
else
  mkdir ro && chmod 555 ro
  faults+=("an unwritable directory|--printer ro/{row}.pdf")
fi
for fault in "${faults[@]}"; do
  IFS='|' read -r what options <<<"$fault"
  # shellcheck disable=SC2086
  dry=$(run_status "$program" --batch Ann_Lee.csv $options --dry-run)
  dry_said=$(cat err.log)
  # shellcheck disable=SC2086
  real=$(run_status "$program" --batch Ann_Lee.csv $options)
  [[ "$dry" == "$real" && "$real" != 0 ]] ||
    e2e_fail "$what: the dry run ended $dry ($dry_said), the run $real ($(cat err.log))"
  grep -q "nothing printed" err.log || e2e_fail "$what: $(cat err.log)"
done
[[ "$(cat target.txt)" == old && ! -e ok.pdf ]] || e2e_fail "a fault's run wrote"

# --- 3. --resume: the dry run counts what it would print and what it would skip -------------
cat >class.csv <<'CSV'
recipient,presenter,reason
A,Ms G,Best
B,Ms G,Best
C,Ms G,Best
D,Ms G,Best
CSV
mkdir made
"$program" --batch class.csv --printer 'made/{row}.txt' --shard 1/2 2>/dev/null
status=$(run_status "$program" --batch class.csv --printer 'made/{row}.txt' --resume --dry-run)
[[ "$status" == 0 ]] || e2e_fail "resume dry run: $status $(cat err.log)"
grep -qx "2 certificates to made/{row}.txt, 2 there already skipped (--resume); nothing printed (--dry-run)" out.log ||
  e2e_fail "resume dry run: $(cat out.log)"
status=$(run_status "$program" --batch class.csv --printer 'made/{row}.txt' --resume --dry-run --shard 1/2)
grep -qx "0 certificates (rows 1-2 of 4, shard 1/2) to made/{row}.txt, 2 there already skipped (--resume); nothing printed (--dry-run)" out.log ||
  e2e_fail "resume dry run of a shard: $(cat out.log)"
# Resumed under a record of a new name: what is there is skipped, not called printed.
status=$(run_status "$program" --batch class.csv --printer 'made/{row}.txt' --resume --record new-name.csv)
[[ "$status" == 0 && $(grep -c ',skipped,already there$' new-name.csv) == 2 && $(grep -c ',printed,' new-name.csv) == 2 ]] ||
  e2e_fail "resumed under a new record: $(cat new-name.csv)"

# --- 4. Messages in UTF-8 as the names are; what would hide itself written out ------------
printf 'recipient,presenter,reason\nChlo\xc3\xa9 Nowak,Ms G,Best\n' >utf8.csv
mkdir -p named/1-Chlo$'\xc3\xa9'_Nowak.txt
status=$(run_status "$program" --batch utf8.csv --printer 'named/{row}-{recipient}.txt')
[[ "$status" == 1 ]] || e2e_fail "a directory in the way: $status $(cat err.log)"
grep -qF "1 failed: named/1-Chlo"$'\xc3\xa9'"_Nowak.txt: Is a directory" err.log ||
  e2e_fail "the name in the detail: $(cat err.log)"
# A right-to-left override and a second byte order mark in a field: refused, and written out
# in the message, never sent raw to the terminal.
printf 'recipient,presenter,reason\nAnn\xe2\x80\xaefdp.exe,Ms G,Best\n\xef\xbb\xbfBo,Ms G,Best\n' >hidden.csv
status=$(run_status "$program" --batch hidden.csv --printer ./all.txt --dry-run)
[[ "$status" == 2 ]] || e2e_fail "hidden characters: $status $(cat err.log)"
for code in 202E FEFF; do
  grep -qF "U+$code" err.log || e2e_fail "U+$code not named: $(cat err.log)"
done
if grep -qF -e $'\xe2\x80\xae' -e $'\xef\xbb\xbf' err.log; then
  e2e_fail "shown raw: $(od -c err.log | head)"
fi

# --- 5. A class export with letters beyond the code page: the rows --fold cannot print on the
# first screen, every one, with what to do; grouped advice for the rest; the others printed
# with --skip-unprintable --fold, the left-out rows recorded as failed.
python3 - >export.csv <<'PY'
names = ["Ζωή Παπαδοπούλου", "Иван Петров", "王小明", "Σοφία", "Дмитрий", "李华", "Νίκος", "Ольга", "김민준"]
print("recipient,presenter,reason")
for i in range(300):
    recipient = names[i // 33] if i % 33 == 7 else f"Pupil {i} Ørsted" if i % 3 == 0 else f"Pupil {i}"
    presenter = "Mr Søren Ødegård" if i % 4 == 0 else "Ms Łucja"
    print(f"{recipient},{presenter},Best speller")
PY
status=$(run_status "$program" --batch export.csv --printer 'export/{row}.txt')
[[ "$status" == 2 ]] || e2e_fail "the export: status $status"
head -n 10 err.log >first-screen.log
[[ $(grep -c '^export.csv:[0-9]*: the recipient holds' first-screen.log) == 9 ]] ||
  e2e_fail "the rows --fold cannot print, not all first: $(cat err.log)"
grep -q "write those names in Latin letters, or print the other rows with --skip-unprintable" first-screen.log ||
  e2e_fail "no suggestion: $(head -3 err.log)"
grep -qx 'export.csv: "ø" (U+00F8) in 75 rows, in the presenter (lines 2, 6, 10, 14, 18, 22, 26, 30, ...): --fold prints it as o' err.log ||
  e2e_fail "not grouped: $(cat err.log)"
mkdir export
status=$(run_status "$program" --batch export.csv --printer 'export/{row}.txt' --fold --skip-unprintable --record export-record.csv)
[[ "$status" == 1 ]] || e2e_fail "skipping: status $status: $(cat err.log)"
[[ $(find export -name '*.txt' | wc -l) == 291 ]] || e2e_fail "printed: $(find export -name '*.txt' | wc -l)"
grep -qx "kudocard: 291 certificates printed to export/{row}.txt (files export/001.txt to export/300.txt); rows 8, 41, 74, 107, 140, 173, 206, 239 and 272 not printed: letters with no form in code page 437 (--skip-unprintable)" err.log ||
  e2e_fail "the summary: $(tail -1 err.log)"
[[ $(grep -c ',failed,"\?not printed (--skip-unprintable): the recipient holds' export-record.csv) == 9 ]] ||
  e2e_fail "the record: $(grep -v ',printed,' export-record.csv)"
grep -q '^9,8,Ζωή Παπαδοπούλου,,failed,' export-record.csv || e2e_fail "the left-out row's name: $(grep ',8,' export-record.csv)"
# To one PDF: its pages are the rows printed, and its title counts them.
status=$(run_status "$program" --batch export.csv --printer ./export.pdf --fold --skip-unprintable)
[[ "$status" == 1 ]] || e2e_fail "skipping to a PDF: status $status: $(cat err.log)"
if command -v pdfinfo >/dev/null; then
  [[ $(pdfinfo export.pdf | awk '/^Pages:/ {print $2}') == 291 ]] || e2e_fail "the PDF's pages: $(pdfinfo export.pdf)"
  pdfinfo export.pdf | grep -q "KUDOCARD certificates (291)" || e2e_fail "the PDF's title: $(pdfinfo export.pdf)"
fi

# --- 6. In a terminal narrower than the progress line (tmux, 40 columns): the line is cut to
# fit, so that nothing of it is left behind when it is taken away at the end.
if command -v tmux >/dev/null; then
  python3 -c '
print("recipient,presenter,reason")
for i in range(60000): print(f"Pupil {i},Ms Green,Kind")' >wide.csv
  E2E_COLUMNS=40 e2e_start "$program" --batch wide.csv --printer ./wide.txt
  [[ $(e2e_wait_exit 60) == 0 ]] || e2e_fail "the batch in a narrow terminal failed"
  left=$(e2e_screen -S - | grep -E 'checking the list|[0-9]+/60000|left|#|\.\.\.\.' || true)
  [[ -z "$left" ]] || e2e_fail "the progress line left behind: $left"
  e2e_screen -S - | grep -q "^kudocard: 60000 certificates printed to" || e2e_fail "no summary: $(e2e_screen -S -)"
fi

echo "PASS batch_guards"
