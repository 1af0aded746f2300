#!/usr/bin/env bash
# The batch run to a real CUPS server started here: a list of three designs becomes one job
# titled "KUDOCARD certificates (3)" whose bytes at the printer are the three pages; a queue
# that refuses jobs gets nothing and the run says so with status 1; the default destination
# is named, and the record says what went out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_cups.test.sh KUDOCARD}
source "$here/cups_server.sh"
cups_start batch-cups
# A queue without a driver: the job's bytes go to the printer as they are.
lpadmin -p kudotest -E -v "socket://127.0.0.1:$lport"
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0

printf '%s\n' 'recipient,presenter,reason,border' 'Ann Lee,Mr Brown,Best speller,a' \
  'Bo Chen,Ms Green,"Kind, always",' 'Cy Dee,Dr Who,Tidiest desk,E' >class.csv
python3 "$here/certificate_page.py" print --pattern '@@' --recipient 'Ann Lee' \
  --reason 'Best speller' --presenter 'Mr Brown' --sheet-job >want.job
python3 "$here/certificate_page.py" print --recipient 'Bo Chen' --reason 'Kind, always' \
  --presenter 'Ms Green' --sheet-job >>want.job
python3 "$here/certificate_page.py" print --pattern '&&' --recipient 'Cy Dee' \
  --reason 'Tidiest desk' --presenter 'Dr Who' --sheet-job >>want.job

# One job, the three pages in its one connection to the printer.
status=0
"$program" --batch class.csv --printer kudotest 2>err.log || status=$?
[[ "$status" == 0 ]] || { cat err.log >&2; e2e_fail "exit status $status"; }
grep -Eqx 'kudocard: 3 certificates printed to kudotest \(job [0-9]+\)' err.log ||
  e2e_fail "summary: $(cat err.log)"
job=$(sed -E 's/.*\(job ([0-9]+)\)/\1/' err.log)
wait_file recv.1
compare_bytes recv.1 want.job "the job's bytes at the printer"
# The server's own record: the one job on the queue, under its title (the page log has a
# line for it once it has been printed).
jobs=$(lpstat -W all -o kudotest | wc -l)
[[ "$jobs" == 1 ]] || e2e_fail "$jobs jobs on the queue, not one"
end=$((SECONDS + E2E_TIMEOUT))
until grep -q "^kudotest [^ ]* $job .* KUDOCARD certificates (3) " "$cups/log/page_log" 2>/dev/null; do
  ((SECONDS <= end)) || e2e_fail "no job $job titled KUDOCARD certificates (3) in the page log"
  sleep 0.05
done

# To the default destination: named in the summary and in the record, each row printed.
lpadmin -d kudotest
status=0
env -u KUDOCARD_PRINTER "$program" --batch class.csv --record record.csv 2>err.log || status=$?
[[ "$status" == 0 ]] || { cat err.log >&2; e2e_fail "exit status $status to the default"; }
grep -Eqx 'kudocard: 3 certificates printed to the CUPS default destination \(kudotest, job [0-9]+\)' err.log ||
  e2e_fail "the default destination not named: $(cat err.log)"
wait_file recv.2
compare_bytes recv.2 want.job "the default destination's job at the printer"
[[ $(grep -Ec '^[0-9]+,[1-3],[^,]*,the CUPS default destination,printed,"kudotest, job [0-9]+"$' record.csv) == 3 ]] ||
  e2e_fail "the record: $(cat record.csv)"

# A queue that refuses jobs: nothing reaches the printer, the message says so, and the
# record has each row failed.
cupsreject kudotest
status=0
"$program" --batch class.csv --printer kudotest --record refused.csv 2>err.log || status=$?
[[ "$status" == 1 ]] || { cat err.log >&2; e2e_fail "exit status $status for a refusing queue"; }
grep -qx "kudocard: the job of 3 certificates was not accepted by kudotest: queue kudotest is not accepting jobs; nothing printed" err.log ||
  e2e_fail "refusing queue: $(cat err.log)"
sleep 0.3
[[ ! -e recv.3 ]] || e2e_fail "a refused job reached the printer"
# The rows the job had taken when it was refused (all three, or fewer when the refusal came
# first), each failed, none printed.
failed=$(grep -c ',kudotest,failed,queue kudotest is not accepting jobs$' refused.csv || true)
((failed >= 1 && failed == $(wc -l <refused.csv) - 1)) || e2e_fail "refused rows: $(cat refused.csv)"
echo "PASS"
