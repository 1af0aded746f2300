#!/usr/bin/env python3
"""Many sessions on one server, side by side in one run: `kudocard --serve` against
`kudocard --terminal` served to browsers through shellinabox (Debian's shellinaboxd, the
common way to put a terminal program in a browser), with the same keys.

For each: SESSIONS sessions opened at once (OPENING_AT_ONCE of them being opened at any time), TYPISTS of them in the recipient's field and the
rest left at the introduction; then the TYPISTS type (a letter and Backspace, KEY_RATE keys a
second each) while one more session types the same keys one at a time and times each key to
the first byte of the screen's change (its frame, or shellinabox's answer to the pending
poll). The typists are driven from processes of their own, a few dozen each, so that the
timed session's client is not slowed by theirs. Reported:
  - memory per session: the session's own processes (kudocard: the session process;
    shellinabox: its per-session shellinaboxd and the kudocard under it), their private dirty
    pages, and their PSS with the server's own processes' growth shared out over the sessions
  - a session opened alone on the fresh server, for comparison (private dirty)
  - the server's CPU (its own processes: kudocard's server and session maker; shellinaboxd's
    main process and its launcher) while the typists type, and the CPU of everything
  - key to frame p50 and p95 for the timed session

Loopback only; bounded: SESSIONS at most 2500, the typing phase KEYS keys of the timed
session long.

Usage: bench/serve_many.py [--sessions 2000] [--typists 200] [--keys 300] [KUDOCARD]
"""
import argparse
import json
import multiprocessing
import os
import re
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from serve_tab import Tab  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
KEY_RATE = 20  # keys a second per typist
TYPISTS_PER_PROCESS = 25
OPENING_AT_ONCE = 100  # sessions being opened at one time, as tabs of many rooms open
GIVE_UP = 200  # sessions that could not be opened, after which no more are tried


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_table():
    """Each live process's children, by its parent's pid: /proc read once."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if fields[0] != "Z":
                    table.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    return table


def children(pid, table=None):
    return (table if table is not None else process_table()).get(pid, [])


def tree(pid, table=None):
    table = table if table is not None else process_table()
    out = [pid]
    for child in children(pid, table):
        out += tree(child, table)
    return out


def memory_kib(pid):
    """(private, PSS) in KiB: private is the process's own written pages (Private_Dirty), as a
    file's page mapped by one process alone counts as private too until another maps it."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            text = rollup.read()
    except OSError:
        return 0, 0
    uss = int(re.search(r"^Private_Dirty:\s+(\d+) kB", text, re.M).group(1))
    pss = int(re.search(r"^Pss:\s+(\d+) kB", text, re.M).group(1))
    return uss, pss


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


# ---- kudocard --serve ----------------------------------------------------------------------

