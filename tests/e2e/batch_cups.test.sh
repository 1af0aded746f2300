#!/usr/bin/env bash
# The batch run to a real CUPS server started here: a list of three designs becomes one job
# titled "KUDOCARD certificates (3)" whose bytes at the printer are the three pages; a queue
# that refuses jobs gets nothing and the run says so with status 1; the default destination
# is named, and the record says what went out.
# The dry run asks the server as the real run does: it names the default destination, and
# it fails, with the real run's message and status, where the real run would: no default
# destination, no such queue, a queue that takes no jobs, no server, no CUPS module.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
program=${1:?usage: batch_cups.test.sh KUDOCARD}
source "$here/cups_server.sh"
cups_start batch-cups
# A queue without a driver: the job's bytes go to the printer as they are.
lpadmin -p kudotest -E -v "socket://127.0.0.1:$lport"
cd "$E2E_DIR"
# No saved options nor a default of the environment's but the test's own.
export ASAN_OPTIONS=detect_leaks=0 HOME="$E2E_DIR"
unset PRINTER LPDEST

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

# jobs: how many jobs the server has had, on every queue.
jobs() { lpstat -W all -o | wc -l; }
server="CUPS at $CUPS_SERVER"
# refused_alike WANT ARG...: the program's batch run with ARG..., as a dry run and as a real
# run: each ends with status 1, saying WANT as its one line, and the server has no new job.
refused_alike() {
  local want=$1 run status before
  shift
  before=$(jobs)
  for run in --dry-run --no-dry-run; do
    status=0
    if [[ $run == --dry-run ]]; then "$@" --dry-run >out.log 2>err.log || status=$?
    else "$@" >out.log 2>err.log || status=$?; fi
    [[ $status == 1 ]] || { cat err.log >&2; e2e_fail "$* $run: status $status, not 1"; }
    [[ "$(cat err.log)" == "$want" ]] || e2e_fail "$* $run said: $(cat err.log)"
    [[ ! -s out.log ]] || e2e_fail "$* $run wrote: $(cat out.log)"
  done
  [[ $(jobs) == "$before" ]] || e2e_fail "$*: a job reached the server"
}

# No default destination set, and a queue that is not there: the dry run refuses as the run
# does, before any job.
refused_alike "kudocard: cannot print to the CUPS default destination: no default printer set on $server; nothing printed" \
  env -u KUDOCARD_PRINTER "$program" --batch class.csv
refused_alike "kudocard: cannot print to nosuch: no queue nosuch on $server; nothing printed" \
  "$program" --batch class.csv --printer nosuch
refused_alike "kudocard: cannot print to nosuch/draft: no queue nosuch/draft on $server; nothing printed" \
  "$program" --batch class.csv --printer nosuch/draft

# A queue that is there, by name and as the default: the dry run names it and sends nothing.
# dry_run WANT ARG...: the dry run with ARG... ends with status 0 and says WANT.
dry_run() {
  local want=$1 status=0 before
  shift
  before=$(jobs)
  "$@" --dry-run >out.log 2>err.log || status=$?
  [[ $status == 0 ]] || { cat err.log >&2; e2e_fail "$* --dry-run: status $status"; }
  [[ "$(cat out.log)" == "$want" && ! -s err.log ]] ||
    e2e_fail "$* --dry-run said: $(cat out.log) $(cat err.log)"
  [[ $(jobs) == "$before" ]] || e2e_fail "$* --dry-run: a job reached the server"
}
dry_run "3 certificates for Ann Lee ... Cy Dee to kudotest; nothing printed (--dry-run)" \
  "$program" --batch class.csv --printer kudotest
dry_run "3 certificates for Ann Lee ... Cy Dee to kudotest, the CUPS default destination; nothing printed (--dry-run)" \
  env -u KUDOCARD_PRINTER PRINTER=kudotest "$program" --batch class.csv
