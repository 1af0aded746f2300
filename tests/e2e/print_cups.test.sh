#!/usr/bin/env bash
# Printing end to end against a real CUPS server started here: a private cupsd on a free
# local port with a raw queue whose device is an AppSocket printer played by a listener that
# saves what it receives. The program, in tmux, prints with F to the queue and to the
# default destination; to the queue stopped, refusing jobs, unknown and to the server gone,
# where it must say so; and to a file. Each job is named after its certificate, and the job's
# number the server gives is named where the terminal and the window name a print.
# Also measures the time from the F key to the first byte at the printer, against lp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
# The menu and the border panel in graphics320 show each character on two terminal columns.
menu="W e l c o m e   t o   K U D O - C A R D S"
border_panel="P l e a s e   s e l e c t   a   b o r d e r"
program=${1:?usage: print_cups.test.sh KUDOCARD}

source "$here/cups_server.sh"
cups_start print-cups
# A queue without a driver: the job's bytes go to the printer as they are.
lpadmin -p kudotest -E -v "socket://127.0.0.1:$lport"

now() { date +%s.%N; }

# The page with "##" bands and empty texts, as the print shows it.
python3 "$here/certificate_page.py" print --pattern '##' --sheet-job >"$E2E_DIR/want.job"

e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --printer kudotest
e2e_wait_for "Press any key"  # the introduction
e2e_keys Space
e2e_wait_for "$menu"
e2e_type d; e2e_keys Enter
e2e_wait_for "$border_panel"
e2e_type b; e2e_keys Enter
e2e_wait_for "$menu"

# 1. To the CUPS queue: the printer receives exactly the print page.
e2e_type f
t_key=$(now)
e2e_keys Enter
wait_file "$E2E_DIR/recv.1"
t_program=$(cat "$E2E_DIR/recv.1.time")
compare_bytes "$E2E_DIR/recv.1" "$E2E_DIR/want.job" "job through CUPS"
e2e_wait_for "$menu"
# The printed emblem is one column right of the preview's: check the page really differs.
python3 "$here/certificate_page.py" preview --pattern '##' --sheet-job >"$E2E_DIR/preview.job"
cmp -s "$E2E_DIR/want.job" "$E2E_DIR/preview.job" && e2e_fail "print and preview pages are alike"

# The same 25 rows through lp, for comparison.
t_lp=$(now)
lp -d kudotest "$E2E_DIR/want.job" >/dev/null
t_lp_done=$(now)
wait_file "$E2E_DIR/recv.2"
t_lp_first=$(cat "$E2E_DIR/recv.2.time")
compare_bytes "$E2E_DIR/recv.2" "$E2E_DIR/want.job" "job through lp"
python3 - "$t_key" "$t_program" "$t_lp" "$t_lp_first" "$t_lp_done" <<'PY'
import sys
key, program, lp, lp_first, lp_done = map(float, sys.argv[1:])
print(f"MEASURE F key to first byte at the printer: {1000 * (program - key):.1f} ms")
print(f"MEASURE lp start to first byte at the printer: {1000 * (lp_first - lp):.1f} ms"
      f" (lp itself returned after {1000 * (lp_done - lp):.1f} ms)")
PY

# notice_then_menu TEXT: F gives the notice TEXT on row 25 over the certificate, and a key
# brings the menu back.
notice_then_menu() {
  e2e_type f; e2e_keys Enter
  e2e_wait_for "$1 - press a key"
  [[ $(e2e_screen | sed -n 25p) == "$1 - press a key"* ]] || e2e_fail "the notice is not on row 25"
  e2e_screen | grep -qF "Presented to:" || e2e_fail "the certificate is not behind the notice"
  e2e_keys Space
  e2e_wait_for "$menu"
}

# 3. Copies that cannot be handed over: the queue stopped, then refusing jobs.
cupsdisable kudotest
notice_then_menu "Not printed: queue kudotest is stopped"
cupsenable kudotest
cupsreject kudotest
notice_then_menu "Not printed: queue kudotest is not accepting jobs"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"

# With no destination given: the server's default destination. No lpoptions of the
# machine's or the user's, nor PRINTER, may choose another.
cupsaccept kudotest
lpadmin -d kudotest
python3 "$here/certificate_page.py" print --sheet-job >"$E2E_DIR/plain.job"
e2e_start env -u KUDOCARD_PRINTER -u PRINTER -u LPDEST HOME="$E2E_DIR" \
  ASAN_OPTIONS=detect_leaks=0 "$program"
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
e2e_type f; e2e_keys Enter
wait_file "$E2E_DIR/recv.3"
compare_bytes "$E2E_DIR/recv.3" "$E2E_DIR/plain.job" "job to the default destination"
e2e_wait_for "$menu"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"

