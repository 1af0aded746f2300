#!/usr/bin/env python3
"""The server's bounds end to end, on loopback only, each case bounded in count and time:
floods of connections that never become sessions while a tab loads the page and works, the
session's memory after them, the sessions' end when the server is killed, every ending
signal as a drain, the header limit, the Host, the Server header and the file printer's file
per session.

Usage: serve_bounds.py KUDOCARD WORKDIR
"""
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_tab import Closed, Tab  # noqa: E402

BINARY, WORK = sys.argv[1], sys.argv[2]
# A sanitizer's allocator and shadow memory are not the program's own: a session's pages
# there say nothing of what it costs, and only the plain build is held to the memory bound.
SANITIZED = "libasan" in subprocess.run(["ldd", BINARY], capture_output=True, text=True).stdout
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, file=sys.stderr)


class Server:
    def __init__(self, *args, group=False):
        """group: the server leads a process group of its own, as a shell's job does."""
        self.log = open(os.path.join(WORK, f"server-{time.monotonic_ns()}.err"), "w+")
        self.process = subprocess.Popen([BINARY, "--serve", "127.0.0.1:0", *args],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        start_new_session=group)
        self.url = self.process.stdout.readline() and self.process.stdout.readline().strip()
        self.metrics = None
        if "--metrics" in args:
            self.metrics = self.process.stdout.readline().split()[-1]
        if not self.url.startswith("http://"):
            raise RuntimeError(f"no URL: {self.url!r} {self.err()}")
        self.base = self.url.split("/#")[0]

    def err(self):
        self.log.seek(0)
        return self.log.read()

    def sessions(self):
        """The session processes: the children of the server's one child, its maker."""
        makers = children(self.process.pid)
        return [p for m in makers for p in children(m)]

    def get(self, path, url=None):
        try:
            with urllib.request.urlopen((url or self.base) + path, timeout=5) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid and fields[0] != "Z":
                    found.append(int(entry))
            except OSError:
                pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def private_kib(pid):
    """The pages a session has written and holds alone. Not its clean pages: the program's
    text that no other process happens to map at that moment counts as private too, so that
    figure moves with whatever other kudocard runs on the machine (another test's sessions)."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        text = rollup.read()
    return int(re.search(r"^Private_Dirty:\s+(\d+) kB", text, re.M).group(1))


def session_memory(server):
    """A new session's private memory (KiB), at the intro after its first frame and a key's,
    read once it has settled: on a loaded machine a session is still finishing its start
    half a second after its first frame, and read then it looks smaller than it is."""
    before = set(server.sessions())
    tab = Tab(server.url).open_session()
    if tab.next_frame(5) is None:
        fail("a session sent no frame")
    tab.key("Space", " ")
    if tab.next_frame(5) is None:
        fail("a session sent no frame after a key")
    new = [p for p in server.sessions() if p not in before]
    kib = 0
    if len(new) == 1:
        deadline = time.monotonic() + 5
        kib = private_kib(new[0])
        while time.monotonic() < deadline:
            time.sleep(0.3)
            now = private_kib(new[0])
            if now == kib:
                break
            kib = now
    tab.close()
    return kib


def refusal(server):
    """How a new tab is turned away: (close code, reason), None when it gets its frame."""
    try:
        Tab(server.url).open_session().next_frame(5)
        return None
    except Closed as closed:
        return (closed.code, closed.reason)


def tab_works(server, source=None):
    """A tab loads the page (the seconds), opens a session and a key changes its screen."""
    tab = Tab(server.url, source)
    seconds = tab.fetch_page()
    tab.open_session()
    first = tab.next_frame(5)
    tab.key("Space", " ")
    second = tab.next_frame(5)
    tab.close()
    if first is None or second is None or first == second:
        fail("the tab's session does not answer its key")
    return seconds


# ---- floods --------------------------------------------------------------------------------

def flood(kind, count, addresses, stop):
    """count connections from addresses (loopback), of kind; held until stop is set."""
    held = []
    try:
        for i in range(count):
            if stop.is_set():
                break
            sock = socket.socket()
            sock.setblocking(False)
            sock.bind((addresses[i % len(addresses)], 0))
            try:
                sock.connect(("127.0.0.1", PORT))
            except BlockingIOError:
                pass
            held.append(sock)
            if kind == "header":
                time.sleep(0.001)
                try:
                    sock.send(b"GET /?token=x HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + b"a" * 8000)
                except OSError:
                    pass
            elif kind == "idle" and i % 200 == 199:
                time.sleep(0.02)
        # Slowloris: a byte of header a while, as long as the flood lasts.
        while kind == "slow" and not stop.wait(0.5):
            for sock in held:
                try:
                    sock.send(b"X")
                except OSError:
                    pass
        stop.wait(30)
    finally:
        for sock in held:
            sock.close()


def flood_case(server, kind, count, addresses):
    stop = threading.Event()
    thread = threading.Thread(target=flood, args=(kind, count, addresses, stop))
    start = time.monotonic()
    thread.start()
    time.sleep(0.5)  # the bounds are being hit
    worst = 0.0
    for _ in range(3):
        worst = max(worst, tab_works(server))
    descriptors = len(os.listdir(f"/proc/{server.process.pid}/fd"))
    stop.set()
    thread.join(30)
    print(f"{kind}: {count} connections from {len(addresses)} addresses: page in {worst * 1000:.0f} ms "
          f"at worst, {descriptors} descriptors held, {time.monotonic() - start:.1f} s")
    if worst >= 1.0:
        fail(f"{kind} flood: the page took {worst:.2f} s")
    if descriptors > 256 + 64:
        fail(f"{kind} flood: the server holds {descriptors} descriptors")


# ---- the cases -----------------------------------------------------------------------------

def floods_and_memory():
    global PORT
    server = Server("--max-sessions", "20", "--header-time", "5", "--metrics", "127.0.0.1:0")
    PORT = int(server.base.rsplit(":", 1)[1])
    fresh = session_memory(server)
    many = [f"127.0.1.{i}" for i in range(1, 101)]
    flood_case(server, "idle", 5000, many)
    flood_case(server, "header", 2000, many[:50])
    flood_case(server, "slow", 200, ["127.0.0.3"])
    # The flood's addresses are not the tab's: one address flooding alone still leaves a page.
    flood_case(server, "idle", 2000, ["127.0.0.4"])
    after = session_memory(server)
    print(f"a session's private memory: {fresh} KiB on the fresh server, {after} KiB after the floods")
    if SANITIZED:
        print("note: a sanitizer build: the session's memory is not held to the bound")
    elif not fresh or after > fresh * 1.10:
        fail(f"a session after the floods costs {after} KiB, fresh {fresh} KiB")
    status, text = server.get("/metrics", server.metrics.rsplit("/", 1)[0])
    dropped = re.search(r'^kudocard_requests_refused_total\{reason="flood"\} (\d+)', text, re.M)
    if status != 200 or not dropped or int(dropped.group(1)) < 1000:
        fail(f"the metrics do not count the dropped connections: {status} {dropped}")
    server.stop()


def killed_server():
    server = Server()
    tabs = [Tab(server.url).open_session() for _ in range(3)]
    for tab in tabs:
        tab.next_frame(5)
    sessions = server.sessions()
    if len(sessions) != 3:
        fail(f"{len(sessions)} session processes for three tabs")
    server.process.kill()
    server.process.wait()
    start = time.monotonic()
    while any(alive(p) for p in sessions) and time.monotonic() - start < 5:
        time.sleep(0.01)
    gone = time.monotonic() - start
    print(f"kill -9 of the server: its {len(sessions)} sessions gone in {gone * 1000:.0f} ms")
    if gone >= 1.0:
        fail(f"the sessions outlived the killed server by {gone:.2f} s")
    for tab in tabs:
        tab.close()


def ending_signals():
    # Each to the server; two to its whole process group (a closed terminal, a kill of the
    # job); and to every process, the server's first or its sessions' (systemctl kill signals
    # the whole unit), which reach the sessions too: each drains alike.
    for name, to in (("SIGTERM", "server"), ("SIGHUP", "server"), ("SIGQUIT", "server"),
                     ("SIGUSR1", "server"), ("SIGTERM", "group"), ("SIGHUP", "group"),
                     ("SIGTERM", "every process"), ("SIGTERM", "the sessions, then the server")):
        number = getattr(signal, name)
        server = Server("--drain-time", "2", group=to == "group")
        tab = Tab(server.url).open_session()
        tab.next_frame(5)
        sent = time.monotonic()
        sessions = server.sessions()
        if to == "group":
            os.killpg(server.process.pid, number)
        elif to == "every process":
            for pid in [server.process.pid] + sessions:
                os.kill(pid, number)
        elif to == "the sessions, then the server":
            for pid in sessions:
                os.kill(pid, number)
            time.sleep(0.2)
            server.process.send_signal(number)
        else:
            server.process.send_signal(number)
        if to != "server":
            name += " to " + to
        notice = tab.next_text(5, "stopping")
        status, _ = server.get("/readyz")
        refused = refusal(server)
        try:
            while tab.message(10) is not None:
                pass
            closed = None
        except Closed as end:
            closed = (end.code, end.reason)
        server.process.wait(10)
        took = time.monotonic() - sent
        print(f"{name}: notice {notice!r}, readyz {status}, a new tab {refused}, the tab {closed}, "
              f"the server ended by {-server.process.returncode} after {took:.1f} s")
        if notice != "stopping 2" or status != 503 or refused != (1013, "stopping"):
            fail(f"{name}: no drain (notice {notice!r}, readyz {status}, new tab {refused})")
        if closed != (1001, "the server was stopped") or server.process.returncode != -number:
            fail(f"{name}: the end: tab {closed}, status {server.process.returncode}")
        if not 1.5 <= took < 6:
            fail(f"{name}: the drain took {took:.1f} s, not its 2 s")


def requests_checked():
    server = Server()
    port = int(server.base.rsplit(":", 1)[1])

    def ask(data):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(data)
            return sock.recv(4096).split(b"\r\n")[0].decode()

    def sized(n):
        head = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX: "
        return head + b"a" * (n - len(head) - 4) + b"\r\n\r\n"

    cases = [
        (sized(8192), "HTTP/1.1 200 OK"),
        (sized(8193), "HTTP/1.1 431 Request Header Fields Too Large"),
        (b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request"),
        (b"GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"),
        (b"POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"),
        (b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found"),
    ]
    for data, want in cases:
        got = ask(data)
        if got != want:
            fail(f"{data[:60]!r}...: {got!r}, not {want!r}")
    status, body = server.get("/healthz")
    if (status, body) != (200, "ok\n"):
        fail(f"/healthz: {status} {body!r}")
    tab = Tab(server.url).open_session()
    servers = re.findall(r"^Server: ([^\r\n]*)", tab.headers, re.M)
    if servers != ["kudocard"]:
        fail(f"the upgrade's answer names the server {servers}")
    # A connection that names a session ("resume=NUMBER") is handed to that session, which
    # answers it; one naming no session (it ended) is told so (close 4000) and gets none.
    started = lambda: len(re.findall(r" started\n", server.err()))
    # The session's process logs its start on its own; under the sanitizers, a while after
    # the tab has its first frame.
    deadline = time.monotonic() + 10
    while not (numbers := re.findall(r"session (\d+) from \S+ started", server.err())):
        if time.monotonic() > deadline:
            raise RuntimeError(f"no session's start logged: {server.err()}")
        time.sleep(0.02)
    before = started()
    number = numbers[-1]
    Tab(server.url).open_session(query=f"&resume={number}").close()
    time.sleep(0.3)
    if started() != before:
        fail("a connection naming its session started a new one")
    gone = Tab(server.url).open_session(query="&resume=999")
    try:
        gone.next_frame(2)
        fail("a connection naming no session was not told it has ended")
    except Closed as closed:
        if closed.code != 4000:
            fail(f"a connection naming no session: closed {closed.code} {closed.reason}")
    time.sleep(0.3)
    if started() != before:
        fail("a connection naming no session got one")
    tab.close()
    server.stop()


def full_server():
    """/readyz says 503 while every session is taken, 200 again when one ends."""
    server = Server("--max-sessions", "2")
    tabs = [Tab(server.url).open_session() for _ in range(2)]
    for tab in tabs:
        tab.next_frame(5)
    full, _ = server.get("/readyz")
    refused = refusal(server)
    tabs[0].close()
    deadline = time.monotonic() + 5
    while server.get("/readyz")[0] != 200 and time.monotonic() < deadline:
        time.sleep(0.05)
    again, _ = server.get("/readyz")
    if (full, refused, again) != (503, (1013, "busy"), 200):
        fail(f"a full server: readyz {full}, a third tab {refused}, readyz after an end {again}")
    tabs[1].close()
    server.stop()


def file_per_session():
    server = Server("--printer", os.path.join(WORK, "card.pdf"))
    tabs = [Tab(server.url).open_session() for _ in range(2)]
    for tab in tabs:
        tab.next_frame(5)
        tab.type(" ")
        tab.next_frame(5)
        tab.type("f\n")
    start = time.monotonic()
    files = []
    while len(files) < 2 and time.monotonic() - start < 20:
        files = [f for f in os.listdir(WORK) if re.fullmatch(r"card-\d{8}-\d{6}-\d+\.pdf", f)]
        time.sleep(0.1)
    if len(files) != 2 or os.path.exists(os.path.join(WORK, "card.pdf")):
        fail(f"two tabs printed to {sorted(files)}, not a file each")
    for tab in tabs:
        tab.close()
    server.stop()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    for case in (requests_checked, full_server, ending_signals, killed_server, file_per_session,
                 floods_and_memory):
        start = time.monotonic()
        try:
            case()
        except Exception as error:  # a case that breaks is a failure, the others still run
            fail(f"{case.__name__}: {error!r}")
        print(f"-- {case.__name__}: {time.monotonic() - start:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
