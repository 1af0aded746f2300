# A CUPS server of the test's own, for the print tests. Source it after lib.sh, then:
#
#   cups_start NAME      e2e_init NAME; a private cupsd on a free local port (CUPS_SERVER and
#                        CUPS_SERVERROOT exported, so lp, lpadmin and the program use it), and
#                        a printer played by a listener on $lport: connection N's bytes go to
#                        $E2E_DIR/recv.N, the time of its first byte to recv.N.time
#   cups_stop_server     ends cupsd (the server gone)
#   cups_jobs QUEUE [ATTRIBUTE...]
#                        the queue's jobs, one a line: "NAME|ORIGINATING USER", as the server
#                        answers ipptool's Get-Jobs (a completed job's name is not kept: a
#                        queue made with -o job-hold-until-default=indefinite holds its jobs);
#                        with ATTRIBUTEs, those instead ("job-id job-originating-user-name")
#   cups_stop_all        ends cupsd, the listener and the test's peers (e2e_end_on_exit); the
#                        trap cups_start sets does it too
#
# CUPS_ACCESS_LOG_LEVEL=all before cups_start logs every request in $cups/log/access_log.
# Skips the test (77) when cupsd is not installed or cannot run as this user.

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cups_stop_all() {
  # The test's own peers (e2e_end_on_exit) too, before the wait for every child.
  local pid
  for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n "$listener_pid" ]]; then kill "$listener_pid" 2>/dev/null || true; fi
  if [[ -n "$cupsd_pid" ]]; then kill "$cupsd_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}

cups_stop_server() {
  kill "$cupsd_pid"
  wait "$cupsd_pid" 2>/dev/null || true
  cupsd_pid=""
}

cups_jobs() {
  local queue=$1 attribute
  shift
  (($#)) || set -- job-name job-originating-user-name
  {
    cat <<'TEST'
{
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR keyword which-jobs all
  ATTR keyword requested-attributes job-id,job-name,job-originating-user-name
  STATUS successful-ok
TEST
    for attribute; do echo "  DISPLAY $attribute"; done
    echo "}"
  } >"$E2E_DIR/get-jobs.test"
  # CSV: a header line, then a line a job, each value in quotes where it needs them.
  ipptool -c "ipp://$CUPS_SERVER/printers/$queue" "$E2E_DIR/get-jobs.test" |
    python3 -c 'import csv, sys
rows = list(csv.reader(sys.stdin))
for row in rows[1:]:
    print("|".join(row))'
}

cups_start() {
  e2e_require python3 lpadmin lp lpstat lpoptions cupsdisable cupsenable cupsaccept cupsreject ipptool
  cupsd=$(command -v cupsd || true)
  [[ -z "$cupsd" && -x /usr/sbin/cupsd ]] && cupsd=/usr/sbin/cupsd
  [[ -n "$cupsd" ]] || e2e_skip "cupsd is not installed"

  e2e_init "$1"
  cups="$E2E_DIR/cups"
  cupsd_pid="" listener_pid=""
  trap 'cups_stop_all; e2e_cleanup' EXIT

  # The printer: accepts connections one after another; connection N's bytes go to recv.N, the
  # time of its first byte (seconds since the epoch) to recv.N.time, written when it closes.
  cat >"$E2E_DIR/listener.py" <<'PY'
import socket, sys, time
out = sys.argv[1]
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
with open(out + ".port.tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
import os; os.rename(out + ".port.tmp", out + ".port")
n = 0
while True:
    conn, _ = srv.accept()
    n += 1
    first, data = None, b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        if first is None:
            first = time.time()
        data += chunk
    conn.close()
    with open(f"{out}.{n}.time", "w") as f:
        f.write(repr(first))
    with open(f"{out}.{n}.tmp", "wb") as f:
        f.write(data)
    os.rename(f"{out}.{n}.tmp", f"{out}.{n}")
PY
  python3 "$E2E_DIR/listener.py" "$E2E_DIR/recv" &
  listener_pid=$!

  # The server: its own configuration, spool, state and logs, listening only on 127.0.0.1.
  # As root, backends run as the lp user, so the directories must be open to it.
  chmod 755 "$E2E_DIR"
  mkdir -p "$cups"/{conf,spool/tmp,cache,state,log}
  chmod -R 755 "$cups"
  port=$(free_port)
  cat >"$cups/conf/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
LogLevel info
AccessLogLevel ${CUPS_ACCESS_LOG_LEVEL:-actions}
DefaultAuthType None
DefaultPolicy open
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy open>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  {
    echo "ServerRoot $cups/conf"
    echo "RequestRoot $cups/spool"
    echo "TempDir $cups/spool/tmp"
    echo "CacheDir $cups/cache"
    echo "StateDir $cups/state"
    echo "AccessLog $cups/log/access_log"
    echo "ErrorLog $cups/log/error_log"
    echo "PageLog $cups/log/page_log"
    echo "Printcap $cups/printcap"
    # As another user the server runs as that user.
    if [[ $(id -u) -ne 0 ]]; then
      echo "User $(id -un)"
      echo "Group $(id -gn)"
      echo "SystemGroup $(id -gn)"
    fi
  } >"$cups/conf/cups-files.conf"
  "$cupsd" -f -c "$cups/conf/cupsd.conf" -s "$cups/conf/cups-files.conf" &
  cupsd_pid=$!
  export CUPS_SERVER="127.0.0.1:$port" CUPS_SERVERROOT="$cups/conf"
  # lpstat -r exits 0 either way; its words tell.
  server_up() { [[ $(lpstat -r 2>/dev/null) == "scheduler is running" ]]; }
  for _ in $(seq 100); do
    server_up && break
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! server_up; then
    cat "$cups/log/error_log" >&2 2>/dev/null || true
    if [[ $(id -u) -ne 0 ]]; then e2e_skip "cupsd does not run as $(id -un) here (as root it must)"; fi
    e2e_fail "cupsd did not start"
  fi
  e2e_wait_until [ -s "$E2E_DIR/recv.port" ] || true
  # shellcheck disable=SC2034 # the listener's port, for the scripts that source this one
  lport=$(cat "$E2E_DIR/recv.port")
}
