#!/usr/bin/env python3
"""`--metrics` scraped by a real Prometheus: three tabs open, the query of the active
sessions answers 3; a print is counted by its result; `promtool check metrics` passes on what the server serves; the metrics
are not on the pupils' listener. At SIGTERM the drain runs its course and /metrics is still
served after the sessions' end: Prometheus has the sessions the drain ended. The log in JSON
of the whole run (starts, a tab turned away, an upgrade reset at once, a print, the drain, the
ends) is one object a line, jq reads it whole, every session_started has its session_ended,
numbers are numbers, and no line holds the token.

Usage: serve_metrics.py KUDOCARD WORKDIR
"""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_tab import Closed, Tab  # noqa: E402

BINARY, WORK = sys.argv[1], sys.argv[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, ""
    except OSError:
        return 0, ""


def main():
    metrics_port, prometheus_port = free_port(), free_port()
    log = open(os.path.join(WORK, "server.err"), "w+")
    server = subprocess.Popen([BINARY, "--serve", "127.0.0.1:0", "--metrics", f"127.0.0.1:{metrics_port}",
                               "--log-format", "json", "--printer", os.path.join(WORK, "printed.txt"),
                               "--max-sessions", "4", "--drain-time", "2"],
                              stdout=subprocess.PIPE, stderr=log, text=True)
    processes = [server]
    try:
        server.stdout.readline()
        url = server.stdout.readline().strip()
        base = url.split("/#")[0]
        tabs = [Tab(url).open_session() for _ in range(3)]
        for tab in tabs:
            tab.next_frame(5)
        # A print, counted by its result.
        tabs[0].key("Space", " ")
        tabs[0].next_frame(5)
        tabs[0].type("f\n")
        printed = os.path.join(WORK, "printed.txt")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            status, text = get(f"http://127.0.0.1:{metrics_port}/metrics")
            if 'kudocard_prints_total{result="handed_over"} 1\n' in text:
                break
            tabs[0].message(0.1)
        assert os.path.exists(printed) and os.path.getsize(printed) > 0, "nothing printed"
        assert 'kudocard_prints_total{result="handed_over"} 1\n' in text, "the print not counted"
        # A refused request and an ended session, for the counters' sake.
        try:
            Tab(url, token="0123456789abcdef" * 2).open_session()
            raise AssertionError("a session with a wrong token")
        except RuntimeError as refusal:
            assert " 403 " in str(refusal), refusal
        Tab(url).open_session().close()

        status, text = get(f"http://127.0.0.1:{metrics_port}/metrics")
        assert status == 200, f"/metrics: {status}"
        with open(os.path.join(WORK, "metrics.txt"), "w") as out:
            out.write(text)
        check = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                               capture_output=True)
        print(f"promtool check metrics: status {check.returncode} {check.stdout.strip()} {check.stderr.strip()}")
        assert check.returncode == 0 and not check.stdout.strip() and not check.stderr.strip(), "promtool"
        assert get(base + "/metrics")[0] == 404, "the metrics on the pupils' listener"

        with open(os.path.join(WORK, "prometheus.yml"), "w") as config:
            config.write(f"global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: kudocard\n"
                         f"    static_configs:\n      - targets: ['127.0.0.1:{metrics_port}']\n")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={WORK}/prometheus.yml", f"--storage.tsdb.path={WORK}/data",
             f"--web.listen-address=127.0.0.1:{prometheus_port}"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(WORK, "prometheus.err"), "w"))
        processes.append(prometheus)
        query = urllib.parse.quote("kudocard_sessions_active")
        answer = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            status, text = get(f"http://127.0.0.1:{prometheus_port}/api/v1/query?query={query}")
            result = json.loads(text)["data"]["result"] if status == 200 else []
            if result:
                answer = result[0]["value"][1]
                break
            time.sleep(0.5)
        print(f"Prometheus: kudocard_sessions_active = {answer} with 3 tabs open")
        assert answer == "3", f"the active sessions queried: {answer}"
        status, text = get(f"http://127.0.0.1:{prometheus_port}/api/v1/query?query=" +
                           urllib.parse.quote('kudocard_requests_refused_total{reason="no_token"}'))
        refused = json.loads(text)["data"]["result"][0]["value"][1]
        assert refused == "1", f"the refusals queried: {refused}"

        # An upgrade whose connection is reset as soon as it is sent.
        with socket.create_connection(("127.0.0.1", int(base.rsplit(":", 1)[1]))) as reset:
            reset.sendall((f"GET /ws HTTP/1.1\r\nHost: {base[7:]}\r\nOrigin: {base}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Protocol: kudocard, kudocard-token.{tabs[0].token}\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
            reset.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        time.sleep(0.5)

        # Full: a fourth tab takes the last seat, a fifth is turned away.
        tabs.append(Tab(url).open_session())
        tabs[3].next_frame(5)
        turned_away = Tab(url).open_session()
        try:
            turned_away.message(5)
            raise AssertionError("a fifth tab got a session")
        except Closed as closed:
            assert (closed.code, closed.reason) == (1013, "busy"), closed
        # The drain runs its 2 s; the four tabs' sessions end then, and the server still
        # serves /metrics until Prometheus has scraped that.
        server.send_signal(signal.SIGTERM)
        status = server.wait(30)
        assert status == -signal.SIGTERM, f"the server ended with {status}"
        stopped = urllib.parse.quote('max_over_time(kudocard_sessions_ended_total{reason="server_stopped"}[5m])')
        status, text = get(f"http://127.0.0.1:{prometheus_port}/api/v1/query?query={stopped}")
        result = json.loads(text)["data"]["result"] if status == 200 else []
        ended = result[0]["value"][1] if result else None
        print(f"Prometheus after the drain: sessions ended by the server's stop = {ended}")
        assert ended == "4", f"the drain's ends never scraped: {ended}"
        for tab in tabs:
            tab.close()
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
    log.seek(0)
    lines = log.read().splitlines()
    events = [json.loads(line) for line in lines]  # every line one JSON object
    with open(os.path.join(WORK, "server.err")) as whole:
        jq = subprocess.run(["jq", "-c", "."], stdin=whole, capture_output=True, text=True)
    assert jq.returncode == 0 and len(jq.stdout.splitlines()) == len(lines), f"jq: {jq.stderr}"
    token = url.split("token=")[1]
    assert all(token not in line for line in lines), "the token in the log"
    of = lambda name: [e for e in events if e["event"] == name]  # noqa: E731
    started, ended = of("session_started"), of("session_ended")
    failed = {e["session"] for e in ended if "could not start" in e["reason"]}
    # (A connection reset before its accept has no address left to name.)
    assert all(re.fullmatch(r"127\.0\.0\.1:\d+", e["client"]) for e in started
               if e["session"] not in failed), started
    assert all("time" in e and "reason" in e for e in ended), ended
    # Every start has its end; the reset upgrade's session, where it was forked, says it
    # could not start.
    assert sorted(e["session"] for e in started) == sorted(e["session"] for e in ended), events
    assert len(started) in (5, 6), started
    assert len(started) == 5 or len(failed) == 1, ended
    assert sum(e["reason"] == "the server was stopped" for e in ended) == 4, ended
    refused = [e for e in of("tab_refused") if e["reason"] == "every session is taken"]
    assert len(refused) == 1 and refused[0]["sessions"] == 4 and refused[0]["max_sessions"] == 4, refused
    prints = of("print")
    assert len(prints) == 1 and prints[0]["result"] == "handed_over" and prints[0]["session"] > 0, prints
    assert prints[0]["destination"].endswith("printed.txt"), prints
    draining = of("draining")
    assert len(draining) == 1 and draining[0]["sessions"] == 4 and draining[0]["drain_seconds"] == 2, draining
    print(f"the JSON log: {len(lines)} lines, e.g. {lines[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
