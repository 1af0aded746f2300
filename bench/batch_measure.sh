#!/usr/bin/env bash
# Measures the batch run of the real program, side by side in one run with cupsfilter:
#  - 10,000 rows to a text file and to one PDF (certificates a second), plain and with
#    --pdf-archive, and cupsfilter turning the same 10,000 text pages into one PDF, each on
#    one core (taskset);
#  - 10,000 rows to a PDF each ({row}.pdf), certificates a second, and the same on one core;
#  - the peak memory (maximum resident set) for 1,000 rows and for 100,000 rows to a text
#    file and to one PDF, plain and with --pdf-archive, which should stay within 10 % of
#    each other;
#  - 1, 2, 4 and 8 shards of 20,000 rows to a PDF each under GNU parallel: the total time
#    and the speed-up over one;
#  - the peak memory of a dry run to a file per row named without {row}, whose names are all
#    checked for clashes, for 1,000 rows and for 4,000,000 (at most 8 MiB apart).
#   bench/batch_measure.sh [KUDOCARD] [names]   (default: build/flow/kudocard; names: that
#                                                last measurement alone)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$top/build/flow/kudocard}
[[ -x "$program" ]] || { echo "no program at $program (build it first)" >&2; exit 2; }
program=$(realpath "$program")  # the runs below are in a directory of their own
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
command -v parallel >/dev/null || { echo "needs GNU parallel (Debian package parallel)" >&2; exit 2; }
# One core for the PDF side by side: the one the script starts on.
core=$(taskset -pc $$ | sed -E 's/.*: ([0-9]+).*/\1/')
one_core=(taskset -c "$core")
work=$(mktemp -d "${TMPDIR:-/tmp}/kudocard-batch-measure.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# list ROWS FILE: a class list with every field filled in, accents included.
list() {
  python3 - "$1" >"$2" <<'PY'
import sys
print("recipient,presenter,reason,border")
for i in range(int(sys.argv[1])):
    print(f'Pupil Number {i},Ms Garc\u00eda,"Best speller, week {i % 40}",{"ABCDEF"[i % 6]}')
PY
}

# timed NAME CMD...: runs CMD; prints nothing, leaves its seconds and peak KB in NAME.time.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$name.time" "$@" >/dev/null 2>"$name.log" || {
    cat "$name.log" >&2
    echo "$name failed" >&2
    exit 1
  }
}
# best NAME CMD...: timed three times, the fastest kept (the machine may be busy with others).
best() {
  local name=$1
  shift
  timed "$name" "$@"
  cp "$name.time" "$name.best"
  for _ in 2 3; do
    timed "$name" "$@"
    if awk -v b="$(cut -d' ' -f1 "$name.best")" '{exit !($1 < b)}' "$name.time"; then
      cp "$name.time" "$name.best"
    fi
  done
  cp "$name.best" "$name.time"
}
seconds() { cut -d' ' -f1 "$1.time"; }
peak_kb() { cut -d' ' -f2 "$1.time"; }
rate() { python3 -c "import sys; print(f'{int(sys.argv[1]) / max(float(sys.argv[2]), 0.001):,.0f}')" "$@"; }

# The names' check: a dry run names every row's file and compares them all.
names_memory() {
  list 1000 names-small.csv
  list 4000000 names-large.csv
  timed names_small "$program" --batch names-small.csv --printer 'names/{recipient}.pdf' --dry-run
  timed names_large "$program" --batch names-large.csv --printer 'names/{recipient}.pdf' --dry-run
  rm -f names-large.csv
  local above=$(($(peak_kb names_large) - $(peak_kb names_small)))
  echo "| Dry run, a file per row without {row} | peak memory | time |"
  echo "|---|---|---|"
  echo "| 1,000 rows | $(peak_kb names_small) KB | $(seconds names_small) s |"
  echo "| 4,000,000 rows | $(peak_kb names_large) KB ($above KB above) | $(seconds names_large) s |"
}
mkdir -p names
if [[ "${2:-}" == names ]]; then
  names_memory
  exit 0
fi

list 10000 ten.csv
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
best text sh -c 'rm -f ten.txt; exec "$0" --batch ten.csv --printer ./ten.txt' "$program"
pages=$(python3 -c "import sys; print(open(sys.argv[1], 'rb').read().count(b'\f'))" ten.txt)
[[ "$pages" == 10000 ]] || { echo "the text file has $pages pages" >&2; exit 1; }

best pdf "${one_core[@]}" "$program" --batch ten.csv --printer ./ten.pdf
pdf_pages=$(pdfinfo ten.pdf 2>/dev/null | awk '/^Pages:/ {print $2}')
pdf_result="$(seconds pdf) s, $(rate 10000 "$(seconds pdf)")/s ($pdf_pages pages)"
best archive "${one_core[@]}" "$program" --batch ten.csv --printer ./ten-archive.pdf --pdf-archive
archive_pages=$(pdfinfo ten-archive.pdf 2>/dev/null | awk '/^Pages:/ {print $2}')
archive_result="$(seconds archive) s, $(rate 10000 "$(seconds archive)")/s ($archive_pages pages)"

