#!/usr/bin/env python3
"""What five independent PDF readers make of a PDF's pages, against the pages as text.

  pdf_readers.py rows PDF TEXT [NODE_MODULES]
Each page of TEXT (the same list printed to a text file: rows ending in CR LF, pages after a
form feed) must come back from pypdf, pdfminer, pdftotext, MuPDF and pdf.js row for row:
every reader's lines, blank runs taken as one blank and the page's blank last rows aside,
are the page's rows. pdf.js is asked only when NODE_MODULES (holding pdfjs-dist) is given.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def normal(lines):
    rows = [re.sub(r"\s+", " ", line).strip() for line in lines]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def run(*command, cwd=None):
    return subprocess.run(command, check=True, capture_output=True, text=True, cwd=cwd).stdout


def readers(pdf, modules):
    import pypdf
    from pdfminer.high_level import extract_text

    pdf = os.path.abspath(pdf)
    found = {
        "pypdf": lambda page: pypdf.PdfReader(pdf).pages[page - 1].extract_text(),
        "pdfminer": lambda page: extract_text(pdf, page_numbers=[page - 1]),
        "pdftotext": lambda page: run("pdftotext", "-layout", "-enc", "UTF-8", "-f", str(page),
                                      "-l", str(page), pdf, "-"),
        "mutool": lambda page: run("mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf,
                                   str(page)),
    }
    if modules:
        found["pdf.js"] = lambda page: run("node", os.path.join(modules, "rows.mjs"), pdf,
                                           str(page), cwd=modules)
    return found


def check_rows(pdf, text, modules=None):
    with open(text, encoding="utf-8", newline="") as f:
        pages = [page for page in f.read().split("\f") if page.strip()]
    want = [normal(page.split("\r\n")) for page in pages]
    faults = []
    for name, read in readers(pdf, modules).items():
        for number, rows in enumerate(want, 1):
            got = normal(read(number).replace("\f", "").split("\n"))
            if got != rows:
                faults.append(f"{name}, page {number}: {len(got)} rows, not {len(rows)}:\n"
                              + "\n".join(f"  {line!r}" for line in got[:30]))
    return faults


def main():
    if len(sys.argv) < 4 or sys.argv[1] != "rows":
        sys.exit(__doc__)
    faults = check_rows(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    print("\n".join(faults))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
