#!/usr/bin/env bash
# Served tabs printing to a real CUPS server (cups_server.sh), driven by serve_tab.py: each
# tab's job is named after its certificate, and the queue tells the tabs' jobs apart by their
# originating user, the session. With --offer-pdf the job reaches the queue and the tab is
# offered the PDF too, named after the recipient; without it, the tab is offered nothing. Each
# tab's status line, and its session's log line, name the job the server lists for it, in the
# scripted tabs and in real browsers (chromium, firefox-esr).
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
# Each tab's status line names the queue and its job as the server numbers it, and so does
# its session's log line.
ids=$(cups_jobs kudoheld job-id job-originating-user-name)
python3 - "$ids" "$E2E_DIR/tab.texts" "$E2E_DIR/server.err" <<'PY' ||
import re, sys
jobs = {int(user.rsplit("-", 1)[1]): int(job)
        for job, user in (line.split("|") for line in sys.argv[1].splitlines())}
told = sorted(int(n) for n in re.findall(r"^printed kudoheld, job (\d+)$", open(sys.argv[2]).read(), re.M))
assert told == sorted(jobs.values()), (told, jobs)
logged = {int(s): int(j) for s, j in re.findall(
    r"session (\d+) from \S+ print: destination kudoheld, result handed_over, job (\d+)$",
    open(sys.argv[3]).read(), re.M)}
assert logged == jobs, (logged, jobs)
PY
  e2e_fail "the tabs were told, or the log says, other jobs than the queue's: $ids; $(cat "$E2E_DIR/tab.texts"); $(grep print "$E2E_DIR/server.err")"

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

# In real browsers (browser/serve_check.mjs): Debian's chromium, and firefox-esr where it is
# installed. The tab's status line after F names the queue and the job the server lists for
# its session.
if command -v chromium >/dev/null && command -v node >/dev/null && command -v convert >/dev/null; then
  modules=$(e2e_browser_modules) || e2e_fail "puppeteer-core could not be installed"
  cp "$here/browser/serve_check.mjs" "$modules/"
  browsers=(chromium)
  if [[ -x /usr/bin/firefox-esr ]]; then
    browsers+=(firefox)
  else
    echo "firefox-esr is not installed: the second browser's status line is not looked at"
  fi
  count=3
  for browser in "${browsers[@]}"; do
    before=$(cups_jobs kudoheld job-id)
    rm -f "$E2E_DIR/queue-status"
    KUDOCARD_E2E="$here" KUDOCARD_E2E_QUEUE=kudoheld node "$modules/serve_check.mjs" "$browser" "$binary" "$E2E_DIR" queue ||
      e2e_fail "$browser"
    IFS='|' read -r session status <"$E2E_DIR/queue-status"
    count=$((count + 1))
    jobs_of kudoheld "$count" >/dev/null
    # The one job the browser's session added, and its user the session.
    job=$(comm -13 <(sort <<<"$before") <(cups_jobs kudoheld job-id | sort))
    if ! grep -qx "$job|kudocard-session-$session" <(cups_jobs kudoheld job-id job-originating-user-name) ||
      [[ "$status" != "Printed to kudoheld, job $job" ]]; then
      e2e_fail "$browser: the tab's status line says '$status' (session $session); the queue: $(cups_jobs kudoheld job-id job-originating-user-name)"
    fi
    echo "$browser: '$status', the queue's job $job of kudocard-session-$session"
  done
else
  echo "chromium, node or convert is not installed: the browser's status line is not looked at"
fi
echo "PASS"
