#!/usr/bin/env python3
"""Prints the certificate page the end-to-end tests expect, written out from the page's look
independently of the program: 25 rows for a two-character border pattern and texts of up to
255 characters (one too long for its row runs on from column 1 of the next).

  certificate_page.py preview|print [--pattern P] [--recipient T] [--reason T] [--presenter T]
                      [--job | --sheet-job]

Without --job: 25 lines as the screen shows them, trailing blanks dropped (as tmux captures a
pane). With --job: the bytes a printer is handed, each row 80 characters ended by CR LF, then
a form feed, in UTF-8. With --sheet-job: the bytes a CUPS job is handed, the same rows with
CR LF between them and a form feed after the last.
"""
import argparse
import sys

FRAME = "()" + " " * 76 + "()"
BANNER = [
    "()             ###   ##            ##   ###      #######    #######           ()",
    "()            ## ##   ##          ##   ## ##     ##    ##   ##    ##          ()",
    "()           #######   ##   ##   ##   #######    #######    ##    ##          ()",
    "()          ##     ##   ## #### ##   ##     ##   ##    ##   ##    ##          ()",
    "()         ##       ##   ###  ###   ##       ##  ##     ##  #######           ()",
]
# Rows 12-18 with the emblem where the preview has it; the print has it one column right.
EMBLEM = [
    "()                                                      ##   ##         ##    ()",
    "()                                                      ##   ##        ###    ()",
    "()                                                   #############      ##    ()",
    "()                                                      ##   ##         ##    ()",
    "()                                                   #############      ##    ()",
    "()                                                      ##   ##         ##    ()",
    "()                                                      ##   ##       ######  ()",
]


def page(variant, pattern, recipient, reason, presenter):
    rows = [" " * 80 for _ in range(25)]
    if len(pattern) == 0:
        band = " " * 80
    elif len(pattern) == 1:
        band = pattern * 79 + " "
    elif len(pattern) == 2:
        band = pattern[0] * 79 + pattern[1]
    else:
        sys.exit("only patterns of up to two characters")
    for r in (1, 2, 22, 23):
        rows[r - 1] = band
    template = [FRAME] + BANNER + [FRAME] * 3 + [
        ("() " + e[2:77] + "()") if variant == "print" else e for e in EMBLEM] + [FRAME] * 3
    rows[2:21] = template

    def put(row, column, text):
        line = rows[row - 1]
        rows[row - 1] = line[:column - 1] + text + line[column - 1 + len(text):]

    for row, label, text, room in ((10, "Presented to: ", recipient, 60),
                                   (13, "Reason: ", reason, 66),
                                   (18, "Presented by: ", presenter, 60)):
        if len(text) <= room:
            put(row, 7, label + text)
            continue
        # Too long for the rest of its row: the label stands alone and the text starts on the
        # next row at column 1, running on over the rows below.
        put(row, 7, label)
        if len(text) > 255 or row + 1 + (len(text) - 1) // 80 > 24:
            sys.exit("only texts that do not scroll the page")
        for i in range(0, len(text), 80):
            put(row + 1 + i // 80, 1, text[i:i + 80])
    return rows


def main():
    p = argparse.ArgumentParser()
    p.add_argument("variant", choices=["preview", "print"])
    p.add_argument("--pattern", default="")
    p.add_argument("--recipient", default="")
    p.add_argument("--reason", default="")
    p.add_argument("--presenter", default="")
    p.add_argument("--job", action="store_true")
    p.add_argument("--sheet-job", action="store_true")
    a = p.parse_args()
    rows = page(a.variant, a.pattern, a.recipient, a.reason, a.presenter)
    out = sys.stdout.buffer
    if a.sheet_job:
        out.write(b"\r\n".join(r.encode("utf-8") for r in rows) + b"\f")
    elif a.job:
        out.write(b"".join(r.encode("utf-8") + b"\r\n" for r in rows) + b"\f")
    else:
        out.write(b"".join(r.rstrip(" ").encode("utf-8") + b"\n" for r in rows))


if __name__ == "__main__":
    main()
