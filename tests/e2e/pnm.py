"""Reads the binary PNM pictures the e2e checks are given: the PGM pages ghostscript renders
(P5) and the PPM screenshots ImageMagick's import takes (P6), 8 bits a sample."""
import sys


def read_pnm(path, magic):
    """Returns (width, height, pixels) of the picture at path, whose magic (b"P5" or b"P6")
    must be the one given; the pixels are the raster's bytes, row by row, one a grey sample
    or three a colour."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum value
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != magic or fields[3] != b"255":
        sys.exit(f"{path}: not an 8-bit binary {'PGM' if magic == b'P5' else 'PPM'}")
    width, height = int(fields[1]), int(fields[2])
    samples = 1 if magic == b"P5" else 3
    return width, height, data[pos + 1:pos + 1 + width * height * samples]
