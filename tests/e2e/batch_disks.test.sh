#!/usr/bin/env bash
# The batch on real disks other than the build's own, with the real program: a FAT image
# (mkfs.vfat, mounted through fusefat), which tells no case apart and refuses \ : * ? " < > |
# in names, gets one file for every row it says it printed; a full disk (a small tmpfs, as
# root) leaves a record of whole lines that says from which row on nothing was recorded, and
# a later run adds its lines after a line end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_disks.test.sh KUDOCARD}
e2e_require python3 mkfs.vfat fusefat fusermount
[[ -e /dev/fuse ]] || e2e_skip "no /dev/fuse"
[[ $(id -u) == 0 ]] || e2e_skip "a tmpfs is mounted as root only"
e2e_init batch_disks
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

mounted=()
unmount_all() {
  local point
  for point in "${mounted[@]}"; do
    fusermount -u "$point" 2>/dev/null || umount "$point" 2>/dev/null || true
  done
  e2e_cleanup
}
trap unmount_all EXIT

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

# fat_disk DIR: a fresh 8 MB FAT image mounted read-write on DIR.
fat_disk() {
  mkdir -p "$1"
  truncate -s 8M "$1.img"
  mkfs.vfat "$1.img" >/dev/null
  fusefat -o rw+ "$1.img" "$1" >/dev/null 2>&1 || e2e_skip "fusefat cannot mount here"
  mounted+=("$PWD/$1")
}

# --- 1. Case-blind names are refused at the check; names FAT refuses are made safe -----------
cat >pupils.csv <<'CSV'
recipient,presenter,reason
Ann,Ms G,Best
ann,Ms G,Best
ANN,Ms G,Best
"Robert ""Bobby"" Tables",Ms G,Best
CON,Ms G,Best
CSV
fat_disk stick
expect_status 2 "$program" --batch pupils.csv --printer 'stick/{recipient}.txt'
grep -qx "pupils.csv:3: stick/ann.txt is row 1's file (line 2) on a disk that does not tell case apart (a USB stick, a Windows or Mac share)" err.log ||
  e2e_fail "ann: $(cat err.log)"
grep -q "^pupils.csv:4: stick/ANN.txt is row 1's file" err.log || e2e_fail "ANN: $(cat err.log)"
grep -qx "kudocard: nothing printed: pupils.csv has 2 problems" err.log || e2e_fail "$(cat err.log)"
[[ -z $(ls -A stick) ]] || e2e_fail "printed before the check's end: $(ls -A stick)"

# With the row in the name, every row is a file of its own there, and each file is its row's.
expect_status 0 "$program" --batch pupils.csv --printer 'stick/{row}-{recipient}.txt' \
  --record record.csv
[[ $(find stick -type f | wc -l) == 5 ]] || e2e_fail "files on the stick: $(ls stick)"
for name in 1-Ann 2-ann 3-ANN 4-Robert__Bobby__Tables 5-CON; do
  [[ -f "stick/$name.txt" ]] || e2e_fail "no stick/$name.txt: $(ls stick)"
done
grep -q "Robert \"Bobby\" Tables" "stick/4-Robert__Bobby__Tables.txt" ||
  e2e_fail "row 4's file holds another page"
[[ $(grep -c ',printed,' record.csv) == 5 ]] || e2e_fail "record: $(cat record.csv)"

# A device's name alone, which Windows takes for the device: made safe, and printed.
printf 'recipient,presenter,reason\nCON,Ms G,Best\n' >con.csv
expect_status 0 "$program" --batch con.csv --printer 'stick/{recipient}.txt'
[[ -f stick/CON_.txt ]] || e2e_fail "CON: $(ls stick)"

# --- 2. A full disk: the record holds whole lines and says where it stopped -----------------
python3 - >many.csv <<'PY'
print("recipient,presenter,reason")
for i in range(3000):
    print(f"Pupil number {i},Ms Garc\u00eda,Best speller")
PY
mkdir full
mount -t tmpfs -o size=16k tmpfs full || e2e_skip "no tmpfs here"
mounted+=("$PWD/full")
expect_status 1 "$program" --batch many.csv --printer /dev/null --record full/record.csv
python3 - full/record.csv err.log <<'PY' || e2e_fail "the record on a full disk: $(cat err.log)"
import csv, re, sys
data = open(sys.argv[1], encoding="utf-8").read()
assert data.endswith("\n"), "the record ends in half a line"
rows = list(csv.reader(data.splitlines()))
assert rows[0] == ["line", "row", "recipient", "destination", "status", "detail"], rows[0]
for n, row in enumerate(rows[1:], start=1):
    assert len(row) == 6 and row[1] == str(n) and row[4] == "printed", row
said = open(sys.argv[2], encoding="utf-8").read()
m = re.fullmatch(r"kudocard: rows 1-(\d+) went out to /dev/null; (\d+)-3000 were not tried: "
                 r"the record full/record\.csv: No space left on device: nothing recorded "
                 r"from row (\d+) on\n", said)
assert m, said
out, not_tried, unrecorded = map(int, m.groups())
recorded = len(rows) - 1
assert unrecorded == recorded + 1, (unrecorded, recorded)
assert not_tried == out + 1 and out < 3000, said
# It stopped at the next row: no more than the job's queue went out unrecorded.
assert out - recorded <= 64, (out, recorded)
PY

# A record cut short by an earlier run: the next run's lines start on a line of their own.
printf 'line,row,recipient,destination,status,detail
2,1,Ann,/dev/null,prin' >torn.csv
expect_status 0 "$program" --batch pupils.csv --printer /dev/null --record torn.csv
[[ "$(sed -n 2p torn.csv)" == "2,1,Ann,/dev/null,prin" && "$(sed -n 3p torn.csv)" == 2,1,Ann,/dev/null,printed, ]] ||
  e2e_fail "after a torn line: $(cat torn.csv)"

echo "PASS batch_disks"
