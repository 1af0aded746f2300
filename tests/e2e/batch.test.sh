#!/usr/bin/env bash
# The batch run end to end, with the real program and no screen: a list of three designs to
# a text file, from a file and from standard input; a list with problems on three lines;
# --dry-run; the options that do not go with --batch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch.test.sh KUDOCARD}
e2e_require python3 cmp
e2e_init batch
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

# Three rows: the columns in another order, blanks and case in the header, a quoted comma,
# a doubled quote, a lower-case border letter, an empty border, CR LF line ends.
printf '%s\r\n' ' Reason ,Recipient,BORDER,presenter' \
  'Best speller,Ann Lee,b,Mr Brown' \
  '"Kind, always",Bo Chen,,Ms Green' \
  '"Said ""thanks""",Cy Dee,F,Dr Who' >class.csv
python3 "$here/certificate_page.py" print --pattern '##' --recipient 'Ann Lee' \
  --reason 'Best speller' --presenter 'Mr Brown' --job >want.job
python3 "$here/certificate_page.py" print --recipient 'Bo Chen' --reason 'Kind, always' \
  --presenter 'Ms Green' --job >>want.job
python3 "$here/certificate_page.py" print --pattern '**' --recipient 'Cy Dee' \
  --reason 'Said "thanks"' --presenter 'Dr Who' --job >>want.job

# 1. To a text file: three pages of 2051 bytes, one after another, and a summary line.
expect_status 0 "$program" --batch class.csv --printer ./pages.txt
compare_bytes pages.txt want.job "three pages to a file"
[[ $(stat -c %s pages.txt) == $((3 * 2051)) ]] || e2e_fail "not 3 pages of 2051 bytes"
grep -qx "kudocard: 3 certificates printed to ./pages.txt" err.log ||
  e2e_fail "summary: $(cat err.log)"
[[ ! -s out.log ]] || e2e_fail "the batch wrote on standard output"

# 2. From standard input, redirected from a file and through a pipe (which is spooled).
expect_status 0 "$program" --batch - --printer ./stdin.txt <class.csv
compare_bytes stdin.txt want.job "standard input from a file"
# shellcheck disable=SC2002 # a pipe on purpose: not a file that can be read twice
cat class.csv | expect_status 0 "$program" --batch - --printer ./pipe.txt
compare_bytes pipe.txt want.job "standard input through a pipe"

# 2a. To a PDF: one file, one page per row, each page's text the row's page.
expect_status 0 "$program" --batch class.csv --printer ./class.pdf
[[ $(pdfinfo class.pdf | awk '/^Pages:/ {print $2}') == 3 ]] || e2e_fail "not 3 pages in the PDF"
pdfinfo class.pdf | grep -qx 'Title: *KUDOCARD certificates (3)' || e2e_fail "PDF title"
pdftotext -layout class.pdf class.pdf.txt
python3 - class.pdf.txt want.job <<'PY' || e2e_fail "the PDF's pages are not the rows' pages"
import sys
pages = open(sys.argv[1], encoding="utf-8").read().split("\f")
want = open(sys.argv[2], "rb").read().decode("utf-8").split("\f")
assert len(pages) == 4 and pages[3] == "", len(pages)
for got, page in zip(pages[:3], want[:3]):
    got_rows = [r.rstrip() for r in got.split("\n")][:25]
    want_rows = [r.rstrip() for r in page.split("\r\n")][:25]
    # pdftotext leaves out the blank rows at the end of a page
    got_rows += [""] * (25 - len(got_rows))
    assert got_rows == want_rows, (got_rows, want_rows)
PY
# To pictures: NAME-001.png on, in the rows' order; the second is the picture that a list of
# its row alone gives.
expect_status 0 "$program" --batch class.csv --printer ./class.png --record pictures.csv
pictures=(class*.png)
# The record names each row's own picture.
[[ "$(cut -d, -f2,4,5 pictures.csv | tail -n +2 | tr '\n' ' ')" == "1,./class-001.png,printed 2,./class-002.png,printed 3,./class-003.png,printed " ]] ||
  e2e_fail "the pictures' record: $(cat pictures.csv)"