class KudocardServe:
    label = "kudocard --serve"

    def __init__(self, binary):
        self.process = subprocess.Popen(
            [binary, "--serve", "127.0.0.1:0", "--max-sessions", "3000", "--idle-time", "3600",
             "--max-pending", "4000", "--max-pending-per-address", "4000"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.process.stdout.readline()
        self.url = self.process.stdout.readline().strip()
        self.tabs = []

    def server_pids(self):
        return [self.process.pid] + children(self.process.pid)

    def session_pids(self):
        table = process_table()
        return [p for m in children(self.process.pid, table) for p in tree(m, table) if p != m]

    def sessions_live(self):
        """Sessions the server holds: the session maker's children."""
        table = process_table()
        return sum(len(children(m, table)) for m in children(self.process.pid, table))

    def open(self):
        tab = Tab(self.url).open_session(timeout=30)
        tab.next_frame(30)
        return tab

    def to_field(self, tab):
        tab.key("Space", " ")  # the introduction to the menu
        tab.next_frame(5)
        tab.type("a\n")  # the recipient's field
        while tab.next_frame(0.3) is not None:
            pass

    def press(self, tab, letter):
        if letter:
            tab.type("x")
        else:
            tab.key("Backspace", "Backspace")
        return tab.next_frame(5) is not None

    def settle(self, tab):
        while tab.next_frame(0.01) is not None:
            pass

    def said(self):
        return []

    def keep_answering(self, tab, stop, every=30):
        """The tab read, its pings answered, until STOP (seen within EVERY seconds), as a
        browser's would be: a tab that does not answer for a minute is taken for gone."""
        while not stop.is_set():
            try:
                tab.next_frame(every)  # blocked in the socket the while, costing the bench nothing
            except Exception:  # noqa: BLE001 - a tab that ended is left alone
                return

    def stop(self):
        for tab in self.tabs:
            try:
                tab.close()
            except (OSError, AttributeError):  # its session closed it meanwhile
                pass
        self.process.terminate()
        self.process.send_signal(2)
        self.process.wait(30)


# ---- shellinabox ---------------------------------------------------------------------------

class SessionGone(Exception):
    """shellinabox answered a session's request with an error: the session has ended."""


class SibSession:
    """One shellinabox session: its poll held open on a connection of its own, keys on another."""

    def __init__(self, port):
        self.port = port
        self.base = f"http://127.0.0.1:{port}/"
        answer = json.loads(self._post({"width": 80, "height": 25, "rooturl": self.base}, timeout=20))
        self.id = answer["session"]
        self.data = threading.Condition()
        self.chunks = 0
        self.alive = True
        self.poller = threading.Thread(target=self._poll, daemon=True)
        self.poller.start()

    def _post(self, fields, sock=None, timeout=60):
        body = urllib.parse.urlencode(fields).encode()
        own = sock is None
        if own:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(b"POST /? HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded; "
                     b"charset=utf-8\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        head = b""
        while b"\r\n\r\n" not in head:
            part = sock.recv(65536)
            if not part:
                raise ConnectionError("shellinabox closed")
            head += part
        head, rest = head.split(b"\r\n\r\n", 1)
        if b" 200 " not in head.split(b"\r\n", 1)[0]:
            raise SessionGone(head.split(b"\r\n", 1)[0].decode("latin-1"))
        length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
        while len(rest) < length:
            part = sock.recv(65536)
            if not part:
                break
            rest += part
        if own:
            sock.close()
        return rest

    def _poll(self):
        sock = None
        while self.alive:
            # A connection that shellinabox closed (it ends a kept-alive one now and then) is
            # opened again, as a browser's next request would be.
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=120)
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                answer = self._post({"width": 80, "height": 25, "session": self.id}, sock)
            except (ConnectionRefusedError, SessionGone):
                return
            except (OSError, ConnectionError):
                if sock is not None:
                    sock.close()
                sock = None
                continue
            if b'"data":""' in answer and len(answer) < 80:
                continue
            with self.data:
                self.chunks += 1
                self.data.notify_all()

    def wait_change(self, seen, timeout):
        with self.data:
            return self.data.wait_for(lambda: self.chunks > seen, timeout)

    def keys(self, text):
        self._post({"width": 80, "height": 25, "session": self.id, "keys": text.encode().hex().upper()})


class Shellinabox:
    label = "kudocard --terminal in shellinabox"

    def __init__(self, binary):
        self.port = free_port()
        self.log = tempfile.TemporaryFile(mode="w+")  # what it says, read if it ends
        command = f"{binary} --terminal"
        user = f"{os.getuid()}:{os.getgid()}"
        self.process = subprocess.Popen(
            ["shellinaboxd", "-t", "-p", str(self.port), "--no-beep", "-s",
             f"/:{user}:/tmp:{command}"], stdout=subprocess.DEVNULL, stderr=self.log)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        self.tabs = []

    def server_pids(self):
        launchers = children(self.process.pid)
        return [self.process.pid] + launchers

    def session_pids(self):
        table = process_table()
        return [p for launcher in children(self.process.pid, table) for s in children(launcher, table)
                for p in tree(s, table)]

    def sessions_live(self):
        """Sessions shellinabox holds: its launcher's children."""
        table = process_table()
        return sum(len(children(launcher, table)) for launcher in children(self.process.pid, table))

    def open(self):
        session = SibSession(self.port)
        if not session.wait_change(0, 20):
            session.alive = False
            raise ConnectionError("no first screen from shellinabox")
        time.sleep(0.3)
        return session

    def to_field(self, session):
        session.keys(" ")
        time.sleep(0.3)
        session.keys("a\r")
        time.sleep(0.5)

    def press(self, session, letter):
        seen = session.chunks
        session.keys("x" if letter else "\x7f")
        return session.wait_change(seen, 5)

    def settle(self, session):
        time.sleep(0.01)

    def said(self):
        self.log.seek(0)
        return self.log.read().strip().splitlines()

    def keep_answering(self, session, stop, every=30):
        """The session's own poll already reads its screen."""

    def stop(self):
        for session in self.tabs:
            session.alive = False
        self.process.terminate()
        self.process.wait(30)


# ---- the run -------------------------------------------------------------------------------

def type_on(peer, tab, stop):
    letter = True
    while not stop.is_set():
        peer.press(tab, letter)
        letter = not letter
        time.sleep(1 / KEY_RATE)


def typists_process(peer, count, opened, go, stop):
    """A process of its own (forked) that opens COUNT sessions, takes each to the recipient's
    field, says how many it has, and types in all of them from GO to STOP."""
    tabs = []
    try:
        for _ in range(count):
            try:
                tabs.append(peer.open())
            except Exception:  # noqa: BLE001 - a session not opened is counted out
                pass
        for tab in tabs:
            peer.to_field(tab)
    except Exception:  # noqa: BLE001 - the server has gone: the count says so
        tabs = []
    opened.put(len(tabs))
    go.wait()
    workers = [threading.Thread(target=type_on, args=(peer, t, stop), daemon=True) for t in tabs]
    for w in workers:
        w.start()
    stop.wait()
    os._exit(0)


def measure(peer, sessions, typists, keys):
    time.sleep(0.5)
    start_memory = [memory_kib(p) for p in peer.server_pids()]
    alone = peer.open()
    time.sleep(0.5)
    alone_uss = sum(memory_kib(p)[0] for p in peer.session_pids())
    peer.tabs.append(alone)

    # The typists' processes, forked before this one has threads of its own; then the idle
    # sessions, all at once.
    forks = multiprocessing.get_context("fork")
    opened_typists, go, stop = forks.Queue(), forks.Event(), forks.Event()
    shares = [min(TYPISTS_PER_PROCESS, typists - i) for i in range(0, typists, TYPISTS_PER_PROCESS)]
    processes = [forks.Process(target=typists_process, args=(peer, n, opened_typists, go, stop), daemon=True)
                 for n in shares]
    for p in processes:
        p.start()
    alone_waits = threading.Event()
    alone_reader = threading.Thread(target=peer.keep_answering, args=(alone, alone_waits, 0.2), daemon=True)
    alone_reader.start()
    idle = sessions - typists
    opened = [None] * idle
    ready = threading.Semaphore(0)
    opening = threading.Semaphore(OPENING_AT_ONCE)
    failed = [0]  # past GIVE_UP sessions not opened, the server takes no more: the rest are not asked
    def open_one(i):
        try:
            with opening:
                if failed[0] < GIVE_UP:
                    opened[i] = peer.open()
        except Exception:  # noqa: BLE001 - a session not opened is counted out
            failed[0] += 1
        ready.release()
        if opened[i] is not None:
            peer.keep_answering(opened[i], stop)
    # The most sessions the server held at once while they opened, for a server that ends.
    most = [0]
    opening_done = threading.Event()
    def count_live():
        while not opening_done.wait(2):
            most[0] = max(most[0], peer.sessions_live())
    counter = threading.Thread(target=count_live, daemon=True)
    counter.start()
    threads = [threading.Thread(target=open_one, args=(i,), daemon=True) for i in range(idle)]
    for t in threads:
        t.start()
    for _ in threads:
        ready.acquire(timeout=300)
    peer.tabs += [t for t in opened if t is not None]
    typing = sum(opened_typists.get(timeout=600) for _ in processes)
    opening_done.set()
    time.sleep(1.0)
    def given_up(why):
        stop.set()
        said = peer.said()
        result = {"ended": why, "most": most[0], "now": peer.sessions_live(), "asked": sessions + 1,
                  "said": said[-1] if said else ""}
        print(json.dumps(result), file=sys.stderr)
        return result
    if peer.process.poll() is not None:
        return given_up(f"the server ended (status {peer.process.returncode})")
    pids = peer.session_pids()
    per_session = [memory_kib(p) for p in pids]
    # Counted where they live: a client's session that its server has dropped is none.
    count = peer.sessions_live()
    server_now = [memory_kib(p) for p in peer.server_pids()]
    server_growth = max(0, sum(m[1] for m in server_now) - sum(m[1] for m in start_memory))
    uss = sum(m[0] for m in per_session) / count
    pss = (sum(m[1] for m in per_session) + server_growth) / count

    # The timed session in the recipient's field, while the typists type.
    timed = alone
    alone_waits.set()
    alone_reader.join(2)
    try:
        peer.to_field(timed)
    except Exception as error:  # noqa: BLE001 - the server dropped it
        return given_up(f"the server dropped the first session ({error})")
    everything = [peer.process.pid] + peer.server_pids() + peer.session_pids()
    cpu_start, all_start, clock = cpu_seconds(peer.server_pids()), cpu_seconds(everything), time.monotonic()
    go.set()
    time.sleep(1.0)  # every typist under way
    latencies = []
    letter = True
    for _ in range(keys):
        peer.settle(timed)
        sent = time.monotonic()
        if peer.press(timed, letter):
            latencies.append((time.monotonic() - sent) * 1000)
        letter = not letter
        time.sleep(0.05)
    elapsed = time.monotonic() - clock
    server_cpu = (cpu_seconds(peer.server_pids()) - cpu_start) / elapsed * 100
    all_cpu = (cpu_seconds(everything) - all_start) / elapsed * 100
    stop.set()
    for p in processes:
        p.join(10)
    result = {
        "sessions": count, "asked": sessions + 1, "typing": typing, "alone_uss": alone_uss, "uss": uss, "pss": pss,
        "server_cpu": server_cpu, "all_cpu": all_cpu, "keys": len(latencies),
        "p50": percentile(latencies, 50) if latencies else float("nan"),
        "p95": percentile(latencies, 95) if latencies else float("nan"),
    }
    print(json.dumps(result), file=sys.stderr)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=2000)
    parser.add_argument("--typists", type=int, default=200)
    parser.add_argument("--keys", type=int, default=300)
    parser.add_argument("binary", nargs="?", default=os.path.join(TOP, "build", "flow", "kudocard"))
    options = parser.parse_args()
    options.sessions = min(options.sessions, 2500)
    options.typists = min(options.typists, options.sessions)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    threading.stack_size(256 * 1024)
    results = []
    for kind in (KudocardServe, Shellinabox):
        peer = kind(os.path.abspath(options.binary))
        try:
            print(f"{peer.label}: {options.sessions} sessions ...", file=sys.stderr)
            results.append((peer.label, measure(peer, options.sessions, options.typists, options.keys)))
        finally:
            peer.stop()
    print(f"{options.sessions} sessions at once on one server, {options.typists} of them typing "
          f"{KEY_RATE} keys/s, {options.keys} keys timed in one more; {os.cpu_count()} CPUs\n")
    print("| measure | " + " | ".join(label for label, _ in results) + " |")
    print("|---|" + "---|" * len(results))
    rows = [
        ("sessions asked for", lambda r: f"{r['asked']}"),
        ("sessions open, as the server counts them", lambda r: f"{r['sessions']}"),
        ("of them typing", lambda r: f"{r['typing']}"),
        ("keys timed", lambda r: f"{r['keys']}"),
        ("a session opened alone (private dirty)", lambda r: f"{r['alone_uss'] / 1024:.2f} MiB"),
        ("memory per session, opened at once (private dirty)", lambda r: f"{r['uss'] / 1024:.2f} MiB"),
        ("memory per session (PSS, with the server's growth)", lambda r: f"{r['pss'] / 1024:.2f} MiB"),
        ("the server's CPU while they type", lambda r: f"{r['server_cpu']:.1f} %"),
        ("the CPU of everything while they type", lambda r: f"{r['all_cpu']:.1f} %"),
        ("key to frame, p50", lambda r: f"{r['p50']:.2f} ms"),
        ("key to frame, p95", lambda r: f"{r['p95']:.2f} ms"),
    ]
    for i, (name, cell) in enumerate(rows):
        cells = [cell(r) if "ended" not in r else
                 (f"{r['asked']}" if i == 0 else
                  f"none measured: {r['ended']}; at most {r['most']} open, {r['now']} at the end" if i == 1
                  else "-")
                 for _, r in results]
        print(f"| {name} | " + " | ".join(cells) + " |")
    for label, r in results:
        if "ended" in r and r["said"]:
            print(f"\n{label} said last: {r['said']}")


if __name__ == "__main__":
    main()
