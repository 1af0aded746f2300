#!/usr/bin/env python3
"""Start-up of the terminal program side by side with dialog and whiptail, in one run.

Each program runs on a pseudo-terminal of its own, 80 x 25, TERM=xterm-256color:
  - `--version`, spawn to exit
  - exec to the last byte of the first frame: KUDOCARD's introduction, the peers' --msgbox
    of the same 24 lines (a frame is whole when the terminal has been quiet for 300 ms);
    the palette's own bytes (its question, its entries set) are not the frame's
  - exec to the palette entries set: the pseudo-terminal answers nothing, so KUDOCARD sets
    them once its question's bound has passed (the peers set none)
  - CPU time (all threads) up to that frame, read as its last byte arrives
  - peak memory (VmHWM) waiting at the menu: KUDOCARD's main menu after a key, the peers'
    --menu of the same seven choices
Rounds are interleaved (every program once per round), and each figure is the median over
the rounds. With --mappings, the resident memory at the menu is also given by mapping (the
program's text and the rest of its file, each library, heap, stack), from /proc/PID/smaps. With --print, the hand-over of the first print, from the Enter of F to the first
byte at the printer, is also taken against lp on the same queue, in rounds of their own
(bench/print_measure.sh: a private cupsd, the program on a pseudo-terminal), with the Enter
typed 50 ms after the F and with both at once.

Usage: bench/start_measure.py [--rounds N] [--print] [--mappings] [LABEL=PATH ...]
       (default: kudocard=build/flow/kudocard)
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QUIET_S = 0.3
ENV = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
ENV.pop("DISPLAY", None)
ENV.pop("WAYLAND_DISPLAY", None)


def introduction_lines():
    """The introduction's 24 lines, as flow/introduction.cpp holds them."""
    source = open(os.path.join(TOP, "flow", "introduction.cpp"), encoding="utf-8").read()
    table = source[source.index("introduction_lines{{"):source.index("}};")]
    lines = [bytes(s, "utf-8").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', table)]
    assert len(lines) == 24, len(lines)
    return lines


MENU = [("A", "Enter the recipient"), ("B", "Enter the presenter"), ("C", "Enter the reason"),
        ("D", "Select a border"), ("E", "Preview the certificate"), ("F", "Print the certificate"),
        ("Q", "Quit")]


class Program:
    def __init__(self, label, path, kind):
        self.label, self.path, self.kind = label, path, kind

    def version(self):
        return [self.path, "--version"]

    def first_frame(self):
        if self.kind == "kudocard":
            return [self.path, "--terminal"]
        text = "\n".join(introduction_lines())
        if self.kind == "dialog":
            return [self.path, "--no-collapse", "--msgbox", text, "25", "80"]
        return [self.path, "--msgbox", text, "25", "80"]

    def menu(self):
        if self.kind == "kudocard":
            return [self.path, "--terminal"], b" "  # the introduction, then a key
        items = [word for letter, text in MENU for word in (letter, text)]
        return [self.path, "--menu", "Select and press Enter", "25", "80", "7"] + items, None


def spawn_on_pty(argv):
    """Starts argv as the session leader of a new pseudo-terminal of 80 x 25; (pid, master)."""
    master, slave = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    slave_name = os.ttyname(slave)
    os.close(slave)
    # The child opens the terminal after setsid, so it becomes its controlling terminal.
    actions = [(os.POSIX_SPAWN_OPEN, 0, slave_name, os.O_RDWR, 0),
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2),
               (os.POSIX_SPAWN_CLOSE, master)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, ENV, file_actions=actions, setsid=True)
    return pid, master, start


# The palette question (OSC 4 with "?", then DA1's request) and the entries set (OSC 4).
PALETTE_BYTES = re.compile(rb"\x1b\]4;\d+;[^\x07\x1b]*(?:\x07|\x1b\\)|\x1b\[c")


def read_until_quiet(master, pid, limit_s=10.0):
    """Reads the terminal until it has been quiet for QUIET_S; the time of the last byte of
    the frame, the program's CPU time read as that byte arrived, and the time of the last
    read that held palette bytes (None where none came)."""
    last = cpu = palette = None
    end = time.perf_counter() + limit_s
    while time.perf_counter() < end:
        ready, _, _ = select.select([master], [], [], QUIET_S)
        if not ready:
            if last is not None:
                return last, cpu, palette
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        now = time.perf_counter()
        frame = PALETTE_BYTES.sub(b"", data)
        if len(frame) < len(data):
            palette = now
        if frame:
            last = now
            cpu = cpu_s(pid)
    raise RuntimeError("the program did not draw and wait")


