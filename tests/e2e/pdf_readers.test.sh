#!/usr/bin/env bash
# The batch's PDF as five independent readers take it (pypdf, pdfminer, pdftotext, MuPDF and
# pdf.js): every row of every page back as the text printer prints it; qpdf finds nothing
# to repair; the trailer has an identifier; the header says 1.5; the file is dated by its
# list and a second run of the list makes the same bytes, while a list from standard input
# is dated when it is printed; the catalog gives the language and has the viewer show the
# title. With --pdf-archive (in a batch, and the menu's F in tmux) the same rows come back,
# PDFBox's preflight finds a valid PDF/A-1b file, and the structure tree holds a P for each row with words whose marked
# content is the row's words, the art marked as artifacts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: pdf_readers.test.sh KUDOCARD}
e2e_require qpdf pdftotext pdfinfo mutool node npm cmp tmux
e2e_init pdf_readers
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

# A Python with Debian's pypdf and pdfminer (the first python3 on the PATH may be another).
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pypdf, pdfminer' 2>/dev/null; then python=$candidate; break; fi
done
[[ -n "$python" ]] || e2e_skip "no python3 with pypdf and pdfminer"

# pdfjs-dist, as pdf_readers/package-lock.json pins it, in the build tree; installed again
# when the lock changes. Its optional canvas is for drawing, which this leaves alone.
modules="${KUDOCARD_BUILD:-$E2E_DIR}/pdf-readers"
if ! cmp -s "$here/pdf_readers/package-lock.json" "$modules/package-lock.json" 2>/dev/null ||
  [[ ! -d "$modules/node_modules/pdfjs-dist" ]]; then
  rm -rf "$modules" && mkdir -p "$modules"
  cp "$here/pdf_readers/package.json" "$here/pdf_readers/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --omit=optional --no-audit --no-fund --loglevel=error) >&2 ||
    e2e_fail "npm ci of pdfjs-dist failed"
fi
cp "$here/pdf_readers/rows.mjs" "$modules/rows.mjs"

cat >list.csv <<'CSV'
recipient,presenter,reason,border
Zoë Núñez,Mr Brown,"For spelling ""Ångström"" right",A
Ann (the elder),Ms García,Best reader \ week 3,<>
CSV
touch -d @1700000000 list.csv

"$program" --batch list.csv --printer ./rows.txt 2>err.log || e2e_fail "text: $(cat err.log)"
"$program" --batch list.csv --printer ./a.pdf 2>err.log || e2e_fail "PDF: $(cat err.log)"
"$python" "$here/pdf_readers.py" rows a.pdf rows.txt "$modules" || e2e_fail "a reader lost rows"

checked=$(qpdf --check a.pdf 2>&1) || e2e_fail "qpdf: $checked"
grep -q "No syntax or stream encoding errors" <<<"$checked" || e2e_fail "qpdf: $checked"
[[ $(head -1 a.pdf) == "%PDF-1.5" ]] || e2e_fail "header: $(head -1 a.pdf)"
grep -aqE '^<< /Size [0-9]+ /Root 1 0 R /Info 3 0 R /ID \[<[0-9A-F]{32}> <[0-9A-F]{32}>\] >>$' a.pdf ||
  e2e_fail "no identifier in the trailer: $(grep -a -A1 '^trailer' a.pdf)"

"$program" --batch list.csv --printer ./b.pdf 2>err.log || e2e_fail "PDF again: $(cat err.log)"
cmp a.pdf b.pdf || e2e_fail "a second run of the list made other bytes"
"$program" --batch - --printer ./stdin.pdf < <(cat list.csv) 2>err.log || e2e_fail "stdin: $(cat err.log)"
now=$(date -u +%s)

"$python" - a.pdf stdin.pdf "$now" <<'PY' || e2e_fail "the catalog or the dates"
import sys
from datetime import datetime, timezone
import pypdf

def made(path):
    stamp = pypdf.PdfReader(path).metadata["/CreationDate"]
    return datetime.strptime(stamp, "D:%Y%m%d%H%M%SZ").replace(tzinfo=timezone.utc).timestamp()

listed, piped, now = sys.argv[1], sys.argv[2], int(sys.argv[3])
root = pypdf.PdfReader(listed).trailer["/Root"]
assert root["/Lang"] == "en", root
assert root["/ViewerPreferences"]["/DisplayDocTitle"] == True, root  # noqa: E712, a PDF boolean
assert made(listed) == 1700000000, made(listed)
assert now - 120 <= made(piped) <= now, (made(piped), now)
PY
# --pdf-archive: PDFBox's preflight (Debian's libpdfbox2-java and what it needs).
"$program" --batch list.csv --printer ./archive.pdf --pdf-archive 2>err.log ||
  e2e_fail "archive: $(cat err.log)"
"$python" "$here/pdf_readers.py" rows archive.pdf rows.txt "$modules" ||
  e2e_fail "a reader lost rows of the archive file"
checked=$(qpdf --check archive.pdf 2>&1) || e2e_fail "qpdf, archive: $checked"
grep -q "No syntax or stream encoding errors" <<<"$checked" || e2e_fail "qpdf, archive: $checked"
"$python" "$here/pdf_readers.py" tagged archive.pdf list.csv || e2e_fail "the structure tree"
jars=/usr/share/java
classes=$jars/preflight.jar:$jars/pdfbox2.jar:$jars/fontbox2.jar:$jars/xmpbox.jar
classes+=:$jars/commons-logging.jar:$jars/javax.activation.jar:$jars/jaxb-api.jar
if ! command -v java >/dev/null || [[ ! -f $jars/preflight.jar ]]; then
  e2e_skip "no PDFBox preflight"
fi
preflight=$(java -cp "$classes" org.apache.pdfbox.preflight.Validator_A1b archive.pdf 2>&1) ||
  e2e_fail "preflight: $preflight"
grep -qx "The file archive.pdf is a valid PDF/A-1b file" <<<"$preflight" ||
  e2e_fail "preflight: $preflight"
# The menu's F with --pdf-archive, in a terminal (tmux): the same option reaches its printer.
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --terminal --printer ./menu.pdf --pdf-archive
e2e_wait_for "Press any key"
e2e_keys Space
menu=$(e2e_spaced "Welcome to KUDO-CARDS")
e2e_wait_for "$menu"
e2e_choose a "$(e2e_spaced "who is to be awarded the")" "Zoë Núñez"
e2e_type f; e2e_keys Enter
e2e_wait_until [ -s menu.pdf ] || e2e_fail "F made no PDF"
e2e_type q; e2e_keys Enter
e2e_wait_exit >/dev/null
preflight=$(java -cp "$classes" org.apache.pdfbox.preflight.Validator_A1b menu.pdf 2>&1) ||
  e2e_fail "preflight, the menu's PDF: $preflight"
grep -q "Presented to: Zoë Núñez" < <(pdftotext -layout menu.pdf -) || e2e_fail "the menu's PDF"
grep -q "^CreationDate: " < <(pdfinfo menu.pdf) || e2e_fail "the menu's PDF has no date"

# And the plain file is not one: what the preflight passes is the archive option's doing.
if java -cp "$classes" org.apache.pdfbox.preflight.Validator_A1b a.pdf >/dev/null 2>&1; then
  e2e_fail "the plain PDF passed as PDF/A-1b"
fi
echo "pdf readers: ok"
