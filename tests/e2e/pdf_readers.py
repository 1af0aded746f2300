#!/usr/bin/env python3
"""What five independent PDF readers make of a PDF's pages, against the pages as text.

  pdf_readers.py rows PDF TEXT [NODE_MODULES]
  pdf_readers.py tagged PDF LIST.csv
Each page of TEXT (the same list printed to a text file: rows ending in CR LF, pages after a
form feed) must come back from pypdf, pdfminer, pdftotext, MuPDF and pdf.js row for row:
every reader's lines, blank runs taken as one blank and the page's blank last rows aside,
are the page's rows. pdf.js is asked only when NODE_MODULES (holding pdfjs-dist) is given.
"""
import csv
import html
import io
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


def marked_texts(pdf):
    """Each page's marked contents as pdfminer reads them: (tag, MCID, text) in order, the
    text the glyphs shown (pdf2txt -t tag stumbles on a non-ASCII /ActualText)."""
    from pdfminer.pdfdevice import TagExtractor
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage

    class Marked(TagExtractor):
        def __init__(self, manager):
            super().__init__(manager, io.BytesIO())
            self.found, self.open = [], []

        def begin_tag(self, tag, props=None):
            mcid = props.get("MCID") if isinstance(props, dict) else None
            self.open.append(len(self.found))
            self.found.append([tag.name, mcid, ""])

        def end_tag(self):
            self.open.pop()

        def _write(self, s):
            if self.open:
                self.found[self.open[0]][2] += html.unescape(s)

    manager = PDFResourceManager()
    pages = []
    with open(pdf, "rb") as f:
        for page in PDFPage.get_pages(f):
            device = Marked(manager)
            PDFPageInterpreter(manager, device).process_page(page)
            pages.append([(tag, mcid, text) for tag, mcid, text in device.found
                          if tag in ("P", "Artifact")])
    return pages


def check_tagged(pdf, listed):
    """The structure tree: a Document of a Part per page, a P per row with words, each P's
    marked content that row's words; the rest of the page (the art) artifacts."""
    import pypdf

    with open(listed, encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    reader = pypdf.PdfReader(pdf)
    root = reader.trailer["/Root"]
    faults = []
    if root["/MarkInfo"]["/Marked"] != True:  # noqa: E712, a PDF boolean
        faults.append("not marked")
    document = root["/StructTreeRoot"]["/K"].get_object()
    parts = [part.get_object() for part in document["/K"]]
    if document["/S"] != "/Document" or len(parts) != len(rows):
        faults.append(f"{document['/S']} of {len(parts)} parts for {len(rows)} rows")
    marked = marked_texts(pdf)
    for number, (part, row, page) in enumerate(zip(parts, rows, reader.pages)):
        want = [f"Presented to: {row['recipient']}", f"Reason: {row['reason']}",
                f"Presented by: {row['presenter']}"]
        paragraphs = [p.get_object() for p in part["/K"]]
        if [p["/S"] for p in paragraphs] != ["/P"] * 3 or any(
                p["/Pg"].get_object() != page.get_object() for p in paragraphs):
            faults.append(f"page {number + 1}: not three P's on the page")
            continue
        texts = {mcid: text for tag, mcid, text in marked[number] if tag == "P"}
        got = [texts.get(p["/K"], "").strip() for p in paragraphs]
        if got != want:
            faults.append(f"page {number + 1}: the P's read {got}, not {want}")
        art = "".join(text for tag, _, text in marked[number] if tag == "Artifact")
        if "#######" not in art or "()" not in art or row["recipient"] in art:
            faults.append(f"page {number + 1}: the art is not the artifacts: {art[:200]!r}")
    return faults


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "tagged":
        faults = check_tagged(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "rows":
        faults = check_rows(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    else:
        sys.exit(__doc__)
    print("\n".join(faults))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