lpadmin -d kudotest
dry_run "3 certificates for Ann Lee ... Cy Dee to kudotest, the CUPS default destination; nothing printed (--dry-run)" \
  env -u KUDOCARD_PRINTER "$program" --batch class.csv
# Named by lpoptions, the default is libcups's to find: an instance of the queue.
echo "Default kudotest/draft cpi=12" >"$cups/conf/lpoptions"
dry_run "3 certificates for Ann Lee ... Cy Dee to kudotest/draft, the CUPS default destination; nothing printed (--dry-run)" \
  env -u KUDOCARD_PRINTER "$program" --batch class.csv
rm "$cups/conf/lpoptions"

# To the default destination: named in the summary and in the record, each row printed.
status=0
env -u KUDOCARD_PRINTER "$program" --batch class.csv --record record.csv 2>err.log || status=$?
[[ "$status" == 0 ]] || { cat err.log >&2; e2e_fail "exit status $status to the default"; }
grep -Eqx 'kudocard: 3 certificates printed to kudotest, the CUPS default destination \(job [0-9]+\)' err.log ||
  e2e_fail "the default destination not named: $(cat err.log)"
wait_file recv.2
compare_bytes recv.2 want.job "the default destination's job at the printer"
[[ $(grep -Ec '^[0-9]+,[1-3],[^,]*,the CUPS default destination,printed,"kudotest, job [0-9]+"$' record.csv) == 3 ]] ||
  e2e_fail "the record: $(cat record.csv)"

# The default an instance named by lpoptions: the job goes to it, and the summary names it.
echo "Default kudotest/draft cpi=12" >"$cups/conf/lpoptions"
status=0
env -u KUDOCARD_PRINTER "$program" --batch class.csv 2>err.log || status=$?
[[ "$status" == 0 ]] || { cat err.log >&2; e2e_fail "exit status $status to the default instance"; }
grep -Eqx 'kudocard: 3 certificates printed to kudotest/draft, the CUPS default destination \(job [0-9]+\)' err.log ||
  e2e_fail "the default instance not named: $(cat err.log)"
wait_file recv.3
compare_bytes recv.3 want.job "the default instance's job at the printer"
rm "$cups/conf/lpoptions"

# A queue that refuses jobs: nothing reaches the printer, the message says so, and the
# record has each row failed.
cupsreject kudotest
status=0
"$program" --batch class.csv --printer kudotest --record refused.csv 2>err.log || status=$?
[[ "$status" == 1 ]] || { cat err.log >&2; e2e_fail "exit status $status for a refusing queue"; }
grep -qx "kudocard: the job of 3 certificates to kudotest failed: queue kudotest is not accepting jobs; nothing printed" err.log ||
  e2e_fail "refusing queue: $(cat err.log)"
