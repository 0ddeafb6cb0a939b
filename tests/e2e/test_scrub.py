#!/usr/bin/env python3
"""The pointer: it scrubs, and its place sets the pace. A click switches scrub
mode on, then each motion down (or sideways) steps one frame forward and each
motion up one frame back; a second click gives back the state from before,
held or running. Over the drawing area's 2-pixel edge the pointer reports
nothing, so it steps nothing; with the button held down after a press on the
frame, motion outside the window still steps.

Clicks are kept well apart (more than the double-click time) and each motion is
one motion event of the desktop's pointer, waited out before the next, so
that every motion is one report to the program.

Last the pace: with the pointer on the frame a run goes far faster than the
start pace, at its left edge and towards its bottom right alike.

--desktop picks where: Xvfb with or without openbox, the pointer driven
through XTEST, or a headless sway with the program native or on Xwayland, the
pointer a virtual one on sway's seat.
"""

import sys
import time

from kavtest.checks import main
from kavtest.constants import FRAMES
from kavtest.desktop import point, start_viewer
from kavtest.processes import CheckFailed
from kavtest.program import expect_esc_quits
from kavtest.ring import moves_in, ring, shown
from kavtest.screens import held, running, start_pace


CLICK_GAP = 0.8          # seconds between two clicks: far beyond a double-click


class Scrub:
    def __init__(self, desktop, screen, program, checks):
        self.desktop, self.screen, self.program, self.checks = desktop, screen, program, checks
        self.settle = 1.0
        self.last_click = 0.0
        self.origin = program.to_screen(0, 0)

    def at(self, cx, cy):
        """Moves the pointer to a pixel of the client area."""
        self.desktop.move(self.origin[0] + cx, self.origin[1] + cy)
        time.sleep(0.35)

    def click(self):
        wait = self.last_click + CLICK_GAP - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        self.desktop.click(1)
        self.last_click = time.monotonic()
        time.sleep(0.35)

    def still(self, seconds=None):
        # A second try for a motion that a busy machine let the program take
        # in a pass later than planned: a frame that keeps moving fails both.
        return held(self.screen, self.program, seconds or self.settle, tries=2)

    def expect_frame(self, what, want):
        frame, seen = self.still(0.4)
        self.checks.expect(frame == want, what, f"want {want}, saw {seen}")
        return frame if frame is not None else seen[1]

    def expect_running(self, what):
        ok, frames = running(self.screen, self.program)
        self.checks.expect(ok, what, " ".join(map(str, frames)))


def hold_then_scrub(s, desktop):
    """Holds the animation with "*", then begins scrub mode by a click and
    steps down and up by vertical motion. Returns the frame reached and the
    pointer's row."""
    desktop.type("*")
    time.sleep(s.settle)
    held, seen = s.still()
    if held is None:
        raise CheckFailed(f'"*" did not hold the animation: {seen}')
    s.at(450, 200)
    f = s.expect_frame("pointer motion outside scrub mode moves no frame", held)
    s.click()
    f = s.expect_frame("a click alone moves no frame", f)
    y = 200
    for move, dy, what in ((+1, 30, "down"), (+1, 30, "down"), (-1, -20, "up"), (-1, -20, "up"),
                           (-1, -20, "up")):
        y += dy
        s.at(450, y)
        f = s.expect_frame(f"in scrub mode one motion {what} moves one frame {'forward' if move > 0 else 'back'}",
                           ring(f, move))
    return f, y


def leave_held_then_scrub_a_run(s, desktop, checks, f, y):
    """From scrub mode begun on held frame f with the pointer at row y: the
    second click, then scrub mode begun during a forward run."""
    s.click()
    f = s.expect_frame("a second click restores the held state", f)
    s.at(560, y + 60)
    s.at(560, y - 60)
    s.expect_frame("after the second click motion sets the pace only: the frame stays", f)

    desktop.type("+")
    time.sleep(0.3)
    s.expect_running('"+" runs the animation')
    s.click()
    s.expect_running("a click alone leaves the run going")
    s.at(560, y + 30)
    g, seen = s.still(0.5)
    checks.expect(g is not None, "in scrub mode the first motion stops the run on the frame shown", str(seen))
    if g is not None:
        s.at(560, y)
        s.expect_frame("then a motion up moves one frame back", ring(g, -1))
    s.click()
    s.expect_running("a second click restores the run")


