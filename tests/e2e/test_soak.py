#!/usr/bin/env python3
"""A long run at the fastest pace: the pointer rests on the left edge of the
frame (pace 0) while the start-up run goes on for ten minutes. Resident memory
must stay flat; the passes per second are recorded along the way.

The pass count is the program's own pump counter, read from its memory through
/proc once gdb has told where the counter lies; without gdb the soak still
judges the memory and only leaves the pass rate out.
"""

import re
import shutil
import struct
import subprocess
import sys
import time

from kavtest.checks import main
from kavtest.desktop import start_viewer
from kavtest.processes import log
from kavtest.program import expect_esc_quits
from kavtest.screens import running


WARM_UP = 60                     # seconds before memory is expected to settle
GROWTH_KB = 1024


def counter_address(program):
    """Where the window's pump counter lies in the running program, or None."""
    if shutil.which("gdb") is None:
        log("gdb is missing: the passes per second are not measured")
        return None
    out = subprocess.run(["gdb", "-p", str(program.pid), "-batch", "-nx", "-ex", "thread 1",
                          "-ex", "frame function main", "-ex", "print/x (unsigned long)&Window.PumpCount"],
                         capture_output=True, text=True, timeout=120)
    match = re.search(r"^\$1 = (0x[0-9a-f]+)", out.stdout, re.M)
    if not match:
        log("gdb could not find the pump counter: the passes per second are not measured")
        return None
    return int(match.group(1), 16)


def read_counter(program, address):
    with open(f"/proc/{program.pid}/mem", "rb") as mem:
        mem.seek(address)
        return struct.unpack("<Q", mem.read(8))[0]


def body(args, workdir, checks):
    desktop, screen, program = start_viewer(args, workdir)
    screen.frame(program.window)
    left, top = program.to_screen(0, 0)
    desktop.move(left + 2, top + 300)
    time.sleep(1)
    ok, shown = running(screen, program)
    checks.expect(ok, "the run goes at pace 0 with the pointer on the left edge", " ".join(map(str, shown)))
    address = counter_address(program)

    seconds = args.minutes * 60
    started = time.monotonic()
    samples = []
    first = last = None
    log("   time    RSS kB   CPU s   passes/s")
    while True:
        now = time.monotonic() - started
        if not program.running():
            break
        rss, cpu = program.rss_kb(), program.cpu_seconds()
        count = read_counter(program, address) if address else None
        rate = ""
        if count is not None and last is not None:
            rate = f"{(count - last[1]) / (now - last[0]):9.0f}"
        if count is not None:
            last = (now, count)
            first = first or last
        samples.append((now, rss))
        log(f"{now:7.0f} s {rss:9d} {cpu:7.1f} {rate}")
        if now >= seconds:
            break
        time.sleep(min(args.interval, seconds - now))
    if not checks.expect(program.running(), f"the program runs for {args.minutes:g} minutes",
                         "" if program.running() else
                         f"exit {program.proc.returncode}: {program.stderr()[-300:]!r}"):
        return
    if first and last and last[0] > first[0]:
        log(f"passes per second over the soak: {(last[1] - first[1]) / (last[0] - first[0]):.0f} on average")
    settled = [rss for t, rss in samples if t >= min(WARM_UP, seconds / 2)]
    if settled:
        checks.expect(settled[-1] - settled[0] <= GROWTH_KB and max(settled) - settled[0] <= GROWTH_KB,
                      "resident memory stays flat (at most 1 MB above its level after the warm-up)",
                      f"{settled[0]} kB -> {settled[-1]} kB, highest {max(settled)} kB")
    ok, shown = running(screen, program)
    checks.expect(ok, "the run is still going at the end", " ".join(map(str, shown)))
    expect_esc_quits(desktop, program, checks,
                     "Esc ends the program within one second with exit code 0", within=1.0)


def options(parser):
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--interval", type=float, default=30.0, help="seconds between two samples")


if __name__ == "__main__":
    sys.exit(main("soak", body, options))