sleep 0.3
[[ ! -e recv.4 ]] || e2e_fail "a refused job reached the printer"
# The rows the job had taken when it was refused (all three, or fewer when the refusal came
# first), each failed, none printed.
failed=$(grep -c ',kudotest,failed,queue kudotest is not accepting jobs$' refused.csv || true)
((failed >= 1 && failed == $(wc -l <refused.csv) - 1)) || e2e_fail "refused rows: $(cat refused.csv)"
# The dry run, to it by name or as the default, fails as the run does.
for given in --printer=kudotest ""; do
  status=0
  env -u KUDOCARD_PRINTER "$program" --batch class.csv ${given:+"$given"} --dry-run >out.log 2>err.log ||
    status=$?
  where=${given#--printer=}
  [[ $status == 1 && "$(cat err.log)" == "kudocard: cannot print to ${where:-the CUPS default destination}: queue kudotest is not accepting jobs; nothing printed" ]] ||
    e2e_fail "dry run to a refusing queue (${given:-the default}): status $status, $(cat err.log)"
done
cupsaccept kudotest

# Without the CUPS module (a copy of the program beside a module directory that lacks it):
# one line, status 1, to a queue by name and to the default.
mkdir -p nocups/bin nocups/lib/kudocard
cp "$program" nocups/bin/kudocard
refused_alike "kudocard: CUPS needs the kudocard CUPS module; nothing printed" \
  nocups/bin/kudocard --batch class.csv --printer kudotest
refused_alike "kudocard: CUPS needs the kudocard CUPS module; nothing printed" \
  env -u KUDOCARD_PRINTER nocups/bin/kudocard --batch class.csv

# The server going away during the job (a relay to it that breaks the connection once 50 kB
# of the job went through): said as such, nothing printed, no "(Success)".
python3 "$here/stalled_peers.py" cut "$E2E_DIR/cut.port" "${CUPS_SERVER##*:}" 50000 &
cutter=$!
e2e_end_on_exit "$cutter"
e2e_wait_until [ -e "$E2E_DIR/cut.port" ] || e2e_fail "the cutting relay did not start"
cut="127.0.0.1:$(cat "$E2E_DIR/cut.port")"
python3 -c '
print("recipient,presenter,reason")
for i in range(300): print(f"Pupil {i},Ms Green,Kind")' >many.csv
status=0
CUPS_SERVER=$cut "$program" --batch many.csv --printer kudotest 2>err.log || status=$?
[[ $status == 1 && "$(cat err.log)" == "kudocard: the job of 300 certificates to kudotest failed: CUPS at $cut went away during the job; nothing printed" ]] ||
  e2e_fail "the server gone mid-job: status $status, $(cat err.log)"

# A job cancelled by SIGTERM (through a relay that holds each answer a second, so that the
# job is still on its way): said as cancelled, not as refused.
python3 "$here/stalled_peers.py" slow "$E2E_DIR/slow.port" "${CUPS_SERVER##*:}" &
slow_relay=$!
e2e_end_on_exit "$slow_relay"
e2e_wait_until [ -e "$E2E_DIR/slow.port" ] || e2e_fail "the slow relay did not start"
slow="127.0.0.1:$(cat "$E2E_DIR/slow.port")"
CUPS_SERVER=$slow "$program" --batch class.csv --printer kudotest 2>term.log &
batch=$!
# The check's connection, then the job's.
job_connected() { (($(wc -l <"$E2E_DIR/slow.port.accepted" 2>/dev/null || echo 0) >= 2)); }
e2e_wait_until job_connected || e2e_fail "the job did not connect"
kill -TERM "$batch"
status=0
wait "$batch" || status=$?
[[ $status == 143 && "$(cat term.log)" == "kudocard: the job of 3 certificates to kudotest was cancelled (stopped by a signal); nothing printed" ]] ||
  e2e_fail "SIGTERM during the job: status $status, $(cat term.log)"

# A server that refuses the look-up in HTTP is said to refuse it, not to speak no IPP: a
# client its <Location /> does not allow (HTTP 403; loopback is always let in, so the server
# listens on one of the machine's own addresses too, where it has one), and a <Location />
# that wants a user (HTTP 401). Each change is the server's once it answers so (cupsd
# reloads only once no client is connected: the relays, and their connections, end first).
kill "$slow_relay" "$cutter"
lookup_status() {  # URL: the HTTP status of a request to URL (0: none)
  python3 - "$1" <<'PY'
import sys, urllib.error, urllib.request
request = urllib.request.Request(sys.argv[1], data=b"", headers={"Content-Type": "application/ipp"})
try:
    print(urllib.request.urlopen(request, timeout=5).status)
except urllib.error.HTTPError as answer:
    print(answer.code)
except OSError:
    print(0)
PY
}
reload_until() {  # WANT URL: cupsd reloads its configuration and answers URL with WANT
  kill -HUP "$cupsd_pid"
  local end=$((SECONDS + E2E_TIMEOUT))
  until [[ $(lookup_status "$2") == "$1" ]]; do
    ((SECONDS <= end)) || e2e_fail "cupsd does not answer $2 with $1: $(lookup_status "$2")"
    sleep 0.2
  done
}
# http_refused WHERE WHY: the batch's dry and real runs to kudotest on the server at WHERE
# end with status 1, saying it refused WHY, and nothing reaches the printer.
http_refused() {
  local run status printed
  printed=$(compgen -G "recv.*" | wc -l)
  for run in --dry-run ""; do
    status=0
    CUPS_SERVER=$1 "$program" --batch class.csv --printer kudotest ${run:+"$run"} >out.log 2>err.log ||
      status=$?
    [[ $status == 1 && "$(cat err.log)" == "kudocard: cannot print to kudotest: CUPS at $1 $2; nothing printed" ]] ||
      e2e_fail "a server that $2 (${run:-real run}): status $status, $(cat err.log)"
  done
  [[ $(compgen -G "recv.*" | wc -l) == "$printed" ]] || e2e_fail "a server that $2: a job was printed"
}
own=""
for address in $(hostname -I 2>/dev/null); do
  if [[ $address == *.*.*.* && $address != 127.* ]]; then own=$address; break; fi
done
if [[ -n "$own" ]]; then
  own_port=$(free_port)
  sed -i "s/^Listen .*/&\nListen $own:$own_port/" "$cups/conf/cupsd.conf"
  reload_until 403 "http://$own:$own_port/"
  http_refused "$own:$own_port" "does not let this client in (HTTP 403)"
else
  echo "no address of this machine's own but loopback: the HTTP 403 is not shown"
fi
sed -i "s|^<Location />\$|&\n  AuthType Basic\n  Require user nobody-of-ours|" "$cups/conf/cupsd.conf"
reload_until 401 "http://$CUPS_SERVER/"
http_refused "$CUPS_SERVER" "wants a user and password (HTTP 401)"

# No server: the dry run says what the run says.
cups_stop_server
for run in --dry-run ""; do
  status=0
  "$program" --batch class.csv --printer kudotest ${run:+"$run"} >out.log 2>err.log || status=$?
  [[ $status == 1 && "$(cat err.log)" == "kudocard: cannot print to kudotest: $server refused the connection; nothing printed" ]] ||
    e2e_fail "no server (${run:-real run}): status $status, $(cat err.log)"
done

# A server that takes the connection and never answers: the check gives up after the bound
# as the job does, and an ending signal ends it at once, as killed by the signal.
python3 "$here/stalled_peers.py" silent "$E2E_DIR/silent.port" &
peer=$!
# Ended before cups_stop_all, which waits for every child.
trap 'kill "$peer" 2>/dev/null; cups_stop_all; e2e_cleanup' EXIT
e2e_wait_until [ -e "$E2E_DIR/silent.port" ] || e2e_fail "the silent server did not start"
silent="127.0.0.1:$(cat "$E2E_DIR/silent.port")"
status=0
CUPS_SERVER=$silent KUDOCARD_TEST_PRINT_BOUND=1 timeout 10 "$program" --batch class.csv \
  --printer kudotest --dry-run >out.log 2>err.log || status=$?
[[ $status == 1 && "$(cat err.log)" == "kudocard: cannot print to kudotest: CUPS at $silent is not answering; nothing printed" ]] ||
  e2e_fail "a silent server: status $status, $(cat err.log)"
taken=$(wc -l <"$E2E_DIR/silent.port.accepted")
CUPS_SERVER=$silent KUDOCARD_TEST_PRINT_BOUND=20 "$program" --batch class.csv --dry-run \
  >out.log 2>err.log &
checking=$!
more_taken() { (($(wc -l <"$E2E_DIR/silent.port.accepted") > taken)); }
e2e_wait_until more_taken || e2e_fail "the check did not connect"
kill -TERM "$checking"
asked=$SECONDS
status=0
wait "$checking" || status=$?
((SECONDS - asked <= 2)) || e2e_fail "SIGTERM ended the check after $((SECONDS - asked)) s"
[[ $status == 143 && "$(cat err.log)" == "kudocard: stopped by a signal; nothing printed" ]] ||
  e2e_fail "SIGTERM during the check: status $status, $(cat err.log)"
echo "PASS"
