#!/usr/bin/env python3
"""The server never waits on its session maker or on a session, end to end on loopback: the
maker stopped for 6 s while a tab connects, the maker killed, one session stopped while 120
reconnects for it arrive; /healthz answers throughout, new tabs get sessions, and the sessions
that were there live on. As a user at its process limit (RLIMIT_NPROC), a tab is told no
session can be started now, /readyz says 503 and the log names the errno.

Usage: serve_maker.py KUDOCARD WORKDIR
"""
import os
import pwd
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_bounds import BINARY, Server, children, fail, failures  # noqa: E402
from serve_tab import Closed, Tab  # noqa: E402

# /healthz on a loaded 2-core machine: well under a second; a server that waits on a stopped
# process takes seconds (the maker's answer was waited for 5 s, a full channel 2 s).
HEALTH_BOUND = 0.5


def maker_of(server):
    makers = children(server.process.pid)
    return makers[0] if len(makers) == 1 else None


def working_tab(server):
    tab = Tab(server.url).open_session()
    if tab.next_frame(10) is None:
        raise RuntimeError("a new session sent no frame")
    return tab


def answers_key(tab):
    tab.key("Space", " ")
    return tab.next_frame(5) is not None


class HealthWatch:
    """/healthz asked every 50 ms in a thread; the slowest answer."""

    def __init__(self, server):
        self.server, self.slowest, self.errors = server, 0.0, []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            start = time.monotonic()
            try:
                status, _ = self.server.get("/healthz")
                if status != 200:
                    self.errors.append(status)
            except OSError as error:
                self.errors.append(repr(error))
            self.slowest = max(self.slowest, time.monotonic() - start)
            time.sleep(0.05)

    def stop(self, what):
        self.done.set()
        self.thread.join()
        print(f"{what}: /healthz answered within {self.slowest * 1000:.0f} ms at the slowest")
        if self.slowest > HEALTH_BOUND or self.errors:
            fail(f"{what}: /healthz slowest {self.slowest:.3f} s, failures {self.errors[:3]}")


def maker_stopped():
    """The maker stopped 6 s while a tab connects: that tab and the next get sessions."""
    server = Server()
    first = working_tab(server)
    maker = maker_of(server)
    watch = HealthWatch(server)
    os.kill(maker, signal.SIGSTOP)
    got = {}

    def connect():
        start = time.monotonic()
        try:
            tab = working_tab(server)
            got["seconds"] = time.monotonic() - start
            tab.close()
        except (RuntimeError, Closed, OSError) as error:
            got["error"] = repr(error)

    waiting = threading.Thread(target=connect)
    waiting.start()
    time.sleep(6)
    try:
        os.kill(maker, signal.SIGCONT)
    except ProcessLookupError:
        pass  # given up for stalled, and killed
    resumed = time.monotonic()
    waiting.join(10)
    start = time.monotonic()
    try:
        working_tab(server).close()
        after = time.monotonic() - start
    except (RuntimeError, Closed, OSError) as error:
        after = None
        fail(f"a tab after SIGCONT: {error!r}")
    watch.stop("the maker stopped")
    if "seconds" not in got:
        fail(f"the tab that connected while the maker was stopped: {got}")
    if after is not None and time.monotonic() - resumed > 2 + 1:
        fail(f"a tab after SIGCONT took {after:.2f} s")
    if not answers_key(first):
        fail("the session of before the stop no longer answers")
    first.close()
    server.stop()


def maker_killed():
    """kill -9 of the maker: a new one serves the next tab, the sessions live on."""
    server = Server()
    first = working_tab(server)
    os.kill(maker_of(server), signal.SIGKILL)
    time.sleep(0.3)
    try:
        working_tab(server).close()
    except (RuntimeError, Closed, OSError) as error:
        fail(f"a tab after the maker was killed: {error!r}")
    if not answers_key(first):
        fail("a session died with its maker")
    status, _ = server.get("/readyz")
    if status != 200:
        fail(f"/readyz with a new maker: {status}")
    if not re.search(r"maker lost.*\n(.*\n)*.*maker started", server.err()):
        fail("the new maker is not logged")
    first.close()
    server.stop()


def session_stopped():
    """One session stopped while 120 reconnects for it arrive: the server answers throughout."""
    server = Server()
    tab = working_tab(server)
    # The session's start is logged, and its process seen, a moment after its first frame.
    end = time.monotonic() + 10
    while not (re.search(r"session \d+ from \S+ started", server.err()) and server.sessions()):
        if time.monotonic() > end:
            fail("the session's start was neither logged nor seen")
        time.sleep(0.05)
    number = re.findall(r"session (\d+) from \S+ started", server.err())[-1]
    session = server.sessions()[0]
    watch = HealthWatch(server)
    os.kill(session, signal.SIGSTOP)
    others = []

    def reconnect():
        try:
            others.append(Tab(server.url).open_session(timeout=3, query=f"&resume={number}"))
        except (RuntimeError, Closed, OSError):
            pass  # refused at once, or no answer: either way not the server's wait

    try:
        threads = [threading.Thread(target=reconnect) for _ in range(120)]
        for t in threads:
            t.start()
        working_tab(server).close()
        for t in threads:
            t.join()
    finally:
        os.kill(session, signal.SIGCONT)
    watch.stop("a session stopped")
    for o in others:
        o.close()
    if not answers_key(tab):
        fail("the stopped session does not answer after SIGCONT")
    tab.close()
    server.stop()


