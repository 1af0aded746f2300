#!/usr/bin/env python3
"""Times keys in the window under an X server: from the key sent (XTEST) to the window's
pixels showing its echo, polled with XGetImage on the entry's cell. Used by serve_measure.sh.

  window_latency.py WINDOW-ID COUNT    prints one time in milliseconds per key, one a line

The window must show the main menu, its entry empty; the keys alternate "a" and Backspace at
the entry, so each one changes the cell after the prompt.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage = None  # a macro in Xlib; the image is freed through its own function table
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]

ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("pad", ctypes.c_char * 512)]


def main():
    window, count = int(sys.argv[1], 0), int(sys.argv[2])
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    attributes = Attributes()
    x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))
    w, h = attributes.width, attributes.height
    # The picture's 4:3 rectangle in the window, and in it the cell after the menu's "? "
    # (row 21, column 35 of the 40 x 25 grid): a pixel row through the middle of a letter.
    pw, ph = (h * 4 // 3, h) if w * 3 > h * 4 else (w, w * 3 // 4)
    left, top = (w - pw) // 2, (h - ph) // 2
    cx0, cx1 = left + 34 * pw // 40, left + 35 * pw // 40
    cy = top + int((20 + 4.5 / 8) * ph / 25)

    def sample():
        image = x11.XGetImage(display, window, cx0, cy, cx1 - cx0, 1, ALL_PLANES, Z_PIXMAP)
        pixels = tuple(x11.XGetPixel(image, i, 0) for i in range(0, cx1 - cx0, 2))
        x11.XFree(image)  # the data stays allocated; a few bytes per sample
        return pixels

    x11.XSetInputFocus(display, window, 1, 0)
    codes = {name: x11.XKeysymToKeycode(display, x11.XStringToKeysym(name)) for name in (b"a", b"BackSpace")}
    # The cell holds a letter when that row has more than one colour: the blinking mark
    # inverts a blank cell whole, which stays one colour.
    def lettered():
        return len(set(sample())) > 1

    for i in range(count):
        typing = i % 2 == 0
        key = codes[b"a" if typing else b"BackSpace"]
        start = time.perf_counter()
        xtst.XTestFakeKeyEvent(display, key, 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 0, 0)
        x11.XFlush(display)
        deadline = start + 2
        while lettered() != typing and time.perf_counter() < deadline:
            pass
        print(f"{(time.perf_counter() - start) * 1000:.2f}")
        time.sleep(0.1)


main()