[[ "${pictures[*]}" == "class-001.png class-002.png class-003.png" ]] ||
  e2e_fail "pictures: ${pictures[*]}"
[[ ! -e class.png ]] || e2e_fail "class.png written besides the numbered pictures"
grep -qx "kudocard: 3 certificates printed to ./class.png (pictures ./class-001.png to ./class-003.png)" err.log ||
  e2e_fail "summary: $(cat err.log)"
head -1 class.csv >second.csv
sed -n 3p class.csv >>second.csv
expect_status 0 "$program" --batch second.csv --printer ./second.png
cmp -s class-002.png second-001.png || e2e_fail "the second picture is not the second row's"
grep -qx "kudocard: 1 certificate printed to ./second.png (picture ./second-001.png)" err.log ||
  e2e_fail "one picture's summary: $(cat err.log)"
mkdir -p bare
expect_status 0 "$program" --batch class.csv --printer ./bare/.png
[[ $(find bare -type f -printf '%P\n' | sort | tr '\n' ' ') == "001.png 002.png 003.png " ]] ||
  e2e_fail "pictures of .png: $(ls -A bare)"
cmp -s class-001.png class-002.png && e2e_fail "two rows gave the same picture"

# 2b. A file that stops growing part way (a size limit of 10 KiB, room for four pages and a
# bit): the pages that went out stay whole, and the message says which did not.
{
  echo 'recipient,presenter,reason'
  for i in 1 2 3 4 5 6; do echo "Pupil $i,Ms Green,Kind"; done
} >six.csv
status=0
(ulimit -f 10; exec "$program" --batch six.csv --printer ./limited.txt) 2>err.log || status=$?
[[ "$status" == 1 ]] || e2e_fail "status $status with a size limit: $(cat err.log)"
[[ $(stat -c %s limited.txt) == $((4 * 2051)) ]] || e2e_fail "not 4 whole pages: $(stat -c %s limited.txt)"
grep -qx "kudocard: rows 1-4 went out to ./limited.txt; 5 failed: ./limited.txt: File too large; 6 was not tried" err.log ||
  e2e_fail "size limit: $(cat err.log)"

# 3. Problems on three lines: each reported with its line, status 2, nothing printed; the
# row that --fold cannot print first, with what to do.
printf '%s\n' 'recipient,presenter,reason' 'Ann Lee,Mr Brown,Best speller' \
  'Bo Chen,Ms Green' 'Cy Dee,Dr Who,Best €uro' 'Di,"Ed,why' >bad.csv
expect_status 2 "$program" --batch bad.csv --printer ./bad.txt
[[ ! -e bad.txt ]] || e2e_fail "something was printed from a list with problems"
python3 - err.log <<'PY' || e2e_fail "the problems as reported: $(cat err.log)"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
assert lines[0] == ("bad.csv: 1 row has letters with no form in code page 437, which --fold "
                    "cannot print either: write those names in Latin letters, or print the "
                    "other rows with --skip-unprintable"), lines
assert lines[1].startswith('bad.csv:4: the reason holds "€" (U+20AC) at character 6'), lines
assert lines[2] == "bad.csv:3: 2 fields where the header names 3 columns", lines
assert lines[3] == 'bad.csv:5: the quoted field that starts here is never closed (a missing ")', lines
assert lines[4] == "kudocard: nothing printed: bad.csv has 3 problems", lines
assert len(lines) == 5, lines
PY
# More than 50: the first 50, then how many more.
{
  echo 'recipient,presenter,reason'
  for i in $(seq 60); do echo "only,two"; done
} >many.csv
expect_status 2 "$program" --batch many.csv --printer ./many.txt
[[ $(grep -c '^many.csv:[0-9]*: 2 fields where' err.log) == 50 ]] || e2e_fail "not 50 shown"
grep -qx 'many.csv: 10 more problems not shown' err.log || e2e_fail "no count: $(tail -2 err.log)"
grep -q '^many.csv:51: ' err.log || e2e_fail "the 50 shown are not the first"