def user_processes(uid):
    count = 0
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.stat(f"/proc/{entry}").st_uid == uid:
                count += len(os.listdir(f"/proc/{entry}/task"))
        except OSError:
            pass
    return count


def unused_uid():
    """A user id no account names and no process runs as: the process limit then counts the
    server's processes alone, whatever else (another test's cupsd, a browser) runs as nobody."""
    while True:
        uid = random.randrange(40000, 60000)
        try:
            pwd.getpwuid(uid)
        except KeyError:
            if user_processes(uid) == 0:
                return uid


class LimitedServer(Server):
    """The server as a user of its own with room for itself, its maker and one session."""

    def __init__(self, binary):
        uid = unused_uid()
        gid = pwd.getpwnam("nobody").pw_gid
        limit = 3

        def drop():
            os.setgroups([])
            os.setgid(gid)
            resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
            os.setuid(uid)

        self.log = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen([binary, "--serve", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                        stderr=self.log, text=True, preexec_fn=drop, cwd="/")
        self.url = self.process.stdout.readline() and self.process.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError(f"no URL: {self.url!r} {self.err()}")
        self.base = self.url.split("/?")[0].split("/#")[0]


def fork_fails():
    """At the user's process limit: told it cannot start a session, /readyz 503, the errno."""
    if os.geteuid() != 0:
        print("-- fork_fails: needs root to run the server as another user; not run")
        return
    # The program and its web module, where user nobody may run them.
    place = tempfile.mkdtemp()
    os.chmod(place, 0o755)
    here = os.path.dirname(os.path.realpath(BINARY))
    os.makedirs(os.path.join(place, "bin"))
    os.makedirs(os.path.join(place, "lib", "kudocard"))
    binary = shutil.copy(BINARY, os.path.join(place, "bin"))
    shutil.copy(os.path.join(here, "..", "lib", "kudocard", "web.so"),
                os.path.join(place, "lib", "kudocard"))
    for root, dirs, _ in os.walk(place):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    server = LimitedServer(binary)
    try:
        first = working_tab(server)
        try:
            Tab(server.url).open_session().next_frame(10)
            told = None
        except Closed as closed:
            told = (closed.code, closed.reason)
        if told != (1013, "cannot start a session now"):
            fail(f"at the process limit a tab is told {told}")
        status, _ = server.get("/readyz")
        if status != 503:
            fail(f"/readyz after a failed start: {status}")
        if "Resource temporarily unavailable" not in server.err():
            fail(f"the failed start's errno is not logged: {server.err()[-400:]}")
        if not answers_key(first):
            fail("the session there before the failed start no longer answers")
        first.close()
    finally:
        server.stop()
        shutil.rmtree(place, ignore_errors=True)


def reset_upgrades():
    """10,000 upgrades reset right after the request, while 10 tabs come: no fork for the
    resets (forks no more than sessions whose upgrade completed), and every tab a session."""
    server = Server("--max-sessions", "12")
    port = int(server.base.rsplit(":", 1)[1])
    request = (f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
               f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Protocol: kudocard, kudocard-token.{Tab(server.url).token}\r\n"
               f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
               ).encode()
    reset = struct.pack("ii", 1, 0)  # SO_LINGER on, 0 s: the close resets
    tabs, told = [], []

    def real_tabs():
        for _ in range(10):
            try:
                tabs.append(working_tab(server))
            except (RuntimeError, Closed, OSError) as error:
                told.append(repr(error))
            time.sleep(0.1)

    thread = threading.Thread(target=real_tabs)
    thread.start()
    for i in range(10000):
        sock = socket.socket()
        sock.bind((f"127.0.0.{2 + i % 10}", 0))
        try:
            sock.connect(("127.0.0.1", port))
            sock.sendall(request)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
        except OSError:
            pass
        sock.close()
    thread.join(60)
    time.sleep(2)  # the sessions of any forks ended and logged
    log = server.err()
    forks = len(re.findall(r"session \d+ from \S+ started", log))
    stillborn = len(re.findall(r"ended before it began", log))
    print(f"10,000 reset upgrades: {forks} forks, {forks - stillborn} sessions completed, "
          f"{len(tabs)} of 10 tabs served")
    if told or len(tabs) != 10:
        fail(f"real tabs beside the resets: {len(tabs)} served, told {told[:3]}")
    if forks - stillborn < len(tabs) or stillborn > 0:
        fail(f"10,000 reset upgrades cost {stillborn} forks of sessions that never began")
    for tab in tabs:
        tab.close()
    server.stop()


def main():
    for case in (fork_fails, maker_killed, session_stopped, maker_stopped, reset_upgrades):
        start = time.monotonic()
        try:
            case()
        except Exception as error:  # a case that breaks is a failure, the others still run
            fail(f"{case.__name__}: {error!r}")
        print(f"-- {case.__name__}: {time.monotonic() - start:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
