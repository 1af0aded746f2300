#!/usr/bin/env python3
"""Fails when flow/terminal_first.ld names a library or a source file the build no longer has.

The linker script lays out the code a terminal run executes by the libraries and object files
it names; one renamed or moved away no longer matches, and its code goes back among the
batch's and the printers', silently costing every terminal run memory. Run with the source
tree's top.
"""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1])
script = (top / "flow" / "terminal_first.ld").read_text(encoding="utf-8")
script = re.sub(r"/\*.*?\*/", "", script, flags=re.S)

# Every library of ours: its name -> the sources its add_library lists.
libraries = {}
for cmake in top.glob("**/CMakeLists.txt"):
    if "build" in cmake.relative_to(top).parts[0]:
        continue
    for name, sources in re.findall(r"add_library\((kudocard_\w+)\s+STATIC\s+([^)]*)\)",
                                    cmake.read_text(encoding="utf-8")):
        libraries[name] = set(sources.split())

faults = []
patterns = re.findall(r"^\s*\*(lib[\w+]+\.a:)?([\w.*+-]+)\(", script, flags=re.M)
for archive, member in patterns:
    if archive.startswith("libstdc++"):
        continue  # the C++ runtime's own members
    if not archive:
        if member.endswith(".cpp.o") and not (top / "flow" / member[:-2]).exists():
            faults.append(f"{member}: no flow/{member[:-2]}")
        continue
    library = archive[len("lib"):-len(".a:")]
    if library not in libraries:
        faults.append(f"{archive[:-1]}: no library {library}")
    elif member != "*" and member[:-2] not in libraries[library]:
        faults.append(f"{archive}{member}: {library} has no {member[:-2]}")
if not patterns:
    faults.append("no input file patterns read")

for fault in faults:
    print(f"flow/terminal_first.ld: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
