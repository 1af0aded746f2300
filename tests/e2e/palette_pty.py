#!/usr/bin/env python3
"""The palette question in a pseudo-terminal of 80 x 25 whose other end is scripted: it types,
and answers the question or not, as each case says. In every case the first frame comes
without waiting for an answer, and no palette entry changes before the answers are in or
the bound has passed; the keys typed while the question is open are kept; and each entry
changed is given back after its last change, as the terminal reported it, or with OSC 104
where it did not.

  palette_pty.py PROGRAM ARG...

Prints MEASURE lines and fails with what it saw.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

BOUND = 0.1  # the program's bound on the question
SEQUENCE_TIME = 0.025  # how long the key decoder waits for the rest of a sequence
QUESTION = rb"\x1b\]4;\d+;\?"
INTRODUCTION = rb"Press any key to start"
MENU = rb"W e l c o m e"
# The entries the program changes in xterm-256color, and the last it sets.
SLOTS = [16, 19, 34, 37, 63, 83, 87, 124, 127, 130, 203, 207, 227, 231, 240, 248]
LAST_SET = rb"\x1b\]4;231;rgb:FF/FF/FF"
# What the program sets an entry to: a PC shade, as initc writes it.
SET = rb"\x1b\]4;(\d+);rgb:(?:00|55|AA|FF)/(?:00|55|AA|FF)/(?:00|55|AA|FF)"
# Two answers, cut between writes, with the key that ends the introduction between them.
ANSWERS = {16: b"rgb:1234/5678/9abc", 231: b"rgb:0/1/2"}
ANSWER_PIECES = [b"\x1b]4;16;rgb:1234/56",
                 b"78/9abc\x1b\\ \x1b]4;231;rgb:0/1/2\x07\x1b[?6",
                 b"2;c"]


class Run:
    """The program on a new pseudo-terminal, and everything it has written so far."""

    def __init__(self, argv):
        self.started = time.monotonic()  # the question goes out later, its bound ends later
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execvp(argv[0], argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.data = b""
        self.end = time.monotonic() + 20

    def read_until(self, pattern):
        """Reads until pattern has come (None: to the end); the time it came, and where."""
        while True:
            if pattern is not None:
                found = re.search(pattern, self.data)
                if found:
                    return time.monotonic(), found.start()
            if time.monotonic() > self.end:
                sys.exit(f"timed out waiting for {pattern!r}; the program wrote {self.data[-400:]!r}")
            if not select.select([self.fd], [], [], 0.01)[0]:
                continue
            try:
                got = os.read(self.fd, 65536)
            except OSError:  # the program has ended: its side of the terminal is closed
                got = b""
            if not got:
                if pattern is not None:
                    sys.exit(f"the program ended before {pattern!r}: {self.data[-400:]!r}")
                return time.monotonic(), len(self.data)
            self.data += got

    def drain(self, seconds):
        """Reads what the program writes for the time given."""
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0:
            if select.select([self.fd], [], [], left)[0]:
                self.data += os.read(self.fd, 65536)

    def finish(self):
        """Reads to the end; the exit status (minus the signal where one ended it)."""
        self.read_until(None)
        _, status = os.waitpid(self.pid, 0)
        return os.waitstatus_to_exitcode(status)


def fail(case, what):
    sys.exit(f"{case}: {what}")


def given_back(case, data, answered, want_changed=True):
    """Each entry changed is given back after its last change: set to the colour answered,
    else reset with OSC 104; and an entry answered is not reset."""
    last_change = {}
    for m in re.finditer(SET, data):
        last_change[int(m.group(1))] = m.start()
    if sorted(last_change) != (SLOTS if want_changed else []):
        fail(case, f"the program changed entries {sorted(last_change)}")
    for slot, at in last_change.items():
        back = (b"\x1b]4;%d;%s\x07" % (slot, answered[slot]) if slot in answered
                else b"\x1b]104;%d\x07" % slot)
        if data.rfind(back) < at:
            fail(case, f"entry {slot} is not given back with {back!r} after its change")
    for slot in answered:
        if b"\x1b]104;%d\x07" % slot in data:
            fail(case, f"entry {slot} was answered, yet reset with OSC 104")


def frame_first(case, run, asked):
    """The introduction came at once: before any entry was changed."""
    shown, at = run.read_until(INTRODUCTION)
    changed = re.search(SET, run.data)
    if changed and changed.start() < at:
        fail(case, "an entry was changed before the first frame")
    print(f"MEASURE {case}: from the palette question to the first frame: "
          f"{(shown - asked) * 1000:.1f} ms")


def nothing_answered(argv):
    case = "a terminal that answers nothing"
    run = Run(argv)
    asked, _ = run.read_until(QUESTION)
    frame_first(case, run, asked)
    os.write(run.fd, b" ")  # typed while the question is open: ends the introduction
    typed = time.monotonic()
    shown, at = run.read_until(MENU)
    changed = re.search(SET, run.data)
    # The program has half its bound or more to draw the menu, where the key came early
    # enough (a busy machine may let this script type it later).
    if changed and changed.start() < at and typed - run.started < BOUND / 2:
        fail(case, "the menu waited for the question's bound")
    print(f"MEASURE {case}: from the palette question to the menu, a key typed at once: "
          f"{(shown - asked) * 1000:.1f} ms")
    palette, _ = run.read_until(LAST_SET)
    if palette - run.started < BOUND:
        fail(case, f"the entries were changed {palette - run.started:.3f} s after the start, "
                   "before the question's bound, with no answer in")
    print(f"MEASURE {case}: from the palette question to the entries changed: "
          f"{(palette - asked) * 1000:.1f} ms")
    os.write(run.fd, b"q\r")
    if (status := run.finish()) != 0:
        fail(case, f"exit status {status}")
    given_back(case, run.data, {})
    print(f"ok: {case}: the first frame and the menu at once, the key typed kept, the "
          "entries changed at the bound and each reset with OSC 104")


def ended_before_the_bound(argv):
    case = "ended by SIGTERM before the bound"
    run = Run(argv)
    asked, _ = run.read_until(QUESTION)
    frame_first(case, run, asked)
    changed_before = re.search(SET, run.data) is not None
    os.kill(run.pid, signal.SIGTERM)
    if (status := run.finish()) != -signal.SIGTERM:
        fail(case, f"exit status {status}")
    given_back(case, run.data, {}, want_changed=changed_before)
    print(f"ok: {case}: " + ("the entries changed were reset" if changed_before else
                             "nothing changed, nothing given back"))


def answer_in_pieces(case, argv):
    """A run that has had every piece of ANSWER_PIECES, the last within SEQUENCE_TIME of the
    one before: later, the program rightly takes the held start of the DA1 answer as keys.
    A busy machine may hold this script up that long, so such a run is tried again."""
    for _ in range(5):
        run = Run(argv)
        asked, _ = run.read_until(QUESTION)
        frame_first(case, run, asked)
        for piece in ANSWER_PIECES[:-1]:
            time.sleep(0.005)
            before = time.monotonic()
            os.write(run.fd, piece)
        run.drain(0.01)
        if time.monotonic() - run.started < BOUND and re.search(SET, run.data):
            fail(case, "an entry was changed before the question was settled")
        os.write(run.fd, ANSWER_PIECES[-1])
        settled = time.monotonic()
        if settled - before < SEQUENCE_TIME:
            return run, asked, settled
        print(f"MEASURE {case}: the answer's last piece went {(settled - before) * 1000:.0f} ms "
              "after the one before it: tried again")
        os.kill(run.pid, signal.SIGKILL)
        os.waitpid(run.pid, 0)
        os.close(run.fd)
    fail(case, "this script could not write the answer's pieces in time on this machine")


def answered(argv, ending):
    case = f"a terminal that answers after the first frame, then {ending}"
    run, asked, settled = answer_in_pieces(case, argv)
    run.read_until(MENU)
    palette, _ = run.read_until(LAST_SET)
    print(f"MEASURE {case}: from the DA1 answer to the entries changed: "
          f"{(palette - settled) * 1000:.1f} ms (the question {(settled - asked) * 1000:.1f} ms "
          "before it)")
    if ending == "Q":
        os.write(run.fd, b"q\r")
        want = 0
    else:
        os.kill(run.pid, signal.SIGSEGV)
        want = -signal.SIGSEGV
    if (status := run.finish()) != want:
        fail(case, f"exit status {status}, not {want}")
    given_back(case, run.data, ANSWERS)
    print(f"ok: {case}: the answers taken among the keys, the key between them kept, the "
          "entries answered set back exactly, the others reset with OSC 104")


def answered_late(argv):
    case = "a terminal whose answers come after the bound"
    run = Run(argv)
    asked, _ = run.read_until(QUESTION)
    frame_first(case, run, asked)
    run.read_until(LAST_SET)  # the bound has passed
    # Typed as keys, an answer would end the introduction and choose at the menu (b: the
    # presenter's panel, f: print); taken out, only the space ends the introduction.
    os.write(run.fd, b"\x1b]4;16;rgb:fbfb/fbfb/fbfb\x07 \x1b]4;231;rgb:0/1/2\x07\x1b[?62;22c")
    run.read_until(MENU)
    run.drain(0.2)
    os.write(run.fd, b"q\r")
    if (status := run.finish()) != 0:
        fail(case, f"exit status {status}")
    given_back(case, run.data, {16: b"rgb:fbfb/fbfb/fbfb", 231: b"rgb:0/1/2"})
    print(f"ok: {case}: the late answers taken out, not typed, and the entries they tell of "
          "set back exactly, the others reset with OSC 104")


def main():
    argv = sys.argv[1:]
    nothing_answered(argv)
    ended_before_the_bound(argv)
    answered(argv, "Q")
    answered(argv, "SIGSEGV")
    answered_late(argv)


main()
