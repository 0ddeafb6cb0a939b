#!/usr/bin/env python3
"""Abuse: 10,000 typed characters (every command character but Esc, letters,
digits, punctuation, Enter and characters outside ASCII) and, at the same
time, 10,000 pointer motions over the window with a single click now and then,
spaced beyond the double-click time, all within about a minute.

The program must come through it alive and answering, with its resident
memory grown by at most 1 MB, and Esc must still end it at once.
"""

import os
import random
import sys
import time

from kavtest.checks import main
from kavtest.desktop import OUTSIDE_ASCII, start_viewer
from kavtest.processes import forget, log, spawn
from kavtest.program import expect_esc_quits
from kavtest.ring import ring
from kavtest.screens import held, running


CHARACTERS = 10_000
MOTIONS = 10_000
MOTIONS_PER_CLICK = 125          # 80 clicks in all, at least half a second apart
MOTION_PAUSE = 0.004             # seconds between two motions
MEMORY_GROWTH_KB = 1024


def typed_text(rng):
    commands = "-+,/*. "
    others = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=!#?\n"
    text = []
    for _ in range(CHARACTERS):
        pick = rng.random()
        pool = commands if pick < 0.3 else OUTSIDE_ASCII if pick < 0.45 else others
        text.append(rng.choice(pool))
    return "".join(text)


def pointer_script(rng, left, top):
    """One xdotool command chain: motions all over the frame, a click every
    MOTIONS_PER_CLICK motions, each far from the one before."""
    script = []
    last_click = (-1000, -1000)
    for n in range(1, MOTIONS + 1):
        x, y = rng.randint(4, 899), rng.randint(4, 599)
        if n % MOTIONS_PER_CLICK == 0:
            while abs(x - last_click[0]) + abs(y - last_click[1]) < 100:
                x, y = rng.randint(4, 899), rng.randint(4, 599)
            last_click = (x, y)
            script += ["mousemove", left + x, top + y, "click", 1]
        else:
            script += ["mousemove", left + x, top + y]
        script += ["sleep", MOTION_PAUSE]
    return [str(a) for a in script]


def body(args, workdir, checks):
    rng = random.Random(20240601)
    desktop, screen, program = start_viewer(args, workdir, own_keys=OUTSIDE_ASCII)
    screen.frame(program.window)
    left, top = program.to_screen(0, 0)
    # The pointer on the left edge of the frame: the fastest pace, so the
    # program takes its events as often as it can.
    desktop.move(left + 2, top + 300)
    time.sleep(3)
    before = program.rss_kb()
    log(f"resident memory before the floods: {before} kB")

    text_path = os.path.join(workdir, "typed.txt")
    with open(text_path, "w", encoding="utf-8") as f:
        f.write(typed_text(rng))
    started = time.monotonic()
    typist = spawn(["xdotool", "type", "--delay", "2", "--file", text_path], env=desktop.env,
                   stderr=open(os.path.join(workdir, "typist.err"), "wb"))
    mouse = spawn(["xdotool", *pointer_script(rng, left, top)], env=desktop.env,
                  stderr=open(os.path.join(workdir, "mouse.err"), "wb"))
    peak = before
    finished = {}
    while len(finished) < 2 and program.running() and time.monotonic() - started < 240:
        for name, proc in (("typing", typist), ("pointer", mouse)):
            if name not in finished and proc.poll() is not None:
                finished[name] = (time.monotonic() - started, proc.returncode)
        peak = max(peak, program.rss_kb() if program.running() else peak)
        time.sleep(0.25)
    for name, proc in (("typing", typist), ("pointer", mouse)):
        if name not in finished:
            forget(proc)
            proc.kill()
            proc.wait()
    for name in ("typing", "pointer"):
        seconds, code = finished.get(name, (None, None))
        checks.expect(code == 0, f"the {name} flood was delivered",
                      f"{seconds:.1f} s" if seconds is not None else "not finished")
    if not checks.expect(program.running(), "the program survives the floods",
                         "" if program.running() else
                         f"exit {program.proc.returncode}: {program.stderr()[-300:]!r}"):
        return
    log(f"floods delivered in {time.monotonic() - started:.1f} s; peak resident memory {peak} kB")

    # Answering at once: a hold, a step, then a run, all seen on the screen.
    time.sleep(1.0)
    desktop.type("*")
    time.sleep(0.5)
    still, seen = held(screen, program, 0.5)
    checks.expect(still is not None, 'right after the floods "*" holds the animation', f"frames {seen}")
    frame = seen[0]
    desktop.type(".")
    time.sleep(0.5)
    stepped = screen.frame(program.window)
    checks.expect(stepped == ring(frame), 'and "." steps one frame', f"{frame} -> {stepped}")
    desktop.type("+")
    time.sleep(0.3)
    ok, shown = running(screen, program)
    checks.expect(ok, 'and "+" runs it again', " ".join(map(str, shown)))

    time.sleep(2)
    after = program.rss_kb()
    log(f"resident memory after the floods: {after} kB ({after - before:+d} kB)")
    checks.expect(after - before <= MEMORY_GROWTH_KB, "resident memory grew by at most 1 MB",
                  f"{before} kB -> {after} kB, peak {peak} kB")

    expect_esc_quits(desktop, program, checks,
                     "Esc still ends the program within one second with exit code 0", within=1.0)


if __name__ == "__main__":
    sys.exit(main("floods", body))
