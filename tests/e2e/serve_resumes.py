#!/usr/bin/env python3
"""Reconnections that name a session without its secret, end to end on loopback: each row of
the table floods one session with such upgrades (a burst, or held open a while) while that
session's tab prints, drops its connection and comes back. The print arrives, the tab is back
within 2 s, the session's descriptors and private memory stay within 10 % of before (the
memory with a slack for the tab's own print and reconnection), and the refusals are counted
in /metrics.

Usage: serve_resumes.py KUDOCARD WORKDIR
"""
import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_bounds import Server, fail, failures  # noqa: E402
from serve_tab import Tab  # noqa: E402

# A sanitizer's allocator keeps what is freed aside: there memory says nothing of the flood,
# and only the descriptors are held to the bound.
SANITIZED = "libasan" in subprocess.run(["ldd", sys.argv[1]], capture_output=True, text=True).stdout
# The tab's own print and reconnection in a row may leave the heap's high-water mark up to
# about a zlib state higher (CI saw 1604 -> 2080 KiB in the held row), which 10 % of a 1.6 MB
# session does not cover; a session that kept even 1 KiB for each refused upgrade would grow
# by 1.5-3 MB, well past this slack.
MEMORY_SLACK_KIB = 512

# (upgrades, seconds held open): a burst, then a flood that stays.
FLOODS = [(3000, 0), (1500, 25)]
ADDRESSES = [f"127.0.0.{i}" for i in range(2, 12)]


def upgrades(server, number, count, stop, hold, sent):
    """count upgrades naming session number with the class's token and no secret; those whose
    request went out are counted in sent[0]."""
    port = int(server.base.rsplit(":", 1)[1])
    request = (f"GET /ws?resume={number} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Protocol: kudocard, kudocard-token.{Tab(server.url).token}\r\n"
               f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
               ).encode()
    held = []
    try:
        for i in range(count):
            sock = socket.socket()
            sock.bind((ADDRESSES[i % len(ADDRESSES)], 0))
            sock.settimeout(2)
            try:
                sock.connect(("127.0.0.1", port))
                sock.sendall(request)
                sent[0] += 1
            except OSError:  # the listener's backlog full, on a busy machine
                pass
            held.append(sock)
        stop.wait(hold)
    finally:
        for sock in held:
            sock.close()


def download(tab, timeout=10):
    """The next download message (a print offered to the tab), or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = tab.message(end - time.monotonic())
        if got and got[0] == 2 and got[1][:1] == b"\x02":
            return got[1]
    return None


def print_and_come_back(tab, number, secret):
    """The tab prints, its connection drops, and it comes back: seconds to its screen."""
    tab.type("f\n")
    if download(tab) is None:
        fail("the print did not reach the tab")
    tab.sock.close()  # the network gone: no close frame
    tab.sock = None
    start = time.monotonic()
    tab.resume(number, secret)
    if tab.next_frame(5) is None:
        fail("the tab that came back got no screen")
    return time.monotonic() - start


def session_use(pid):
    """The session's descriptors, and its private memory that is its own doing (KiB): the dirty
    pages, not the program's clean pages that come and go with the page cache."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        dirty = int(re.search(r"^Private_Dirty:\s+(\d+) kB", rollup.read(), re.M).group(1))
    return len(os.listdir(f"/proc/{pid}/fd")), dirty


def refused(server):
    text = Server.get(server, "/metrics", url=server.metrics)[1]
    total = 0
    for reason in ("resume_refused", "flood"):
        found = re.search(r'kudocard_requests_refused_total\{reason="' + reason + r'"\} (\d+)', text)
        total += int(found.group(1)) if found else 0
    resumes = re.search(r'kudocard_requests_refused_total\{reason="resume_refused"\} (\d+)', text)
    return total, int(resumes.group(1)) if resumes else 0


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    server = Server("--metrics", "127.0.0.1:0", "--header-time", "5")
    server.metrics = server.metrics.rsplit("/metrics", 1)[0]
    if SANITIZED:
        print("note: a sanitizer build: the session's memory is not held to the bound")
    try:
        tab = Tab(server.url).open_session()
        tab.next_frame(5)
        said = [t for t in tab.texts if t.startswith("resume ")] or [tab.next_text(5, "resume")]
        number, secret = said[0].split()[1:]
        tab.type(" ")
        tab.next_frame(5)
        session = server.sessions()[0]
        for _ in range(2):  # the pages module loaded, the tab back: the session as it stays
            print_and_come_back(tab, number, secret)
        time.sleep(0.5)
        before = session_use(session)
        for count, hold in FLOODS:
            start = time.monotonic()
            counted_before = refused(server)
            stop = threading.Event()
            sent = [0]
            thread = threading.Thread(target=upgrades,
                                      args=(server, number, count, stop, hold, sent))
            thread.start()
            time.sleep(0.3 if hold == 0 else 2)  # the burst under way, or the flood in place
            back = print_and_come_back(tab, number, secret)
            thread.join(hold + 60)
            time.sleep(0.5)
            after = session_use(session)
            total, resumes = (a - b for a, b in zip(refused(server), counted_before))
            print(f"{count} upgrades ({sent[0]} sent) held {hold} s: the tab back in {back * 1000:.0f} ms; session "
                  f"{before[0]} -> {after[0]} descriptors, {before[1]} -> {after[1]} KiB; "
                  f"{resumes} refused for the secret, {total - resumes} dropped as a flood; "
                  f"{time.monotonic() - start:.1f} s")
            if back > 2:
                fail(f"{count} upgrades: the tab came back in {back:.2f} s")
            if after[0] > before[0] * 1.1 or (
                    after[1] > before[1] * 1.1 + MEMORY_SLACK_KIB and not SANITIZED):
                fail(f"{count} upgrades: the session went from {before} to {after}")
            if resumes == 0 or total < sent[0] * 0.9:
                fail(f"{count} upgrades ({sent[0]} sent): {resumes} refused for the secret, "
                     f"{total} in all")
            tab.type(" ")
            if tab.next_frame(5) is None:
                fail(f"{count} upgrades: the session does not answer its tab")
        lines = len(re.findall(r"resume refused", server.err()))
        if not 1 <= lines <= 6:
            fail(f"the refused resumes took {lines} log lines")
        tab.close()
    finally:
        server.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
