#!/usr/bin/env python3
"""Checks screenshots of KUDOCARD's window against the screens it should show, and closes
the window as a window manager would. Used by window_xvfb.test.sh.

  window_check.py screen SHOT.ppm          prints what the shot shows: intro, menu, panel,
                                           page, page+prompt, black or other
  window_check.py menu SHOT.ppm            the main menu, pixel by pixel
  window_check.py panel SHOT.ppm           the recipient panel in its bright colours
  window_check.py page SHOT.ppm [--prompt] the certificate page of an empty design
  window_check.py cell SHOT.ppm ROW COLUMN the colour of a graphics320 cell, or "mixed"
  window_check.py close WINDOW-ID [--sent-at]
                                           sends WM_DELETE_WINDOW, as the close button does;
                                           --sent-at prints when it went (ms since the epoch)

The expected pictures are worked out here from the screens' own tables (frames, fills, bars,
text items), not taken from the program. A shot is the window's content (import -window ID
ppm:FILE); the display's picture fills the largest 4:3 rectangle in it, and each pixel of
the display (320 x 200, or 640 x 200 for 80 columns) is read at the centre of its scaled
rectangle. A check prints each mismatch (at most 20) and exits 1 when there is any.
"""
import sys

from certificate_page import BANNER, FRAME
from pnm import read_pnm

# The colour adapter's shades of the PC colours.
SHADES = {
    "black": (0x00, 0x00, 0x00), "blue": (0x00, 0x00, 0xAA), "cyan": (0x00, 0xAA, 0xAA),
    "magenta": (0xAA, 0x00, 0xAA), "light_grey": (0xAA, 0xAA, 0xAA),
    "dark_grey": (0x55, 0x55, 0x55), "light_cyan": (0x55, 0xFF, 0xFF),
    "light_magenta": (0xFF, 0x55, 0xFF), "white": (0xFF, 0xFF, 0xFF),
}
SHADE_NAMES = {shade: name for name, shade in SHADES.items()}
# graphics320 pixel colours 0-3 in the menu's colours (background 1, palette 1) and in the
# panels' (background 8, palette 1, which brings the bright shades).
MENU_COLOURS = ["blue", "cyan", "magenta", "light_grey"]
PANEL_COLOURS = ["dark_grey", "light_cyan", "light_magenta", "white"]