# 4. --dry-run: what it would do, nothing printed.
expect_status 0 "$program" --batch class.csv --dry-run --printer ./dry.txt
[[ ! -e dry.txt ]] || e2e_fail "--dry-run printed"
grep -qx "3 certificates for Ann Lee ... Cy Dee to ./dry.txt; nothing printed (--dry-run)" \
  out.log || e2e_fail "--dry-run said: $(cat out.log)"
KUDOCARD_PRINTER=./env.txt expect_status 0 "$program" --batch - --dry-run <class.csv
grep -q " to ./env.txt; " out.log || e2e_fail "KUDOCARD_PRINTER not used: $(cat out.log)"
expect_status 2 "$program" --batch bad.csv --dry-run --printer ./dry.txt
grep -q '^bad.csv:3: ' err.log || e2e_fail "--dry-run did not check"

# 5. Progress on a terminal: one line, rewritten in place no more than ten times a second,
# then the summary in its place. The destination is a named pipe read slowly, so that the
# run lasts a few seconds.
{
  echo 'recipient,presenter,reason'
  for i in $(seq 120); do echo "Pupil $i,Ms Green,Kind"; done
} >slow.csv
mkfifo slow.fifo
python3 - slow.fifo <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)  # a writer of its own, so a page's close is no end
open(sys.argv[1] + ".open", "w").close()
got = 0
while got < 120 * 2051:
    got += len(os.read(fd, 4096))
    time.sleep(0.03)
PY
reader_pid=$!
e2e_wait_until [ -e slow.fifo.open ] || true
e2e_start "$program" --batch slow.csv --printer ./slow.fifo
e2e_tmux pipe-pane -t e2e "cat >>$(printf '%q' "$E2E_DIR/pane.log")"
started=$SECONDS
e2e_wait_for "left"
e2e_screen | grep -Eq '^kudocard: [0-9]+/120 \[[#.]{24}\] [0-9]+:[0-9]{2} left' ||
  e2e_fail "no progress line"
status=$(e2e_wait_exit 60)
elapsed=$((SECONDS - started + 1))
wait "$reader_pid"
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
# What the pane shows, with the line that the dead-pane notice scrolled off the top.
shown=$(e2e_screen -S - | grep -v '^Pane is dead' | grep .)
[[ "$shown" == "kudocard: 120 certificates printed to ./slow.fifo" ]] ||
  e2e_fail "not the summary alone in the progress line's place: $shown"
updates=$(grep -o 'left' "$E2E_DIR/pane.log" | wc -l)
((updates >= 2 && updates <= 10 * elapsed + 2)) ||
  e2e_fail "$updates progress updates in $elapsed s"
# Not a terminal: the summary line alone.
expect_status 0 "$program" --batch slow.csv --printer ./quiet.txt
if [[ $(wc -l <err.log) != 1 ]] || grep -q $'\r' err.log; then e2e_fail "progress off a terminal"; fi

