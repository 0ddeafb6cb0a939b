"""Abuse: 10,000 typed characters (every command character but Esc, letters,
digits, punctuation, Enter and characters outside ASCII) and, at the same
time, 10,000 pointer motions over the window with a single click now and then,
spaced beyond the double-click time, all within about a minute.

The program must come through it alive and answering, with its resident
memory grown by at most 1 MB, and Esc must still end it at once. On Xvfb
with openbox, typed and moved through XTEST.
"""

import os
import random
import time

import pytest

from kavtest.desktop import OUTSIDE_ASCII, point
from kavtest.judges import DEADLINE, ended, holds, plays, ring, settles
from kavtest.processes import wait_for

pytestmark = pytest.mark.desktops("x-openbox")

CHARACTERS = 10_000
MOTIONS = 10_000
MOTIONS_PER_CLICK = 125          # 80 clicks in all, at least half a second apart
MOTION_PAUSE = 0.004             # seconds between two motions
MEMORY_GROWTH_KB = 1024
# Both floods are delivered within about a minute; room for a busy machine.
DELIVERED_WITHIN = 240
# Esc still ends it at once.
QUITS_WITHIN = 1.0
# The program's own processor time at the fastest pace before its memory is
# taken as the start: what that pace needs once is in it by then.
WARM_UP = 1.0
# The left edge of the frame: the fastest pace, where the program takes its
# events as often as it can.
LEFT_EDGE = (2, 300)
BOTTOM_RIGHT = (880, 580)


@pytest.fixture(scope="module", autouse=True)
def own_keys(desktop):
    """Keys of their own for the characters outside the US layout."""
    desktop.add_keys(OUTSIDE_ASCII)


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


def test_floods_of_keys_and_motions_leave_it_answering(desktop, screen, viewer, workdir):
    rng = random.Random(20240601)
    left, top = viewer.to_screen(0, 0)
    point(desktop, viewer, *LEFT_EDGE)
    warm_from = viewer.cpu_seconds()
    wait_for(lambda: viewer.cpu_seconds() - warm_from >= WARM_UP, f"the program to run {WARM_UP} s at the left edge",
             DEADLINE)
    before = viewer.rss_kb()
    print(f"  resident memory before the floods: {before} kB", flush=True)

    text_path = os.path.join(workdir, "typed.txt")
    with open(text_path, "w", encoding="utf-8") as f:
        f.write(typed_text(rng))
    floods = {
        "typing": desktop.processes.spawn(["xdotool", "type", "--delay", "2", "--file", text_path], env=desktop.env,
                                          stderr=open(os.path.join(workdir, "typist.err"), "wb")),
        "pointer": desktop.processes.spawn(["xdotool", *pointer_script(rng, left, top)], env=desktop.env,
                                           stderr=open(os.path.join(workdir, "mouse.err"), "wb")),
    }
    started = time.monotonic()
    peak = [before]
    finished = {}

    def delivered():
        # The resident memory at its highest while the floods last.
        if viewer.running():
            peak[0] = max(peak[0], viewer.rss_kb())
        for name, proc in floods.items():
            if name not in finished and proc.poll() is not None:
                finished[name] = time.monotonic() - started
        return not viewer.running() or len(finished) == len(floods)
    wait_for(delivered, "both floods to be delivered", DELIVERED_WITHIN, every=0.25)
    assert viewer.running(), f"the program died in the floods: exit {viewer.wait_end(1)}: {viewer.stderr()[-300:]!r}"
    for name, proc in floods.items():
        assert proc.returncode == 0, f"the {name} flood failed: exit {proc.returncode}"
    print(f"  floods delivered: {', '.join(f'{name} in {seconds:.1f} s' for name, seconds in finished.items())}; "
          f"peak resident memory {peak[0]} kB", flush=True)

    # Answering at once: a hold, a step, then a run, all seen on the screen,
    # with the pointer where the floods left it but for one motion to the
    # bottom right, the slowest pace a pointer on the frame gives.
    point(desktop, viewer, *BOTTOM_RIGHT)
    desktop.type("*")
    frame = holds(screen, viewer)
    desktop.type(".")
    stepped = settles(screen, viewer, frame)
    assert stepped == ring(frame), f'"." after the floods: from held frame {frame} to {stepped}, wanted {ring(frame)}'
    desktop.type("+")
    # Even that pace is too fast for the screen to show every frame, or to
    # show them in order on a loaded machine: a run shows frame after frame.
    plays(screen, viewer, frames=3, ordered=False)

    after = viewer.rss_kb()
    print(f"  resident memory after the floods: {after} kB ({after - before:+d} kB)", flush=True)
    assert after - before <= MEMORY_GROWTH_KB, \
        f"resident memory grew by more than 1 MB: {before} kB -> {after} kB, peak {peak[0]} kB"

    quit_at = viewer.moment()
    desktop.key("Escape")
    ended(viewer, 0, QUITS_WITHIN, since=quit_at)
