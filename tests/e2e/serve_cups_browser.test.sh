#!/usr/bin/env bash
# The pupil's own copy beside the room's printer, in real browsers (browser/serve_copy.mjs):
# `--serve --printer QUEUE --offer-pdf` with a real CUPS server (cups_server.sh); in Debian's
# chromium, and firefox-esr where it is installed, a tab types the name Zoë Núñez and prints
# with F: the job is in the queue, named after the certificate and owned by the tab's
# session, and the browser saves Zoë_Núñez.pdf, a PDF whose text holds the name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/cups_server.sh"
binary=$(realpath "${1:?usage: serve_cups_browser.test.sh KUDOCARD-BINARY}")
e2e_require chromium node npm pdftotext
cups_start serve-cups-browser
unset KUDOCARD_PRINTER
# A queue that holds its jobs, so that Get-Jobs still names them.
lpadmin -p kudoheld -E -v "socket://127.0.0.1:$lport" -o job-hold-until-default=indefinite

modules=$(e2e_browser_modules) || e2e_fail "puppeteer-core could not be installed"
cp "$here/browser/serve_copy.mjs" "$modules/"

browsers=(chromium)
if [[ -x /usr/bin/firefox-esr ]]; then
  browsers+=(firefox)
else
  echo "firefox-esr is not installed: the second browser's case is not run"
fi
count=0
for browser in "${browsers[@]}"; do
  said=$(timeout 120 node "$modules/serve_copy.mjs" "$browser" "$binary" "$E2E_DIR" kudoheld) ||
    e2e_fail "$browser: $said"
  session=${said##*session }
  count=$((count + 1))
  jobs=$(cups_jobs kudoheld)
  [[ $(grep -c . <<<"$jobs") == "$count" ]] || e2e_fail "$browser: the queue holds, not $count jobs: $jobs"
  [[ $(tail -n 1 <<<"$jobs") == "Award certificate for Zoë Núñez|kudocard-session-$session" ]] ||
    e2e_fail "$browser: the tab's job is not in the queue as its certificate's and its session's: $jobs"
  echo "$browser: $said, the job and the copy"
done
echo "PASS"
