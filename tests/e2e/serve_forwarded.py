#!/usr/bin/env python3
"""A served session behind a real HAProxy running docs/deploy/haproxy.cfg (serve_forwarded.test.sh):
one tab through the proxy, from a loopback address of its own, and one straight to the
server, each with an X-Forwarded-For of its own making; each names its recipient and prints
with F. The jobs are left for the test to ask about.

Usage: serve_forwarded.py KUDOCARD WORKDIR HAPROXY-CFG CERTS-DIR -- ARG...
    KUDOCARD --serve 127.0.0.1:PORT --metrics 127.0.0.1:PORT ARG...; the tab through the
    proxy prints "Ann Lee" from 127.0.0.5, the one straight to the server "Bo Chen" from
    127.0.0.6
"""
import os
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_cups import frames_until_quiet, print_certificate  # noqa: E402
from serve_tab import Tab  # noqa: E402

FORGED = "X-Forwarded-For: 203.0.113.9\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def haproxy_config(source, work, certs, port, metrics, front):
    """The deployment's file with this run's addresses, ports and paths; each must be found."""
    text = open(source).read()
    for old, new in [
        ("server a 127.0.0.1:8081 cookie a agent-port 9461",
         f"server a 127.0.0.1:{port} cookie a agent-port {metrics}"),
        # One replica: the second line names it too.
        ("server b 127.0.0.1:8082 cookie b agent-port 9462",
         f"server b 127.0.0.1:{port} cookie b agent-port {metrics}"),
        ("bind :80\n", f"bind 127.0.0.1:{free_port()}\n"),
        ("bind :443 ", f"bind 127.0.0.1:{front} "),
        ("/etc/haproxy/certs/", f"{certs}/"),
        ("/run/haproxy/admin.sock", os.path.join(work, "haproxy.sock")),
        ("log /dev/log local0", "log stderr format raw local0"),
        ("option forwardfor\n", "option forwardfor\n"),  # kept: what the test is about
    ] + ([] if os.getuid() == 0 else
         [(line, "") for line in ("chroot /var/lib/haproxy", "user haproxy", "group haproxy")]):
        if old not in text:
            sys.exit(f"docs/deploy/haproxy.cfg has no {old!r}")
        text = text.replace(old, new)
    path = os.path.join(work, "haproxy.cfg")
    with open(path, "w") as out:
        out.write(text)
    return path


def answered_through(front, deadline):
    """Waits until the page answers through the proxy's TLS."""
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", front), 2) as raw, \
                    ssl._create_unverified_context().wrap_socket(raw) as s:
                s.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{front}\r\nConnection: close\r\n\r\n".encode())
                if b" 200 " in s.recv(64):
                    return
        except OSError:
            pass
        time.sleep(0.1)
    sys.exit("the page does not answer through HAProxy")


def main():
    binary, work, source, certs = sys.argv[1:5]
    args = sys.argv[sys.argv.index("--") + 1:]
    port, metrics, front = free_port(), free_port(), free_port()
    log = open(os.path.join(work, "server.err"), "w+")
    server = subprocess.Popen([binary, "--serve", f"127.0.0.1:{port}", "--metrics", f"127.0.0.1:{metrics}",
                               *args], stdout=subprocess.PIPE, stderr=log, text=True)
    haproxy = None
    try:
        server.stdout.readline()
        url = server.stdout.readline().strip()
        token = url.split("#token=", 1)[1]
        haproxy = subprocess.Popen(["haproxy", "-db", "-f", haproxy_config(source, work, certs, port, metrics, front)],
                                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "haproxy.err"), "w"))
        answered_through(front, time.monotonic() + 20)
        proxied = Tab(f"https://127.0.0.1:{front}/#token={token}", source="127.0.0.5", headers=FORGED)
        direct = Tab(url, source="127.0.0.6", headers=FORGED)
        for tab, name in ((proxied, "Ann Lee"), (direct, "Bo Chen")):
            print_certificate(tab.open_session(), name)
        for tab in (proxied, direct):
            frames_until_quiet(tab, 1)
            tab.close()
    finally:
        server.terminate()
        server.wait(10)
        if haproxy:
            haproxy.terminate()
            haproxy.wait(10)


if __name__ == "__main__":
    main()
