#!/usr/bin/env bash
# The batch's file per row on real disks other than the build's own, with the real program:
# a FAT image (mkfs.vfat, mounted through fusefat), which tells no case apart and refuses
# \ : * ? " < > | in names, gets one file for every row it says it printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_disks.test.sh KUDOCARD}
e2e_require python3 mkfs.vfat fusefat fusermount
[[ -e /dev/fuse ]] || e2e_skip "no /dev/fuse"
e2e_init batch_disks
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

mounted=()
unmount_all() {
  local point
  for point in "${mounted[@]}"; do fusermount -u "$point" 2>/dev/null || true; done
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

echo "PASS batch_disks"