def cpu_s(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def end(pid, master):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.close(master)
    os.waitpid(pid, 0)


def measure_version(program, runs=5):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        pid = os.posix_spawn(program.version()[0], program.version(), ENV,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
        _, status = os.waitpid(pid, 0)
        times.append(time.perf_counter() - start)
        if status != 0:
            raise RuntimeError(f"{program.label} --version: status {status}")
    return statistics.median(times)


def measure_first_frame(program):
    pid, master, start = spawn_on_pty(program.first_frame())
    try:
        last, cpu, palette = read_until_quiet(master, pid)
        return last - start, cpu, (palette - start if palette is not None else None)
    finally:
        end(pid, master)


MAPPINGS = ["program text", "program data", "libc", "ld.so", "ncursesw, tinfo", "libgcc_s",
            "libm", "locale, gconv", "heap", "stack", "other"]


def mapping_of(path, perms, program_path):
    """The row of MAPPINGS a mapping of smaps counts in."""
    name = os.path.basename(path)
    if path == program_path:
        return "program text" if "x" in perms else "program data"
    for prefix, row in (("libc.so", "libc"), ("ld-linux", "ld.so"), ("libncursesw", "ncursesw, tinfo"),
                        ("libtinfo", "ncursesw, tinfo"), ("libgcc_s", "libgcc_s"), ("libm.so", "libm")):
        if name.startswith(prefix):
            return row
    if path.startswith("/usr/lib/locale/") or "gconv" in name:
        return "locale, gconv"
    return {"[heap]": "heap", "[stack]": "stack"}.get(path, "other")


def resident_by_mapping(pid, program_path):
    """KiB resident in each row of MAPPINGS."""
    kib = dict.fromkeys(MAPPINGS, 0)
    row = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$", line)
            if head:
                row = mapping_of(head.group(2), head.group(1), program_path)
            elif line.startswith("Rss:"):
                kib[row] += int(line.split()[1])
    return kib


def measure_menu(program):
    """Peak memory waiting at the menu, and what is resident there by mapping."""
    argv, key = program.menu()
    pid, master, _ = spawn_on_pty(argv)
    try:
        read_until_quiet(master, pid)
        if key:
            os.write(master, key)
            read_until_quiet(master, pid)
        return vm_hwm_kib(pid), resident_by_mapping(pid, program.path)
    finally:
        end(pid, master)


def measure_print(programs, rounds):
    """F to the first byte at the printer and lp's start to it, per round (bench/print_measure.sh)."""
    run = subprocess.run(["bash", os.path.join(TOP, "bench", "print_measure.sh"), str(rounds)] +
                         [f"{p.label}={p.path}" for p in programs], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"the print measurement failed:\n{run.stdout}{run.stderr}")
    times = {}
    for line in run.stdout.split("\n"):
        if line:
            _, label, ms = line.split()
            times.setdefault(label, []).append(float(ms))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--print", action="store_true", help="also F to the first printed byte")
    parser.add_argument("--mappings", action="store_true", help="also the memory at the menu by mapping")
    parser.add_argument("programs", nargs="*", metavar="LABEL=PATH")
    options = parser.parse_args()

    programs = []
    for given in options.programs or [f"kudocard={os.path.join(TOP, 'build', 'flow', 'kudocard')}"]:
        label, _, path = given.rpartition("=")
        programs.append(Program(label or path, os.path.realpath(path), "kudocard"))
    peers = [Program(name, shutil.which(name), name) for name in ("dialog", "whiptail")]
    missing = [peer.label for peer in peers if not peer.path]
    if missing:
        sys.exit(f"not installed: {', '.join(missing)} (scripts/deps test installs them)")
    everyone = programs + peers

    rows = {p.label: {"version": [], "frame": [], "cpu": [], "palette": [], "hwm": [], "typed": [],
                      "at once": [], "lp": []} for p in everyone}
    for round_number in range(options.rounds):
        print(f"round {round_number + 1} of {options.rounds}", file=sys.stderr)
        for program in everyone:
            row = rows[program.label]
            row["version"].append(measure_version(program))
            frame, cpu, palette = measure_first_frame(program)
            row["frame"].append(frame)
            row["cpu"].append(cpu)
            if palette is not None:
                row["palette"].append(palette)
            hwm, by_mapping = measure_menu(program)
            row["hwm"].append(hwm)
            for mapping, kib in by_mapping.items():
                row.setdefault(mapping, []).append(kib)
    if options.print:
        print("the print hand-over", file=sys.stderr)
        times = measure_print(programs, options.rounds)
        for program in programs:
            rows[program.label]["typed"] = times[program.label + "@50"]
            rows[program.label]["at once"] = times[program.label + "@0"]
            rows[program.label]["lp"] = times["lp"]

    def median(label, what, scale=1.0, unit=" ms", digits=1):
        values = rows[label][what]
        return f"{statistics.median(values) * scale:.{digits}f}{unit}" if values else "-"

    labels = [p.label for p in everyone]
    print(f"Medians of {options.rounds} interleaved rounds, pty 80 x 25, TERM=xterm-256color\n")
    print("| measure | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    print("| `--version`, spawn to exit | " +
          " | ".join(median(l, "version", 1000) for l in labels) + " |")
    print("| exec to the last byte of the first frame | " +
          " | ".join(median(l, "frame", 1000) for l in labels) + " |")
    print("| CPU up to that frame | " + " | ".join(median(l, "cpu", 1000) for l in labels) + " |")
    print("| exec to the palette entries set, nothing answered | " +
          " | ".join(median(l, "palette", 1000) for l in labels) + " |")
    print("| peak memory (VmHWM) waiting at the menu | " +
          " | ".join(f"{statistics.median(rows[l]['hwm']):,.0f} KiB" for l in labels) + " |")
    if options.print:
        for what, how in (("typed", "Enter 50 ms after the F"), ("at once", "F and Enter at once")):
            print(f"| Enter of F to the first byte at the printer, {how} (lp's start to it) | " +
                  " | ".join(f"{median(l, what)} ({median(l, 'lp')}, ratio "
                             f"{statistics.median(a / b for a, b in zip(rows[l][what], rows[l]['lp'])):.2f})"
                             if rows[l][what] else "-" for l in labels) + " |")
    if options.mappings:
        print("\n| resident at the menu (smaps Rss, KiB) | " + " | ".join(labels) + " |")
        print("|---|" + "---:|" * len(labels))
        for mapping in MAPPINGS:
            print(f"| {mapping} | " +
                  " | ".join(f"{statistics.median(rows[l][mapping]):,.0f}" for l in labels) + " |")


if __name__ == "__main__":
    main()
