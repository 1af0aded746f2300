#!/usr/bin/env python3
"""One first print, driven through a pseudo-terminal of 80 x 25 (bench/print_measure.sh).

Starts PROGRAM --terminal --printer QUEUE, takes the introduction away with a key, and at the
menu types F, waits GAP milliseconds and types Enter. Prints the time (seconds since the
epoch) just before the Enter is written, which is where the hand-over starts; then quits
the program at the menu. GAP 0 writes F and Enter together, as a paste would bring them.

Usage: bench/print_keys.py PROGRAM QUEUE GAP
"""
import os
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from start_measure import end, read_until_quiet, spawn_on_pty  # noqa: E402


def drain_until_closed(master, limit_s=10.0):
    """Reads the terminal until the program has closed it (it has ended)."""
    end_at = time.perf_counter() + limit_s
    while time.perf_counter() < end_at:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                if not os.read(master, 65536):
                    return
            except OSError:
                return


def main():
    program, queue, gap_ms = sys.argv[1], sys.argv[2], float(sys.argv[3])
    pid, master, _ = spawn_on_pty([program, "--terminal", "--printer", queue])
    try:
        read_until_quiet(master, pid)  # the introduction
        os.write(master, b" ")
        read_until_quiet(master, pid)  # the menu
        if gap_ms > 0:
            os.write(master, b"f")
            time.sleep(gap_ms / 1000)
            start = time.time()
            os.write(master, b"\r")
        else:
            start = time.time()
            os.write(master, b"f\r")
        print(f"{start:.6f}", flush=True)
        read_until_quiet(master, pid)  # the page, then the menu once the copy is handed over
        os.write(master, b"q\r")
        drain_until_closed(master)
    finally:
        end(pid, master)


if __name__ == "__main__":
    main()
