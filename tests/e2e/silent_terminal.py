#!/usr/bin/env python3
"""Runs the program in a terminal that answers no question: a pseudo-terminal of 80 x 25
whose other end only types. The program asks for its palette and waits at most its bound;
a key typed while it waits is kept (it ends the introduction); Q ends the program, which
then resets each palette entry it changed with OSC 104.

  silent_terminal.py PROGRAM ARG...

Prints MEASURE lines and fails with what it saw.
"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

BOUND, SLACK = 0.1, 0.9  # the program's bound, and room for a busy machine


def main():
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execvp(sys.argv[1], sys.argv[1:])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    data, asked = b"", None
    end = time.monotonic() + 20

    def read_until(pattern):  # None: to the end of the program's output
        nonlocal data, asked
        while pattern is None or not re.search(pattern, data):
            if time.monotonic() > end:
                sys.exit(f"timed out waiting for {pattern!r}; the program wrote {data[-400:]!r}")
            if select.select([fd], [], [], 0.05)[0]:
                try:
                    got = os.read(fd, 65536)
                except OSError:  # the program has ended: its side of the terminal is closed
                    got = b""
                if not got:
                    if pattern is not None:
                        sys.exit(f"the program ended before {pattern!r}: {data[-400:]!r}")
                    return
                data += got
            if asked is None and re.search(rb"\x1b\]4;\d+;\?", data):
                asked = time.monotonic()
                os.write(fd, b" ")  # typed while the program waits for an answer

    read_until(rb"\x1b\]4;\d+;\?")
    read_until(rb"W e l c o m e")
    shown = time.monotonic()
    print(f"MEASURE from the palette question to the menu, nothing answered: "
          f"{(shown - asked) * 1000:.0f} ms")
    if shown - asked > BOUND + SLACK:
        sys.exit(f"the program waited {shown - asked:.2f} s for a terminal that does not answer")
    os.write(fd, b"q\r")
    read_until(None)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"exit status {os.waitstatus_to_exitcode(status)}")
    changed = sorted({int(n) for n in re.findall(rb"\x1b\]4;(\d+);rgb:", data)})
    reset = sorted(int(n) for n in re.findall(rb"\x1b\]104;(\d+)\x07", data))
    if len(changed) != 16 or reset != changed:
        sys.exit(f"entries changed {changed}, reset {reset}")
    print("ok: a terminal that answers nothing: no wait past the bound, the key typed kept, "
          "each entry changed reset with OSC 104")


main()
