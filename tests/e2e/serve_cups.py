#!/usr/bin/env python3
"""Served tabs printing (serve_cups.test.sh, print_named.test.sh): each tab names its
recipient and prints with F; the jobs are left for the test to ask about. The tabs' text
messages go to WORKDIR/tab.texts, the files they are offered to WORKDIR/downloads/N/NAME
(N: the tab, from 1).

Usage: serve_cups.py KUDOCARD WORKDIR NAME... -- ARG...
    one tab a NAME, each printing once, to `KUDOCARD --serve 127.0.0.1:0 ARG...`
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_tab import Tab  # noqa: E402


def frames_until_quiet(tab, quiet=0.3, limit=5):
    """Reads frames until none comes for quiet seconds: the screen is still."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and tab.next_frame(quiet) is not None:
        pass


def print_certificate(tab, name):
    """From the tab's first screen: the recipient named, then F."""
    frames_until_quiet(tab)
    tab.key("Space", " ")
    frames_until_quiet(tab)
    tab.type("a\n")
    frames_until_quiet(tab)
    tab.paste(name)
    tab.key("Enter", "Enter")
    frames_until_quiet(tab)
    tab.type("f\n")


def main():
    binary, work = sys.argv[1], sys.argv[2]
    split = sys.argv.index("--")
    names, args = sys.argv[3:split], sys.argv[split + 1:]
    log = open(os.path.join(work, "server.err"), "w+")
    server = subprocess.Popen([binary, "--serve", "127.0.0.1:0", *args],
                              stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        server.stdout.readline()
        url = server.stdout.readline().strip()
        tabs = [Tab(url).open_session() for _ in names]
        for tab, name in zip(tabs, names):
            print_certificate(tab, name)
        for n, tab in enumerate(tabs, 1):
            frames_until_quiet(tab, 1)
            with open(os.path.join(work, "tab.texts"), "a") as out:
                out.write("\n".join(tab.texts) + "\n")
            for name, data in tab.downloads:
                os.makedirs(os.path.join(work, "downloads", str(n)), exist_ok=True)
                with open(os.path.join(work, "downloads", str(n), name), "wb") as out:
                    out.write(data)
            tab.close()
    finally:
        server.terminate()
        server.wait(10)


if __name__ == "__main__":
    main()
