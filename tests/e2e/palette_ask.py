#!/usr/bin/env python3
"""Asks the terminal this runs in for palette entries (OSC 4 with "?"), as a shell theme's
user would, and writes what it answers as JSON, {slot: colour}.

  palette_ask.py set FILE SLOT=COLOUR...   sets the entries first, then asks for them
  palette_ask.py ask FILE SLOT...          asks only

The question ends with a device-attributes request (DA1), so the answers are all in when its
answer comes; a terminal that gives none fails after two seconds.
"""
import json
import os
import re
import select
import sys
import termios
import time
import tty


def ask(fd, slots):
    os.write(fd, b"".join(b"\x1b]4;%d;?\x07" % slot for slot in slots) + b"\x1b[c")
    data, end = b"", time.monotonic() + 2
    while not re.search(rb"\x1b\[\?[\d;]*c", data):
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(f"no answer from the terminal: {data!r}")
        if select.select([fd], [], [], left)[0]:
            data += os.read(fd, 4096)
    found = re.findall(rb"\x1b\]4;(\d+);([^\x07\x1b]*)(?:\x07|\x1b\\)", data)
    return {int(slot): colour.decode() for slot, colour in found}


def main():
    command, path, *entries = sys.argv[1:]
    fd = os.open("/dev/tty", os.O_RDWR)
    modes = termios.tcgetattr(fd)
    try:
        tty.setraw(fd)
        if command == "set":
            os.write(fd, b"".join(b"\x1b]4;%s;%s\x07" % tuple(e.encode().split(b"=")) for e in entries))
            entries = [e.split("=")[0] for e in entries]
        answers = ask(fd, [int(slot) for slot in entries])
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, modes)
    with open(path, "w") as out:
        json.dump(answers, out, sort_keys=True)


main()
