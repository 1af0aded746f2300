#!/usr/bin/env bash
# The batch's file per row end to end, with the real program: names from a list of hostile
# names stay inside the named directory and a name given twice is refused before anything
# is printed; 4 shards under GNU parallel make what one run makes; a run killed with
# SIGKILL and resumed makes the same files, and its record with the first lists every row
# once as printed; --fold prints Polish, Czech, Welsh and Hungarian names, and without it
# the list is refused with the suggestion.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_files.test.sh KUDOCARD}
e2e_require python3 parallel pdftotext pdfinfo cmp
e2e_init batch_files
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

# expect_status WANT CMD...: runs CMD, its stdout to out.log and stderr to err.log.
expect_status() {
  local want=$1 status=0
  shift
  "$@" >out.log 2>err.log || status=$?
  if [[ "$status" != "$want" ]]; then
    cat err.log >&2
    e2e_fail "$* exited $status, not $want"
  fi
}

# list ROWS FILE: a class list of ROWS pupils.
list() {
  python3 - "$1" >"$2" <<'PY'
import sys
print("recipient,presenter,reason,border")
for i in range(int(sys.argv[1])):
    print(f'Pupil {i},Ms Garc\u00eda,"Best speller, week {i % 40}",{"ABCDEF"[i % 6]}')
PY
}

# The files a directory holds (not the hidden temporaries a killed run leaves), one a line.
files_in() { (cd "$1" && find . -maxdepth 1 -type f ! -name '.*' -printf '%P\n' | sort); }

# --- 1. Hostile names: every file inside the directory; a name twice is refused first -------
long=$(python3 -c 'print("\u00e9" * 150)')  # 300 bytes, 150 letters
{
  echo "recipient,presenter,reason"
  for name in "Ann Lee" "../x" "/etc/passwd" ".hidden" "-rf" "$long" "Ann Lee" "" ".." "a/../../b"; do
    echo "\"$name\",Ms G,Best"
  done
} >hostile.csv
mkdir -p out/pdf out/png
expect_status 2 "$program" --batch hostile.csv --printer 'out/pdf/{recipient}.pdf'
grep -qx "hostile.csv:8: out/pdf/Ann_Lee.pdf is also row 1's (line 2)" err.log ||
  e2e_fail "the name given twice: $(cat err.log)"
grep -qx "kudocard: nothing printed: hostile.csv has 1 problem" err.log || e2e_fail "$(cat err.log)"
[[ -z $(ls -A out/pdf) ]] || e2e_fail "printed before the check's end: $(ls -A out/pdf)"

for form in pdf png; do
  expect_status 0 "$program" --batch hostile.csv --printer "out/$form/{row}-{recipient}.$form"
  [[ $(files_in "out/$form" | wc -l) == 10 ]] || e2e_fail "$form: $(files_in "out/$form")"
  [[ -z $(find . -type f ! -path "./out/pdf/*" ! -path "./out/png/*" ! -name '*.log' \
    ! -name hostile.csv) ]] || e2e_fail "$form: written outside out/$form"
  [[ -z $(find "out/$form" -mindepth 1 -type d) ]] || e2e_fail "$form: a directory made"
  python3 - "out/$form" "$form" <<'PY' || e2e_fail "$form: a name is not safe"
import os, sys
names = sorted(os.listdir(sys.argv[1]))
for name in names:
    assert len(name.encode()) <= 255, name
    assert not name.startswith((".", "-")), name
    assert all(ord(c) >= 0x20 and c != "/" for c in name), name
    assert name.endswith("." + sys.argv[2]), name
assert "02-___x." + sys.argv[2] in names, names
assert "03-_etc_passwd." + sys.argv[2] in names, names
assert "04-_hidden." + sys.argv[2] in names, names
assert "05-_rf." + sys.argv[2] in names, names
assert "08-_." + sys.argv[2] in names, names  # the empty recipient
assert "10-a_.._.._b." + sys.argv[2] in names, names
long = [n for n in names if n.startswith("06-")][0]
assert len(long.encode()) in (254, 255) and long.startswith("06-\u00e9"), long
PY
done
pdfinfo out/pdf/01-Ann_Lee.pdf | grep -qx 'Title: *Award certificate for Ann Lee' ||
  e2e_fail "a row's PDF is not titled by its recipient"