cupsfilter_result="(cupsfilter not installed)"
if command -v cupsfilter >/dev/null || [[ -x /usr/sbin/cupsfilter ]]; then
  cupsfilter=$(command -v cupsfilter || echo /usr/sbin/cupsfilter)
  # shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
  best cupsfilter "${one_core[@]}" sh -c \
    'exec "$0" -m application/pdf -i text/plain ten.txt >cupsfilter.pdf 2>/dev/null' "$cupsfilter"
  cupsfilter_result="$(seconds cupsfilter) s, $(rate 10000 "$(seconds cupsfilter)")/s"
  ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / max(float(sys.argv[2]), 0.001):.2f}')" \
    "$(seconds cupsfilter)" "$(seconds pdf)")
  archive_ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / max(float(sys.argv[2]), 0.001):.2f}')" \
    "$(seconds cupsfilter)" "$(seconds archive)")
  cupsfilter_result+=" (kudocard's PDF $ratio x as fast, with --pdf-archive $archive_ratio x)"
fi

mkdir -p rows
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
best rows sh -c 'rm -f rows/*.pdf; exec "$0" --batch ten.csv --printer "rows/{row}.pdf"' "$program"
row_files=$(find rows -name '*.pdf' | wc -l)
[[ "$row_files" == 10000 ]] || { echo "$row_files files, not 10000" >&2; exit 1; }
# The same on one core: a file per row is written on a thread of its own while the next row
# is drawn, so the rate above counts the cores it is given.
# shellcheck disable=SC2016 # the command line is the inner shell's: it expands it
best rows_one_core "${one_core[@]}" sh -c 'rm -f rows/*.pdf; exec "$0" --batch ten.csv --printer "rows/{row}.pdf"' "$program"

list 1000 thousand.csv
list 100000 hundred-thousand.csv
timed small "$program" --batch thousand.csv --printer ./thousand.txt
timed large "$program" --batch hundred-thousand.csv --printer ./hundred-thousand.txt
timed small_pdf "$program" --batch thousand.csv --printer ./thousand.pdf
timed large_pdf "$program" --batch hundred-thousand.csv --printer ./hundred-thousand.pdf
rm -f hundred-thousand.pdf
timed small_archive "$program" --batch thousand.csv --printer ./thousand.pdf --pdf-archive
timed large_archive "$program" --batch hundred-thousand.csv --printer ./hundred-thousand.pdf \
  --pdf-archive
rm -f hundred-thousand.pdf
growth_of() {
  python3 -c "import sys; print(f'{100 * (int(sys.argv[2]) / int(sys.argv[1]) - 1):+.1f} %')" "$@"
}
growth=$(growth_of "$(peak_kb small)" "$(peak_kb large)")
pdf_growth=$(growth_of "$(peak_kb small_pdf)" "$(peak_kb large_pdf)")
archive_growth=$(growth_of "$(peak_kb small_archive)" "$(peak_kb large_archive)")

# Shards: 20,000 rows to a PDF each, in 1, 2, 4 and 8 processes under GNU parallel.
list 20000 twenty.csv
shard_rows=""
for n in 1 2 4 8; do
  rm -rf shards && mkdir shards
  start=$(date +%s.%N)
  parallel --will-cite --halt now,fail=1 -j"$n" -q "$program" --batch twenty.csv \
    --printer 'shards/{row}.pdf' --shard "{}/$n" ::: $(seq "$n") 2>shards.log ||
    { cat shards.log >&2; echo "$n shards failed" >&2; exit 1; }
  took=$(python3 -c "import sys, time; print(f'{time.time() - float(sys.argv[1]):.2f}')" "$start")
  made=$(find shards -name '*.pdf' | wc -l)
  [[ "$made" == 20000 ]] || { echo "$n shards made $made files" >&2; exit 1; }
  [[ $n == 1 ]] && one_shard=$took
  speedup=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" \
    "$one_shard" "$took")
  shard_rows+="| $n | $took s | $(rate 20000 "$took")/s | $speedup x |"$'\n'
done
rm -rf shards rows

echo "| 10,000 certificates | time, rate |"
echo "|---|---|"
echo "| kudocard --batch to a text file | $(seconds text) s, $(rate 10000 "$(seconds text)")/s |"
echo "| kudocard --batch to a PDF, one core | $pdf_result |"
echo "| kudocard --batch to a PDF with --pdf-archive, one core | $archive_result |"
echo "| cupsfilter, the same text pages to one PDF, one core | $cupsfilter_result |"
echo "| kudocard --batch to a PDF per row ({row}.pdf) | $(seconds rows) s, $(rate 10000 "$(seconds rows)")/s |"
echo "| kudocard --batch to a PDF per row, one core | $(seconds rows_one_core) s, $(rate 10000 "$(seconds rows_one_core)")/s |"
echo
echo "| Rows to a text file | peak memory |"
echo "|---|---|"
echo "| 1,000 | $(peak_kb small) KB |"
echo "| 100,000 | $(peak_kb large) KB ($growth) |"
echo "| 1,000 to one PDF | $(peak_kb small_pdf) KB |"
echo "| 100,000 to one PDF | $(peak_kb large_pdf) KB ($pdf_growth) |"
echo "| 1,000 to one PDF, --pdf-archive | $(peak_kb small_archive) KB |"
echo "| 100,000 to one PDF, --pdf-archive | $(peak_kb large_archive) KB ($archive_growth) |"
echo
echo "| Shards of 20,000 rows, a PDF each, GNU parallel | total time | rate | speed-up |"
echo "|---|---|---|---|"
printf '%s' "$shard_rows"
echo
names_memory
