#!/usr/bin/env bash
# Served tabs printing to a real CUPS server (cups_server.sh), driven by serve_tab.py: each
# tab's job is named after its certificate, and the queue tells the tabs' jobs apart by their
# originating user, the session. With --offer-pdf the job reaches the queue and the tab is
# offered the PDF too, named after the recipient; without it, the tab is offered nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/cups_server.sh"
binary=$(realpath "${1:?usage: serve_cups.test.sh KUDOCARD-BINARY}")
e2e_require pdfinfo
cups_start serve-cups
unset KUDOCARD_PRINTER
# A queue that holds its jobs, so that Get-Jobs still names them.
lpadmin -p kudoheld -E -v "socket://127.0.0.1:$lport" -o job-hold-until-default=indefinite

# jobs_of QUEUE COUNT: the queue's jobs once it has COUNT of them.
jobs_of() {
  local end=$((SECONDS + E2E_TIMEOUT)) jobs
  while jobs=$(cups_jobs "$1") && [[ $(grep -c . <<<"$jobs") -lt $2 ]]; do
    ((SECONDS <= end)) || e2e_fail "the queue $1 has not $2 jobs: $jobs"
    sleep 0.2
  done
  echo "$jobs"
}

(cd "$E2E_DIR" && timeout 60 python3 "$here/serve_cups.py" "$binary" "$E2E_DIR" \
  "Ann Lee" "Zoë Núñez" -- --printer kudoheld) || e2e_fail "the tabs: $(cat "$E2E_DIR/server.err")"
jobs=$(jobs_of kudoheld 2 | sort)
echo "$jobs"
python3 - "$jobs" <<'PY' || e2e_fail "the tabs' jobs are not named and owned each its own: $jobs"
import sys
jobs = [line.split("|") for line in sys.argv[1].splitlines()]
assert sorted(name for name, _ in jobs) == ["Award certificate for Ann Lee",
                                            "Award certificate for Zoë Núñez"], jobs
users = {user for _, user in jobs}
assert len(users) == 2 and all(u.startswith("kudocard-session-") for u in users), users
PY
[[ ! -e "$E2E_DIR/downloads" ]] || e2e_fail "a tab printing to a queue was offered a file"

# The pupil's own copy beside the room's.
(cd "$E2E_DIR" && timeout 60 python3 "$here/serve_cups.py" "$binary" "$E2E_DIR" \
  "Zoë Núñez" -- --printer kudoheld --offer-pdf) || e2e_fail "the tab: $(cat "$E2E_DIR/server.err")"
jobs=$(jobs_of kudoheld 3)
grep -q "^Award certificate for Zoë Núñez|kudocard-session-1$" <<<"$jobs" ||
  e2e_fail "the job with the pupil's copy did not reach the queue: $jobs"
pdf="$E2E_DIR/downloads/1/Zoë_Núñez.pdf"
[[ -f "$pdf" ]] || e2e_fail "the tab was not offered Zoë_Núñez.pdf: $(ls -R "$E2E_DIR/downloads" 2>&1)"
pdfinfo "$pdf" | grep -q "^Title: *Award certificate for Zoë Núñez$" ||
  e2e_fail "the PDF offered is not the certificate: $(pdfinfo "$pdf" 2>&1)"
echo "PASS"