# A file that cannot be written: the run stops there, its message and the record whole (no
# screen's notice, no path cut short), the files before it kept.
deep=out/a-rather-long-directory-name-for-the-certificates-of-the-class-of-2026
mkdir -p "$deep/03-_etc_passwd.txt"
expect_status 1 "$program" --batch hostile.csv --printer "$deep/{row}-{recipient}.txt" --record failed.csv
# The rows already on their way when it failed still go out, and are named; the rest were
# not tried.
said=$(cat err.log)
d=${deep//./\\.}
pattern="^kudocard: rows 1-2( and 4(-([0-9]+))?)? went out to $d/\\{row\\}-\\{recipient\\}\\.txt; 3 failed: $d/03-_etc_passwd\\.txt: Is a directory(; ([0-9]+)(-10)? (was|were) not tried)?$"
[[ "$said" =~ $pattern ]] || e2e_fail "the failure's message: $said"
last_out=${BASH_REMATCH[3]:-${BASH_REMATCH[1]:+4}}
last_out=${last_out:-2}
first_not_tried=${BASH_REMATCH[5]:-11}
((first_not_tried == last_out + 1 || (last_out == 2 && first_not_tried == 4))) ||
  e2e_fail "rows named twice or not at all: $said"
for ((row = 4; row <= last_out; row++)); do
  grep -q "^[0-9]*,$row,.*,printed," failed.csv || e2e_fail "row $row went out unrecorded: $(cat failed.csv)"
done
for ((row = first_not_tried; row <= 10; row++)); do
  ! grep -q "^[0-9]*,$row," failed.csv || e2e_fail "row $row was not tried: $(cat failed.csv)"
done
grep -qF ",failed,$deep/03-_etc_passwd.txt: Is a directory" failed.csv || e2e_fail "record: $(cat failed.csv)"
[[ -f "$deep/01-Ann_Lee.txt" ]] || e2e_fail "the files before it: $(ls "$deep")"

# A placeholder that is no column, and one on a CUPS destination: status 2.
expect_status 2 "$program" --batch hostile.csv --printer 'out/{name}.pdf'
grep -q "{name} is no column" err.log || e2e_fail "unknown placeholder: $(cat err.log)"
expect_status 2 "$program" --batch hostile.csv --printer 'office{row}'
grep -q "not a CUPS destination" err.log || e2e_fail "CUPS template: $(cat err.log)"

# A dry run fails where the real run would: a directory that is not there.
expect_status 1 "$program" --batch hostile.csv --dry-run --printer 'nowhere/{row}.pdf'
grep -qx "kudocard: cannot write files in nowhere: No such file or directory; nothing printed" err.log ||
  e2e_fail "dry run to no directory: $(cat err.log)"

# Standard input's copy is bounded: past --spool-size the run stops and says how to raise
# it; a dry run reads once and copies nothing, so the same list passes.
python3 -c '
print("recipient,presenter,reason")
for i in range(30000): print(f"Pupil number {i},Ms G,Best speller of the week")' >long.csv
[[ $(stat -c %s long.csv) -gt $((1024 * 1024)) ]] || e2e_fail "the long list is short"
# Through a pipe (process substitution), whose writer may be left with bytes unread.
expect_status 2 "$program" --batch - --spool-size 1 --printer ./long.txt < <(cat long.csv)
grep -qx "kudocard: cannot read (standard input): it is longer than the 1 MiB its copy may take (--spool-size raises it; a file is read without a copy)" err.log ||
  e2e_fail "spool bound: $(cat err.log)"
[[ ! -e long.txt ]] || e2e_fail "printed past the spool's bound"
TMPDIR=/nonexistent expect_status 2 "$program" --batch - --printer ./long.txt < <(cat long.csv)
grep -q "no room for its copy in /nonexistent (TMPDIR)" err.log || e2e_fail "no spool: $(cat err.log)"
TMPDIR=/nonexistent expect_status 0 "$program" --batch - --dry-run --spool-size 1 \
  --printer ./long.txt < <(cat long.csv)
grep -q "^30000 certificates for Pupil number 0 ... Pupil number 29999 to ./long.txt" out.log ||
  e2e_fail "dry run of a pipe: $(cat out.log err.log)"

# --- 2. Shards under GNU parallel: the same files as one run, byte for byte ----------------
list 203 class.csv
mkdir -p one four pdfs
expect_status 0 "$program" --batch class.csv --printer 'one/{row}-{recipient}.pdf'
parallel --will-cite --halt now,fail=1 -q -j4 "$program" --batch class.csv \
  --printer 'four/{row}-{recipient}.pdf' --shard '{}/4' ::: 1 2 3 4 2>parallel.log ||
  { cat parallel.log >&2; e2e_fail "parallel shards failed"; }
[[ $(files_in one | wc -l) == 203 ]] || e2e_fail "one run: $(files_in one | wc -l) files"
[[ "$(files_in one)" == "$(files_in four)" ]] || e2e_fail "the shards made other names"
while read -r name; do
  cmp -s "one/$name" "four/$name" || e2e_fail "four/$name differs from one run's"
done < <(files_in one)
grep -q "(rows 1-50 of 203, shard 1/4)" parallel.log || e2e_fail "shard 1: $(cat parallel.log)"
grep -q "(rows 153-203 of 203, shard 4/4)" parallel.log || e2e_fail "shard 4: $(cat parallel.log)"

# 4 shards to one PDF each: joined in shard order, their pages are the one run's pages.
expect_status 0 "$program" --batch class.csv --printer ./pdfs/all.pdf
parallel --will-cite --halt now,fail=1 -q -j4 "$program" --batch class.csv \
  --printer './pdfs/part-{}.pdf' --shard '{}/4' ::: 1 2 3 4 2>parallel.log ||
  { cat parallel.log >&2; e2e_fail "parallel shards to PDFs failed"; }
pdftotext -layout pdfs/all.pdf all.txt
: >joined.txt
for k in 1 2 3 4; do
  pdftotext -layout "pdfs/part-$k.pdf" "part-$k.txt"
  python3 -c 'import sys; sys.stdout.write(open(sys.argv[1]).read().rstrip("\f"))' "part-$k.txt" >>joined.txt
  [[ $k == 4 ]] || printf '\f' >>joined.txt
done
printf '\f' >>joined.txt
cmp -s all.txt joined.txt || e2e_fail "the shards' pages joined are not the one run's"
[[ $(pdfinfo pdfs/all.pdf | awk '/^Pages:/ {print $2}') == 203 ]] || e2e_fail "pages of all.pdf"

# Shards to one picture name: numbered by the row in the whole list, with its digits, so the
# shards make one run's pictures byte for byte (and 1000 shards of 203 rows do too).
mkdir -p pictures/one pictures/four pictures/many
expect_status 0 "$program" --batch class.csv --printer ./pictures/one/c.png
parallel --will-cite --halt now,fail=1 -q -j4 "$program" --batch class.csv \
  --printer ./pictures/four/c.png --shard '{}/4' ::: 1 2 3 4 2>parallel.log ||
  { cat parallel.log >&2; e2e_fail "parallel shards to pictures failed"; }
grep -q "(rows 51-101 of 203, shard 2/4) printed to ./pictures/four/c.png (pictures ./pictures/four/c-051.png to ./pictures/four/c-101.png)" parallel.log ||
  e2e_fail "shard 2's pictures: $(cat parallel.log)"
parallel --will-cite --halt now,fail=1 -q -j8 "$program" --batch class.csv \
  --printer ./pictures/many/c.png --shard '{}/1000' ::: 1 500 995 1000 2>parallel.log ||
  { cat parallel.log >&2; e2e_fail "parallel shards of 1000 failed"; }
[[ "$(files_in pictures/many)" == "c-203.png" ]] || e2e_fail "shards of 1000: $(files_in pictures/many)"
[[ $(files_in pictures/one | wc -l) == 203 ]] || e2e_fail "one run: $(files_in pictures/one | wc -l)"
[[ "$(files_in pictures/one)" == "$(files_in pictures/four)" ]] || e2e_fail "shards' pictures named otherwise"
while read -r name; do
  cmp -s "pictures/one/$name" "pictures/four/$name" || e2e_fail "pictures/four/$name differs"
done < <(files_in pictures/one)
cmp -s pictures/one/c-203.png pictures/many/c-203.png || e2e_fail "shard 1000/1000's picture differs"

# --- 3. Killed with SIGKILL at a random row, resumed: the same files, every row once -------
list 400 big.csv
mkdir -p whole killed
expect_status 0 "$program" --batch big.csv --printer 'whole/{row}.png'
at=$((RANDOM % 300 + 20))
"$program" --batch big.csv --printer 'killed/{row}.png' --record record.csv 2>killed.log &
pid=$!
for _ in $(seq 1 400); do
  [[ $(find killed -maxdepth 1 -name '*.png' | wc -l) -ge $at ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
made=$(files_in killed | wc -l)
[[ $made -lt 400 ]] || echo "note: the run ended before the kill at $at" >&2
expect_status 0 "$program" --batch big.csv --printer 'killed/{row}.png' --record record.csv --resume
[[ "$(files_in whole)" == "$(files_in killed)" ]] || e2e_fail "resumed: other names"
while read -r name; do
  cmp -s "whole/$name" "killed/$name" || e2e_fail "killed/$name differs from the unbroken run's"
done < <(files_in whole)
python3 - record.csv <<'PY' || e2e_fail "the record: $(head -3 record.csv)"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
assert rows[0] == ["line", "row", "recipient", "destination", "status", "detail"], rows[0]
assert rows.count(rows[0]) == 1, "the header twice"
printed = [int(r[1]) for r in rows[1:] if r[4] == "printed"]
assert sorted(printed) == list(range(1, 401)), (len(printed), len(set(printed)))
for r in rows[1:]:
    assert r[3] == f"killed/{int(r[1]):03}.png", r
    assert r[4] in ("printed", "skipped"), r
PY

# --- 4. --fold: names from beyond the code page printed, or refused with the suggestion ----
cat >names.csv <<'EOF'
recipient,presenter,reason
Łukasz Wąsowski,Pani Żaneta,Najlepszy
Antonín Dvořák,Paní Růžičková,Nejlepší
Ŵyn ap Siôn,Mr Ŷ Rhŷs,Gorau
Őrs Szőke,Kovács Ű,Legjobb
EOF
expect_status 2 "$program" --batch names.csv --printer ./names.txt
# Each letter once, with its column, its rows and what --fold prints.
grep -qx 'names.csv: "Ł" (U+0141) in 1 row, in the recipient (line 2): --fold prints it as L' err.log ||
  e2e_fail "no suggestion: $(cat err.log)"
grep -qx 'names.csv: "ů" (U+016F) in 1 row, in the presenter (line 3): --fold prints it as u' err.log ||
  e2e_fail "not grouped: $(cat err.log)"
[[ ! -e names.txt ]] || e2e_fail "printed without --fold"
expect_status 0 "$program" --batch names.csv --printer ./names.txt --fold --record names-record.csv
for want in "Presented to: Lukasz Wasowski" "Presented to: Antonín Dvorák" \
  "Presented to: Wyn ap Siôn" "Presented to: Örs Szöke" "Presented by: Kovács Ü"; do
  grep -qF "$want" names.txt || e2e_fail "not printed: $want"
done
grep -qx "names.csv:2: printed with recipient Ł as L, ą as a; presenter Ż as Z" err.log ||
  e2e_fail "folds said: $(cat err.log)"
grep -qx "names.csv:3: printed with recipient ř as r; presenter ů as u, ž as z, č as c; reason š as s" err.log ||
  e2e_fail "folds said by column: $(cat err.log)"
# A dry run with --fold lists the folds it would make.
expect_status 0 "$program" --batch names.csv --printer ./names.txt --fold --dry-run
grep -qx "names.csv:2: would print with recipient Ł as L, ą as a; presenter Ż as Z" err.log ||
  e2e_fail "the dry run's folds: $(cat err.log)"
[[ $(grep -c "would print with" err.log) == 4 ]] || e2e_fail "not every fold listed: $(cat err.log)"
# The record keeps the list's name, and says which field each fold was in.
grep -qx '2,1,Łukasz Wąsowski,./names.txt,printed,"folded recipient Ł as L, ą as a; presenter Ż as Z"' names-record.csv ||
  e2e_fail "folds recorded: $(cat names-record.csv)"

# Two letters from one: a capital and a small one before a small letter (Þóra as Thóra);
# a letter and its combining accent, as a Mac's export writes them, composed (Chloé).
printf 'recipient,presenter,reason\n\xc3\x9e\xc3\xb3ra \xc3\x9eORS,\xc5\x92uvre,Chloe\xcc\x81\n' >two.csv
expect_status 0 "$program" --batch two.csv --printer ./two.txt --fold --record two-record.csv
grep -qF "Presented to: Thóra THORS" two.txt || e2e_fail "Þ folded: $(grep Presented two.txt)"
grep -qF "Presented by: Oeuvre" two.txt || e2e_fail "Œ folded: $(grep Presented two.txt)"
grep -qF "Reason: Chloé" two.txt || e2e_fail "NFD not composed: $(grep -a Reason two.txt)"
grep -q '^2,1,Þóra ÞORS,' two-record.csv || e2e_fail "the list's name: $(cat two-record.csv)"
printf 'recipient,presenter,reason\nChloe\xcc\x81 Nowak,Ms G,Best\n' >nfd.csv
expect_status 0 "$program" --batch nfd.csv --printer ./nfd.txt
grep -qF "Presented to: Chloé Nowak" nfd.txt || e2e_fail "NFD without --fold: $(cat err.log)"
echo "PASS batch_files"
