#!/usr/bin/env python3
"""Reads a PostScript job as the printer received it, through ghostscript, and says how the
certificate lies on the sheet. Used by print_sheet.test.sh.

  sheet_check.py JOB.ps OUT-DIR

Prints one line: "pages N direction across|along width% height%" - the number of pages,
whether the lines of text run across the sheet's short side (portrait) or along its long side
(landscape), and how much of the sheet's width and height the ink's bounding box covers.
The direction is read from the border bands: a band row of "#" is inked over most of the
text's length, which no line across it is.
"""
import glob
import os
import subprocess
import sys

from pnm import read_pnm


def main(job, out):
    for old in glob.glob(os.path.join(out, "page-*.pgm")):
        os.remove(old)
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r50",
                    "-sOutputFile=" + os.path.join(out, "page-%d.pgm"), job], check=True)
    pages = sorted(glob.glob(os.path.join(out, "page-*.pgm")))
    width, height, pixels = read_pnm(pages[0], b"P5")
    ink = [[pixels[y * width + x] < 128 for x in range(width)] for y in range(height)]
    rows = [y for y in range(height) if any(ink[y])]
    columns = [x for x in range(width) if any(ink[y][x] for y in range(height))]
    if not rows:
        print(f"pages {len(pages)} direction none 0 0")
        return
    x0, x1, y0, y1 = columns[0], columns[-1], rows[0], rows[-1]
    # The longest inked run share along each axis, within the ink's box.
    across_rows = max(sum(ink[y][x0:x1 + 1]) for y in range(y0, y1 + 1)) / (x1 - x0 + 1)
    down_columns = max(sum(ink[y][x] for y in range(y0, y1 + 1)) for x in range(x0, x1 + 1)) / (y1 - y0 + 1)
    text_horizontal = across_rows > down_columns
    long_side_horizontal = width > height
    direction = "along" if text_horizontal == long_side_horizontal else "across"
    print(f"pages {len(pages)} direction {direction} "
          f"{100 * (x1 - x0 + 1) / width:.1f} {100 * (y1 - y0 + 1) / height:.1f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
