#!/usr/bin/env python3
"""Records, through the X server's RECORD extension, the client messages that any client
sends to a window (SendEvent requests carrying a ClientMessage), until it is sent SIGTERM.
Used by window_endings.test.sh.

  client_messages.py WINDOW-ID OUT READY   writes a line to OUT for each such message as it
                                           is sent: the sending client's resource base, then
                                           the message's type (an atom's name); creates the
                                           file READY once it records
"""
import ctypes
import ctypes.util
import os
import select
import signal
import sys

SEND_EVENT = 25  # the core request's major opcode
CLIENT_MESSAGE = 33
FROM_CLIENT = 1  # XRecordFromClient
ALL_CLIENTS = 3  # XRecordAllClients


class Range8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class Range16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class ExtRange(ctypes.Structure):
    _fields_ = [("ext_major", Range8), ("ext_minor", Range16)]


class RecordRange(ctypes.Structure):
    _fields_ = [("core_requests", Range8), ("core_replies", Range8),
                ("ext_requests", ExtRange), ("ext_replies", ExtRange),
                ("delivered_events", Range8), ("device_events", Range8),
                ("errors", Range8), ("client_started", ctypes.c_int),
                ("client_died", ctypes.c_int)]


class InterceptData(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong),
                ("client_seq", ctypes.c_ulong), ("category", ctypes.c_int),
                ("client_swapped", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("data_len", ctypes.c_ulong)]


Callback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(InterceptData))


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    window, out_path, ready_path = int(argv[1], 0), argv[2], argv[3]
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XGetAtomName.restype = ctypes.c_void_p
    x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFree.argtypes = [ctypes.c_void_p]
    xtst.XRecordAllocRange.restype = ctypes.POINTER(RecordRange)
    xtst.XRecordCreateContext.restype = ctypes.c_ulong
    xtst.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_ulong), ctypes.c_int,
                                          ctypes.POINTER(ctypes.POINTER(RecordRange)),
                                          ctypes.c_int]
    xtst.XRecordEnableContextAsync.argtypes = [ctypes.c_void_p, ctypes.c_ulong, Callback,
                                               ctypes.c_void_p]
    xtst.XRecordProcessReplies.argtypes = [ctypes.c_void_p]
    xtst.XRecordFreeData.argtypes = [ctypes.POINTER(InterceptData)]

    control = x.XOpenDisplay(None)
    data = x.XOpenDisplay(None)
    if not control or not data:
        sys.exit("cannot open the display")
    record_range = xtst.XRecordAllocRange()
    if not record_range:
        sys.exit("no RECORD extension")
    record_range.contents.core_requests.first = SEND_EVENT
    record_range.contents.core_requests.last = SEND_EVENT
    clients = ctypes.c_ulong(ALL_CLIENTS)
    context = xtst.XRecordCreateContext(control, 0, ctypes.byref(clients), 1,
                                        ctypes.byref(record_range), 1)
    if not context:
        sys.exit("cannot make a RECORD context")
    x.XSync(control, 0)

    out = open(out_path, "a", buffering=1)

    def intercepted(_closure, record):
        try:
            r = record.contents
            if r.category == FROM_CLIENT and r.data_len * 4 >= 44:
                request = bytes(r.data[:44])
                order = "big" if r.client_swapped else "little"
                destination = int.from_bytes(request[4:8], order)
                event_type = request[12] & 0x7F
                if request[0] == SEND_EVENT and event_type == CLIENT_MESSAGE and destination == window:
                    atom = int.from_bytes(request[20:24], order)
                    name = x.XGetAtomName(control, atom)
                    text = ctypes.string_at(name).decode() if name else str(atom)
                    if name:
                        x.XFree(name)
                    out.write(f"{r.id_base:#x} {text}\n")
        finally:
            xtst.XRecordFreeData(record)

    callback = Callback(intercepted)
    if not xtst.XRecordEnableContextAsync(data, context, callback, None):
        sys.exit("cannot enable the RECORD context")
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    fd = x.XConnectionNumber(data)
    xtst.XRecordProcessReplies(data)
    open(ready_path, "w").close()
    while not stop:
        try:
            select.select([fd], [], [], 0.1)
        except InterruptedError:
            pass
        xtst.XRecordProcessReplies(data)
    out.close()
    os._exit(0)  # the data connection is held by the enabled context


if __name__ == "__main__":
    main(sys.argv)
