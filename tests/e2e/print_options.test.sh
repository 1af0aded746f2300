#!/usr/bin/env bash
# A CUPS job carries the same options however its destination is found: with one request
# of the program's own when no saved options (lpoptions) exist, and with libcups's lookup
# when they do. The queue's own defaults (cpi, orientation, number-up) reach the job either
# way, and the layout follows them as it follows options the user set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: print_options.test.sh KUDOCARD}
source "$here/cups_server.sh"
e2e_require ipptool
CUPS_ACCESS_LOG_LEVEL=all cups_start print-options
lpadmin -p kudoopts -E -v "socket://127.0.0.1:$lport" \
  -o cpi-default=12 -o orientation-requested-default=3 -o number-up-default=2
cd "$E2E_DIR"
export ASAN_OPTIONS=detect_leaks=0 HOME="$E2E_DIR"
unset PRINTER LPDEST
printf '%s\n' 'recipient,presenter,reason' 'Ann Lee,Mr Brown,Best speller' >class.csv

cat >job.test <<'TEST'
{
	NAME "the job's attributes"
	OPERATION Get-Job-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri job-uri $uri
	ATTR keyword requested-attributes all
	STATUS successful-ok
}
TEST

# print_job: prints the list, the operations it asked of the server to ops.N, the job's
# attributes to job.N.json.
runs=0
print_job() {
  runs=$((runs + 1))
  local before status=0
  before=$(wc -l <"$cups/log/access_log")
  "$program" --batch class.csv --printer kudoopts 2>err.log || status=$?
  [[ "$status" == 0 ]] || { cat err.log >&2; e2e_fail "run $runs: exit status $status"; }
  local job
  job=$(sed -nE 's/.*\(job ([0-9]+)\)$/\1/p' err.log)
  [[ -n "$job" ]] || e2e_fail "run $runs: no job in $(cat err.log)"
  tail -n +"$((before + 1))" "$cups/log/access_log" | grep -o '"POST [^"]*" [0-9]* [0-9]* [A-Za-z-]*' |
    awk '{ print $NF }' >"ops.$runs"
  # Once the job is completed: before, its completion's time is an attribute with no value,
  # which ipptool writes as no JSON reads.
  local end=$((SECONDS + E2E_TIMEOUT))
  until ipptool -j "ipp://$CUPS_SERVER/jobs/$job" job.test >"job.$runs.json" &&
    grep -q '"job-state": 9,' "job.$runs.json"; do
    ((SECONDS <= end)) || e2e_fail "run $runs: job $job not completed: $(cat "job.$runs.json")"
    sleep 0.1
  done
}

# No lpoptions anywhere libcups looks: one request finds the queue, for the batch's check
# before its first page and again for the job, which then sends itself.
print_job
if [[ -e /etc/cups/lpoptions ]]; then
  echo "note: /etc/cups/lpoptions exists here, so the program leaves every lookup to libcups" >&2
else
  [[ "$(tr '\n' ' ' <ops.1)" == "Get-Printer-Attributes Get-Printer-Attributes Print-Job " ]] ||
    e2e_fail "without lpoptions, the requests were: $(tr '\n' ' ' <ops.1)"
fi

# Saved options for another queue only: libcups's lookup, and the same job.
echo "Dest otherqueue cpi=10" >"$cups/conf/lpoptions"
print_job
grep -qx "Print-Job" ops.2 || e2e_fail "no job in the second run: $(tr '\n' ' ' <ops.2)"
[[ $(wc -l <ops.2) -gt $(wc -l <ops.1) || -e /etc/cups/lpoptions ]] ||
  e2e_fail "with lpoptions, libcups's lookup was not asked: $(tr '\n' ' ' <ops.2)"

python3 - job.1.json job.2.json <<'PY' || e2e_fail "the two jobs differ"
import json, re, sys
def job(path):
    groups = json.load(open(path))
    attrs = next(g for g in groups if g.get("group-tag") == "job-attributes-tag")
    # What differs between any two jobs: their numbers, times, states and counts.
    volatile = re.compile(r"^(job-id|job-uri|job-uuid|job-printer-uri|job-state.*|time-at-.*|"
                          r"date-time-at-.*|job-printer-up-time|job-k-octets|number-of-documents|"
                          r".*-completed|job-originating-host-name|job-printer-state-.*|"
                          r"job-media-progress|job-more-info|document-.*|job-sheets-col)$")
    return {k: v for k, v in attrs.items() if k != "group-tag" and not volatile.match(k)}
one, two = job(sys.argv[1]), job(sys.argv[2])
if one != two:
    for k in sorted(set(one) | set(two)):
        if one.get(k) != two.get(k):
            print(f"{k}: {one.get(k)!r} without lpoptions, {two.get(k)!r} with", file=sys.stderr)
    sys.exit(1)
for name, want in (("cpi", 12), ("orientation-requested", 3), ("number-up", 2)):
    if str(one.get(name)) != str(want):
        sys.exit(f"{name}: {one.get(name)!r}, where the queue's default is {want}")
PY
# Each attribute once, the document's format among them, as lp's jobs carry it: a stricter
# IPP server than cupsd refuses a job that names its format twice.
python3 - job.1.json job.2.json <<'PY' || e2e_fail "a job carries an attribute twice"
import json, sys
for path in sys.argv[1:]:
    groups = json.load(open(path), object_pairs_hook=lambda pairs: pairs)
    for pairs in groups:
        names = [name for name, _ in pairs]
        twice = sorted({name for name in names if names.count(name) > 1})
        if twice:
            sys.exit(f"{path}: {', '.join(twice)} more than once: {pairs}")
        formats = [value for name, value in pairs if name == "document-format"]
        if dict(pairs).get("group-tag") == "job-attributes-tag" and formats != ["text/plain"]:
            sys.exit(f"{path}: document-format {formats}, where the job is text/plain")
PY
echo "ok: the same job either way, the queue's defaults followed, one document-format"