# A busy server: its answers' bodies a second behind their headers. Slow is no fault: the
# copy is printed, with no notice.
python3 "$here/stalled_peers.py" slow "$E2E_DIR/slow.port" "$port" &
e2e_end_on_exit $!
e2e_wait_until [ -e "$E2E_DIR/slow.port" ] || e2e_fail "the relay did not start"
e2e_start env CUPS_SERVER="127.0.0.1:$(cat "$E2E_DIR/slow.port")" ASAN_OPTIONS=detect_leaks=0 \
  "$program" --printer kudotest
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
e2e_type f; e2e_keys Enter
wait_file "$E2E_DIR/recv.4"
compare_bytes "$E2E_DIR/recv.4" "$E2E_DIR/plain.job" "job through a busy server"
e2e_wait_for "$menu"
e2e_screen | grep -q "Not printed" && e2e_fail "a busy server's copy has a notice: $(e2e_screen | sed -n 25p)"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"

# Each job is named after its certificate, as the PDF's title is, for the user who printed
# it. A queue that holds its jobs keeps their names for Get-Jobs.
lpadmin -p kudoheld -E -v "socket://127.0.0.1:$lport" -o job-hold-until-default=indefinite
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --printer kudoheld
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
e2e_type a; e2e_keys Enter
e2e_wait_for "$(e2e_spaced "who is to be awarded the")"
e2e_type "Zoë Núñez"; e2e_keys Enter
e2e_wait_for "$menu"
e2e_type f; e2e_keys Enter
e2e_wait_for "$menu"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
jobs=$(cups_jobs kudoheld)
[[ "$jobs" == "Award certificate for Zoë Núñez|$(id -un)" ]] ||
  e2e_fail "the job is not named after its certificate: $jobs"
# The terminal, given back, is left with the queue and the job's number as the server has it.
job=$(cups_jobs kudoheld job-id)
said=$(e2e_screen -S - | { grep -o 'KUDOCARD printed to .*' || true; } | sed 's/ *$//')
[[ "$said" == "KUDOCARD printed to kudoheld, job $job" ]] ||
  e2e_fail "the terminal was left with '$said', the queue holds job $job: $(e2e_screen -S -)"

# The window's title says it too, after each print: the job's number is the server's.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  e2e_start_xvfb 1024x768x24
  ASAN_OPTIONS=detect_leaks=0 "$program" --window --printer kudoheld </dev/null \
    >"$E2E_DIR/window.out" 2>&1 &
  program_pid=$!
  e2e_end_on_exit "$program_pid"
  e2e_find_window
  title_names_job() {
    local jobs
    jobs=$(cups_jobs kudoheld job-id) && [[ $(grep -c . <<<"$jobs") == "$1" ]] &&
      [[ "$(xdotool getwindowname "$window")" == "KUDOCARD - printed to kudoheld, job $(tail -1 <<<"$jobs")" ]]
  }
  sleep 0.5  # the introduction takes the first key
  xdotool key --window "$window" space
  sleep 0.5
  for count in 2 3; do
    xdotool key --window "$window" f Return
    e2e_wait_until title_names_job "$count" ||
      e2e_fail "after print $((count - 1)) the title says '$(xdotool getwindowname "$window")'; the queue: $(cups_jobs kudoheld job-id)"
  done
  xdotool key --window "$window" q Return
  wait "$program_pid" || e2e_fail "the window's run ended with status $?: $(cat "$E2E_DIR/window.out")"
else
  echo "Xvfb or xdotool is not installed: the window's title is not looked at"
fi

# A queue the server does not have, named by the environment, then the server gone.
e2e_start env KUDOCARD_PRINTER=nosuchqueue ASAN_OPTIONS=detect_leaks=0 "$program"
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
notice_then_menu "Not printed: no queue nosuchqueue on CUPS at 127.0.0.1:$port"
cups_stop_server
notice_then_menu "Not printed: CUPS at 127.0.0.1:$port refused the connection"
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
[[ ! -e "$E2E_DIR/recv.5" ]] || e2e_fail "a copy reached the printer although it was refused"

# 2. To a file path: the same bytes, appended once per print.
e2e_start env ASAN_OPTIONS=detect_leaks=0 "$program" --printer "$E2E_DIR/page.txt"
e2e_wait_for "Press any key"
e2e_keys Space
e2e_wait_for "$menu"
for _ in 1 2; do
  e2e_type f; e2e_keys Enter
  e2e_wait_for "$menu"
done
python3 "$here/certificate_page.py" print --job >"$E2E_DIR/one.job"
cat "$E2E_DIR/one.job" "$E2E_DIR/one.job" >"$E2E_DIR/want.job"
wait_file "$E2E_DIR/page.txt"
compare_bytes "$E2E_DIR/page.txt" "$E2E_DIR/want.job" "file print"
# 25 lines of exactly 80 characters, each ended by CR LF, then a form feed, per copy.
python3 - "$E2E_DIR/page.txt" <<'PY' || e2e_fail "the file is not 25 CR LF lines of 80 characters and a form feed"
import sys
data = open(sys.argv[1], "rb").read()
copies = data.split(b"\f")
assert copies[-1] == b"" and len(copies) == 3, copies
for copy in copies[:2]:
    lines = copy.split(b"\r\n")
    assert lines[-1] == b"" and len(lines) == 26, len(lines)
    assert all(len(l.decode("utf-8")) == 80 for l in lines[:25])
PY
e2e_type q; e2e_keys Enter
status=$(e2e_wait_exit)
[[ "$status" == 0 ]] || e2e_fail "exit status $status"
echo "PASS"
