#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its own folder may not use.

The rules are the house's layers: each folder of the code may include its own headers and
those of the folders named for it below, nothing else of ours. Run with the source tree's top.
"""
import pathlib
import re
import sys

# folder -> the folders it may include besides itself. front/NAME may include front/ itself
# (what every front end shares) but no other front end.
ALLOWED = {
    "console": set(),
    "keyboard": {"console"},
    "picture": {"console"},
    "system": set(),
    "print": {"console", "picture", "system"},
    "print/cups": {"print", "console", "picture", "system"},
    "print/pages": {"print", "console", "picture", "system"},
    "front": {"console"},
    "front/terminal": {"front", "console", "keyboard", "picture", "system", "print"},
    "front/window": {"front", "console", "keyboard", "picture", "system", "print"},
    "front/web": {"front", "console", "keyboard", "picture", "system", "print"},
    "design": {"console"},
    "output": {"console", "design"},
    # The batch prints, so it takes the Printer interface, and it deals with the system (its
    # signals, its spool); only main.cpp wires the rest.
    "flow": {"console", "design", "output", "print", "system"},
}
# The program's wiring: main.cpp joins every room together, options.cpp reads the options of
# every front end.
WIRING = {"flow/main.cpp", "flow/options.cpp", "flow/options.hpp"}
# Inside print/: the interface at the bottom, each room above the ones it uses. A file of a
# room (its .hpp and .cpp) includes only rooms below its own; the printers and the modules,
# unranked, may use every room, and no room may use them.
PRINT_ROOMS = {
    "print/printer": 0,
    "print/sheet_layout": 0,
    "print/notice": 1,
    "print/hand_over": 2,
    "print/pages_job": 3,
    "print/destination": 3,
    "print/module_entries": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The runs in flow/ are handed their printers by main: of print/ they include the Printer
# interface alone, and call none of the makers of printers.
NARROW = {"flow": ("print", {"print/printer.hpp"})}
MAKER = re.compile(r"\b(make_\w*printer|find_cups_destination)\s*\(")


def folder_of(path: str) -> str:
    """The most specific folder of ALLOWED that holds path (a header's or a source's)."""
    parts = path.split("/")[:-1]
    while parts:
        name = "/".join(parts)
        if name in ALLOWED:
            return name
        parts.pop()
    return ""


def room_of(path: str) -> str:
    """A print/ file's room: its path without the ending."""
    return path.rsplit(".", 1)[0]


def print_fault(name: str, header: str) -> str:
    """Why a file of print/ may not include header (another of print/), or empty."""
    source_room, header_room = room_of(name), room_of(header)
    if source_room == header_room or source_room not in PRINT_ROOMS:
        return ""
    if header_room not in PRINT_ROOMS:
        return f"{name}: includes {header}, a printer's own header, from a room of print/"
    if PRINT_ROOMS[header_room] >= PRINT_ROOMS[source_room]:
        return f"{name}: includes {header}, a room of print/ at or above its own"
    return ""


def main() -> int:
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    faults = []
    for folder in ALLOWED:
        for source in sorted((top / folder).glob("*.[ch]pp")):
            name = source.relative_to(top).as_posix()
            if name in WIRING:
                continue
            text = source.read_text(encoding="utf-8")
            for header in INCLUDE.findall(text):
                if "/" not in header:
                    header = f"{folder}/{header}"      # beside the file itself
                target = folder_of(header)
                if not target:
                    continue                            # a made file (web_page_text.hpp)
                narrow = NARROW.get(folder)
                if narrow and target == narrow[0] and header not in narrow[1]:
                    faults.append(f"{name}: includes {header}; {folder}/ takes only "
                                  f"{', '.join(sorted(narrow[1]))} of {target}/")
                    continue
                if target.startswith("print") and folder.startswith("print"):
                    if fault := print_fault(name, header):
                        faults.append(fault)
                        continue
                if target == folder or target in ALLOWED[folder]:
                    continue
                faults.append(f"{name}: includes {header}, but {folder}/ may not use {target}/")
            if folder in NARROW:
                for maker in MAKER.findall(text):
                    faults.append(f"{name}: calls {maker}; main makes every printer")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layers" if faults else "the layers hold")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
