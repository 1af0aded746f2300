#!/usr/bin/env python3
"""Checks the PNG picture of a printed page against the window's own picture of that page.
Used by print_files.test.sh.

  page_files_check.py png PICTURE.png SHOT.ppm
  page_files_check.py notice SHOT.ppm          exit 0 when the window shows a text page with
                                               a notice on row 25 (white on red)

The PNG is decoded here (zlib and the PNG filters, no imaging library), then read back at the
display's resolution, 640 x 200, each pixel at the centre of the rectangle it was scaled to.
The shot is the window showing the same page, with the print's notice on row 25 (the only way
the window holds the print page still): rows 1-24 (y 0-191) must equal the shot pixel for
pixel, and row 25, blank on the printed page, black. The picture's size must be 4:3.
"""
import struct
import sys
import zlib

from window_check import Shot


def read_png(path):
    """Width, height and the rows as lists of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or interlace != 0 or colour not in (2, 3):
        sys.exit(f"{path}: only 8-bit RGB or palette pictures, not interlaced")
    channels = 3 if colour == 2 else 1
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        if colour == 3:
            rows.append([palette[v] for v in line])
        else:
            rows.append([tuple(line[i:i + 3]) for i in range(0, stride, 3)])
    return width, height, rows


def check_png(png_path, shot_path):
    width, height, rows = read_png(png_path)
    problems = []
    if width * 3 != height * 4:
        problems.append(f"the picture is {width} x {height}, not 4:3")
    shot = Shot(shot_path, 640)
    for y in range(200):
        py = int((y + 0.5) * height / 200)
        for x in range(640):
            got = rows[py][int((x + 0.5) * width / 640)]
            want = shot.rgb(x, y) if y < 192 else (0, 0, 0)
            if got != want:
                problems.append(f"pixel ({x}, {y}): picture {got}, window {want}")
                if len(problems) >= 20:
                    return problems
    return problems


def shows_notice(shot_path):
    shot = Shot(shot_path, 640)
    page = {shot.name(x, y) for x in range(0, 640, 3) for y in range(0, 192, 3)}
    notice = {shot.name(x, y) for x in range(0, 640, 2) for y in range(192, 200)}
    return page <= {"black", "cyan"} and "cyan" in page and notice == {"white", "#AA0000"}


def main(argv):
    if len(argv) == 3 and argv[1] == "notice":
        return 0 if shows_notice(argv[2]) else 1
    if len(argv) == 4 and argv[1] == "png":
        problems = check_png(argv[2], argv[3])
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
