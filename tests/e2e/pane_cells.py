"""The cells of one row of a tmux pane captured with colours (capture-pane -p -e), one line
per column: column (from 1), character, foreground, background, attributes. Colours are as
tmux reports them: "default", a palette number, or #rrggbb; attributes are letters, b bold,
r reverse, or "-" for none.

Usage: tmux capture-pane -p -e ... | python3 pane_cells.py ROW
"""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def cells(line):
    fg = bg = "default"
    bold = reverse = False
    column = 0
    position = 0
    while position < len(line):
        match = SGR.match(line, position)
        if match:
            codes = [int(c) if c else 0 for c in re.split("[;:]", match.group(1))] or [0]
            i = 0
            while i < len(codes):
                code = codes[i]
                if code == 0:
                    fg = bg = "default"
                    bold = reverse = False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif code == 7:
                    reverse = True
                elif code == 27:
                    reverse = False
                elif 30 <= code <= 37:
                    fg = str(code - 30)
                elif 40 <= code <= 47:
                    bg = str(code - 40)
                elif 90 <= code <= 97:
                    fg = str(code - 90 + 8)
                elif 100 <= code <= 107:
                    bg = str(code - 100 + 8)
                elif code == 39:
                    fg = "default"
                elif code == 49:
                    bg = "default"
                elif code in (38, 48) and i + 1 < len(codes):
                    if codes[i + 1] == 5:
                        value = str(codes[i + 2])
                        i += 2
                    else:
                        value = "#%02x%02x%02x" % tuple(codes[i + 2:i + 5])
                        i += 4
                    if code == 38:
                        fg = value
                    else:
                        bg = value
                i += 1
            position = match.end()
            continue
        column += 1
        flags = ("b" if bold else "") + ("r" if reverse else "")
        yield column, line[position], fg, bg, flags or "-"
        position += 1


def main():
    row = int(sys.argv[1])
    lines = sys.stdin.read().split("\n")
    line = lines[row - 1] if row <= len(lines) else ""
    for column, char, fg, bg, flags in cells(line):
        print(f"{column}\t{char}\t{fg}\t{bg}\t{flags}")


if __name__ == "__main__":
    main()