# catches_term PID: waits until the process has its handler for SIGTERM in place. The
# process must be the program by then: the shell's child that is to run it catches SIGTERM
# too, the shell's own handler, until it has set up its redirections and run the program.
catches_term() {
  local mask
  for _ in $(seq 400); do
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)
    [[ "$(readlink "/proc/$1/exe" 2>/dev/null)" == "$(realpath "$program")" ]] &&
      [[ -n "$mask" ]] && (( (16#$mask >> 14) & 1 )) && return 0
    sleep 0.05
  done
  e2e_fail "process $1 never caught SIGTERM"
}

# 6. SIGTERM part way: the run says which certificates went out and which did not, then
# ends as killed by the signal.
python3 - slow.fifo <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
open(sys.argv[1] + ".open2", "w").close()
got = 0
while True:
    got += len(os.read(fd, 4096))
    if got >= 40 * 2051:  # the pipe's 64 KiB are full again: pages have gone out
        open(sys.argv[1] + ".read", "w").close()
    time.sleep(0.05)
PY
reader_pid=$!
e2e_wait_until [ -e slow.fifo.open2 ] || true
"$program" --batch slow.csv --printer ./slow.fifo 2>term.log &
batch_pid=$!
e2e_wait_until [ -e slow.fifo.read ] || true
kill -TERM "$batch_pid"
status=0
wait "$batch_pid" || status=$?
kill "$reader_pid"
wait "$reader_pid" 2>/dev/null || true
[[ "$status" == $((128 + 15)) ]] || e2e_fail "status $status after SIGTERM: $(cat term.log)"
grep -Eqx 'kudocard: rows 1-[0-9]+ went out to ./slow.fifo; [0-9]+-120 were not tried: ./slow.fifo: cancelled.*' term.log ||
  e2e_fail "after SIGTERM: $(cat term.log)"

# A reader that stops reading: the hand-over's bound (shortened here) ends the job with the
# copy's notice, and the pages that went out are named.
python3 - slow.fifo <<'PY' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
open(sys.argv[1] + ".open3", "w").close()
time.sleep(30)
PY
reader_pid=$!
e2e_wait_until [ -e slow.fifo.open3 ] || true
status=0
KUDOCARD_TEST_PRINT_BOUND=1 "$program" --batch slow.csv --printer ./slow.fifo 2>stall.log ||
  status=$?
kill "$reader_pid"
wait "$reader_pid" 2>/dev/null || true
[[ "$status" == 1 ]] || e2e_fail "status $status for a reader that stops: $(cat stall.log)"
grep -Eqx 'kudocard: rows 1-[0-9]+ went out to ./slow.fifo; [0-9]+ failed: ./slow.fifo is not taking data.*; [0-9]+-120 were not tried' stall.log ||
  e2e_fail "reader that stops: $(cat stall.log)"

# A signal while standard input is still being read ends the run at once.
mkfifo in.fifo
exec 7<>in.fifo  # a writer that never writes
"$program" --batch - --printer ./never.txt <in.fifo 2>in.log &
batch_pid=$!
catches_term "$batch_pid"
kill -TERM "$batch_pid"
status=0
wait "$batch_pid" || status=$?
exec 7>&-
[[ "$status" == $((128 + 15)) ]] || e2e_fail "status $status after SIGTERM while reading: $(cat in.log)"
[[ ! -e never.txt ]] || e2e_fail "printed although stopped while reading"
grep -qx "kudocard: stopped by a signal; nothing printed" in.log || e2e_fail "$(cat in.log)"

# 7. Options and files that cannot be used.
expect_status 2 "$program" --batch nosuch.csv --printer ./x.txt
grep -qx "kudocard: cannot read nosuch.csv: No such file or directory" err.log ||
  e2e_fail "missing file: $(cat err.log)"
# The list as its own destination: refused before anything is added to it.
cp class.csv own.txt
expect_status 2 "$program" --batch own.txt --printer ./own.txt
cmp -s own.txt class.csv || e2e_fail "the list was written to"
grep -qx "kudocard: own.txt is also the destination: its pages would be added to it; nothing printed" err.log ||
  e2e_fail "own destination: $(cat err.log)"
expect_status 2 "$program" --batch class.csv --terminal
expect_status 2 "$program" --dry-run
expect_status 2 "$program" --batch
: >empty.csv
expect_status 2 "$program" --batch empty.csv --printer ./x.txt
grep -q '^empty.csv:1: the file is empty' err.log || e2e_fail "empty file: $(cat err.log)"
[[ ! -e x.txt ]] || e2e_fail "something was printed"
echo "PASS"