# How much faster than the start pace the pointer on the frame must run the
# animation: it counts about a hundredth as far per pass.
FASTER = 5


def check_pace(desktop, screen, program, checks, start_period):
    """The pointer sets the pace: with the pointer on the frame the run goes
    far faster than the start pace. Each move between two looks shows at
    least how far the run went (the true way round the ring may be further),
    so their sum over the time is a floor of the pace, set against the start
    pace measured at the beginning. Where the looks come slower than the
    frames, a run that outran them shows moves of more than 3 frames where
    the start pace showed 0 or 1. A program that ignored the pointer, or
    slowed with it, would go on at the start pace."""
    desktop.move(0, 0)
    desktop.type("+")
    for where, cx, cy in (("on the frame's left edge (the fastest)", 2, 300),
                          ("towards the bottom right (the slowest)", 880, 580)):
        point(desktop, program, cx, cy)
        time.sleep(0.5)
        looks = []
        for _ in range(3):          # more looks where slow screenshots gave too few
            looks.append(screen.series(program.window, 2.5))
            steps = moves_in(looks)
            if len(steps) >= 8:
                break
        far = [s for s in steps if not 0 <= s <= 3]
        seconds = sum(look[-1][0] - look[0][0] for look in looks if look)
        floor = sum(s % FRAMES for s in steps) / seconds if seconds > 0 else 0.0
        start = 1 / start_period if start_period else None
        faster = start is not None and floor >= FASTER * start
        checks.expect(len(steps) >= 8 and (faster or len(far) >= 3),
                      f"with the pointer {where} the run goes far faster than the start pace",
                      f"at least {floor:.1f} frames/s, start pace " + (f"{start:.1f}" if start else "unknown")
                      + f"; {len(far)} of {len(steps)} moves beyond 3 frames: " + shown(looks))


def body(args, workdir, checks):
    desktop, screen, program = start_viewer(args, workdir)
    s = Scrub(desktop, screen, program, checks)

    _, period = start_pace(screen, program, 1.5)
    if period:
        s.settle = max(0.4, 4 * period)

    # From a held frame.
    f, y = hold_then_scrub(s, desktop)
    s.at(560, y)
    f = s.expect_frame("in scrub mode a motion sideways moves one frame forward", ring(f, +1))
    # The drawing area's edge reports no motion: none of these steps.
    for cx, cy, where in ((1, y + 40, "left edge, inner line"), (0, y + 80, "left edge, outer line"),
                          (450, 1, "top edge"), (903, y + 60, "right edge")):
        s.at(cx, cy)
        f = s.expect_frame(f"in scrub mode motion over the {where} moves no frame", f)
    y += 120
    s.at(450, y)
    f = s.expect_frame("back inside, motion down from the last reported place steps forward", ring(f, +1))
    # A button pressed on the frame keeps the motion coming when the pointer
    # leaves the window, and a release out there is no click.
    desktop.press(1)
    s.last_click = time.monotonic()          # a press counts towards a double-click
    time.sleep(0.35)
    for cx, cy, move, where in ((450, -40, -1, "up, above the window"), (450, -80, -1, "further up"),
                                (1000, -80, +1, "sideways, beyond the right side")):
        s.at(cx, cy)
        f = s.expect_frame(f"with the button held, motion {where} steps one frame", ring(f, move))
    desktop.release(1)
    time.sleep(0.35)
    point(desktop, program, 450, y)
    time.sleep(0.35)
    f = s.expect_frame("a release outside is no click: back inside, scrub mode still steps", ring(f, +1))
    leave_held_then_scrub_a_run(s, desktop, checks, f, y)

    # From a backward run, with no motion in between.
    desktop.type("-")
    time.sleep(0.3)
    s.expect_running('"-" runs the animation')
    s.click()
    s.expect_running("a click alone leaves the backward run going")
    s.click()
    s.expect_running("a second click keeps it going")

    check_pace(desktop, screen, program, checks, period)
    checks.expect(program.running(), "the program is still running")
    expect_esc_quits(desktop, program, checks, "Esc ends the program with exit code 0")


if __name__ == "__main__":
    sys.exit(main("scrub", body))