class Shot:
    """The display as the window shows it, read back at the display's own resolution."""

    def __init__(self, path, width):
        self.window_w, self.window_h, self.data = read_pnm(path, b"P6")
        w, h = self.window_w, self.window_h
        if w * 3 > h * 4:
            self.pic_w, self.pic_h = h * 4 // 3, h
        else:
            self.pic_w, self.pic_h = w, w * 3 // 4
        self.left, self.top = (w - self.pic_w) // 2, (h - self.pic_h) // 2
        self.width, self.height = width, 200

    def rgb(self, x, y):
        wx = self.left + int((x + 0.5) * self.pic_w / self.width)
        wy = self.top + int((y + 0.5) * self.pic_h / self.height)
        i = (wy * self.window_w + wx) * 3
        return tuple(self.data[i:i + 3])

    def name(self, x, y):
        c = self.rgb(x, y)
        return SHADE_NAMES.get(c) or "#%02X%02X%02X" % c

    def letterbox_black(self):
        """The window outside the picture is black (checked at a few points)."""
        points = []
        if self.left > 0:
            points += [(self.left // 2, self.window_h // 2), (self.window_w - 1 - self.left // 2, 0)]
        if self.top > 0:
            points += [(self.window_w // 2, self.top // 2), (0, self.window_h - 1 - self.top // 2)]
        for wx, wy in points:
            i = (wy * self.window_w + wx) * 3
            if tuple(self.data[i:i + 3]) != (0, 0, 0):
                return False
        return True


# --- graphics320 screens as colour numbers, from their tables --------------------------------

TEXT = "text"  # a written character cell: colour 3 on colour 0, at least one pixel of 3


def new_screen():
    return [[0] * 320 for _ in range(200)]


def viewport(screen, x1, y1, x2, y2, fill, border):
    if fill is not None:
        for y in range(y1, y2 + 1):
            for x in range(x1, x2 + 1):
                screen[y][x] = fill
    if border is not None:
        for x in range(x1 - 1, x2 + 2):
            screen[y1 - 1][x] = screen[y2 + 1][x] = border
        for y in range(y1 - 1, y2 + 2):
            screen[y][x1 - 1] = screen[y][x2 + 1] = border


def write(screen, row, column, text):
    """A written text: blanks paint colour-0 cells, other characters text cells."""
    for i, ch in enumerate(text):
        x0, y0 = (column - 1 + i) * 8, (row - 1) * 8
        for y in range(y0, y0 + 8):
            for x in range(x0, x0 + 8):
                screen[y][x] = 0 if ch == " " else TEXT


def menu_screen():
    s = new_screen()
    viewport(s, 30, 10, 300, 180, 1, 2)
    viewport(s, 32, 12, 298, 178, None, 2)
    viewport(s, 34, 14, 296, 176, None, 2)
    items = [
        (4, 10, " " * 23), (5, 10, " Welcome to KUDO-CARDS "), (6, 7, " " * 29),
        (7, 7, "  Award Certificate Creator  "), (8, 7, " " * 29),
        (10, 7, "   "), (11, 7, "(A)"), (11, 11, " Recipient "), (12, 7, "   "),
        (13, 7, "(B)"), (13, 11, " Presenter "), (14, 7, "   "), (15, 7, "(C)"),
        (15, 11, " Reason    "), (16, 7, "   "),
        (10, 24, "   "), (11, 24, "(D)"), (11, 28, " Border  "), (12, 24, "   "),
        (13, 24, "(E)"), (13, 28, " Preview "), (14, 24, "   "), (15, 24, "(F)"),
        (15, 28, " Print  "), (16, 24, "   "),
        (18, 11, " (Q)to Quit "), (21, 7, " Select and Press Enter "),
        (21, 33, "? "),  # the entry's prompt
    ]
    for row, column, text in items:
        write(s, row, column, text)
    return s, (21, 35)  # the cell of the blinking mark: not checked


def panel_screen():
    s = new_screen()
    viewport(s, 40, 60, 294, 120, 1, 2)
    viewport(s, 36, 14, 298, 124, None, 1)
    viewport(s, 38, 16, 296, 122, None, 1)
    items = [
        (3, 8, " " * 29), (4, 8, " Type in the name of person  "),
        (5, 8, "  who is to be awarded the   "), (6, 8, " Certificate and then press  "),
        (7, 8, "        >> ENTER <<          "),
        (11, 8, " " * 28), (12, 8, " " * 28), (13, 8, " " * 28),
        (12, 8, "? "),
    ]
    for row, column, text in items:
        write(s, row, column, text)
    return s, (12, 10)


def check_graphics(shot_path, screen, mark, colours):
    shot = Shot(shot_path, 320)
    problems = []
    if not shot.letterbox_black():
        problems.append("the window around the 4:3 picture is not black")
    mark_row, mark_column = mark
    for row in range(25):
        for column in range(40):
            if (row + 1, column + 1) == (mark_row, mark_column):
                continue
            lit = 0
            for y in range(row * 8, row * 8 + 8):
                for x in range(column * 8, column * 8 + 8):
                    want = screen[y][x]
                    got = shot.name(x, y)
                    if want == TEXT:
                        if got == colours[3]:
                            lit += 1
                        elif got != colours[0]:
                            problems.append(f"text cell pixel ({x}, {y}): {got}, not "
                                            f"{colours[0]} or {colours[3]}")
                    elif got != colours[want]:
                        problems.append(f"pixel ({x}, {y}): {got}, expected {colours[want]}")
            if screen[row * 8][column * 8] == TEXT and lit == 0:
                problems.append(f"cell row {row + 1} column {column + 1}: no character shown")
    return problems


# --- the certificate page (80 x 25 text, cyan on black) ---------------------------------------

# The frame and the banner rows are the page's own, shared with the terminal and print tests.
PROMPT = "             Press any key to continue. "  # written at row 20, column 15


def page_rows(prompt):
    """The rows of an empty design's page that are known cell by cell; None for the rows of
    the labelled lines and the emblem, which the page's own tests check."""
    rows = [None] * 25
    for r in (1, 2, 22, 23, 24, 25):  # empty border bands, and the two rows never written
        rows[r - 1] = " " * 80
    rows[2] = FRAME
    rows[3:8] = BANNER
    rows[8] = FRAME
    rows[18] = FRAME
    rows[19] = "()" + " " * 12 + PROMPT + " " * 24 + "()" if prompt else FRAME
    rows[20] = FRAME
    return rows


def check_page(shot_path, prompt):
    shot = Shot(shot_path, 640)
    problems = []
    if not shot.letterbox_black():
        problems.append("the window around the 4:3 picture is not black")
    for row, text in enumerate(page_rows(prompt)):
        if text is None:
            continue
        for column, ch in enumerate(text):
            lit = 0
            for y in range(row * 8, row * 8 + 8):
                for x in range(column * 8, column * 8 + 8):
                    got = shot.name(x, y)
                    if got == "cyan":
                        lit += 1
                    elif got != "black":
                        problems.append(f"pixel ({x}, {y}) of row {row + 1}: {got}")
            if (ch != " ") != (lit > 0):
                problems.append(f"row {row + 1} column {column + 1}: "
                                + ("no character shown" if lit == 0 else f"a blank shows {lit} pixels"))
    return problems


# --- what a shot shows, for waiting ------------------------------------------------------------

def classify(shot_path):
    g = Shot(shot_path, 320)
    t = Shot(shot_path, 640)
    if all(t.name(x, y) == "black" for x in range(0, 640, 16) for y in range(0, 200, 8)):
        return "black"
    if g.name(29, 100) == "magenta" and g.name(30, 100) == "cyan" and g.name(10, 10) == "blue":
        return "menu"
    if (g.name(35, 100) == "light_cyan" and g.name(39, 100) == "light_magenta"
            and g.name(10, 10) == "dark_grey"):
        return "panel"
    colours = {t.name(x, y) for x in range(0, 640, 3) for y in range(0, 200, 3)}
    if colours <= {"black", "cyan"}:
        def lit(row, column):
            return any(t.name(x, y) == "cyan" for x in range((column - 1) * 8, column * 8)
                       for y in range((row - 1) * 8, row * 8))
        # the page: "()" down both sides and the banner's first "#"; the prompt's "P"
        if lit(3, 1) and lit(21, 80) and lit(4, 16) and not lit(4, 15):
            return "page+prompt" if lit(20, 28) else "page"
        return "intro"
    return "other"


def close_window(window_id):
    """Sends the window manager's WM_DELETE_WINDOW message, as a close button does; returns
    the moment it was flushed to the server, in ms since the epoch."""
    import ctypes
    import time
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window_id
    event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    sent = time.time_ns() // 1_000_000
    x.XCloseDisplay(display)
    return sent


def report(problems, what):
    if problems:
        print(f"{what}: {len(problems)} mismatches", file=sys.stderr)
        for p in problems[:20]:
            print("  " + p, file=sys.stderr)
        sys.exit(1)
    print(f"{what}: as expected")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    command, arg = argv[1], argv[2]
    if command == "screen":
        print(classify(arg))
    elif command == "menu":
        screen, mark = menu_screen()
        report(check_graphics(arg, screen, mark, MENU_COLOURS), "main menu")
    elif command == "panel":
        screen, mark = panel_screen()
        report(check_graphics(arg, screen, mark, PANEL_COLOURS), "recipient panel")
    elif command == "page":
        report(check_page(arg, "--prompt" in argv[3:]), "certificate page")
    elif command == "cell":
        shot, row, column = Shot(arg, 320), int(argv[3]), int(argv[4])
        names = {shot.name(x, y) for x in range((column - 1) * 8, column * 8)
                 for y in range((row - 1) * 8, row * 8)}
        print(names.pop() if len(names) == 1 else "mixed")
    elif command == "close":
        sent = close_window(int(arg, 0))
        if "--sent-at" in argv[3:]:
            print(sent)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
