"""The pointer scrubs. A click on the frame switches scrub mode on; then each
motion down (or sideways) steps one frame forward and each motion up one
frame back, and a second click gives back the state from before, held or
running. Over the drawing area's 2-pixel edge the pointer reports nothing, so
it steps nothing; with the button held down after a press on the frame,
motion outside the window still steps, and a release out there is no click.

Each motion is one motion event of the desktop's pointer (XTEST on X, a
virtual pointer on sway's seat), judged on the screen before the next one
comes, so that every motion is one report to the program. On the four
desktops.
"""

import time

from kavtest.desktop import point
from kavtest.judges import holds, plays, ring, settles, stays

# Two presses closer together than Qt's double-click interval
# (QStyleHints::mouseDoubleClickInterval) at about the same place are a
# double-click, which ends the program: every press comes at least this long
# after the one before. The time between them is what matters here, so this
# one wait is a fixed one.
CLICK_GAP = 0.8

# One scrub session on a held frame, begun by a click with the pointer at row
# 200 of the client area: each motion as (what it is, the client-area pixel
# it ends on, the frames it moves).
SCRUB_SESSION = (
    ("down", (450, 230), +1),
    ("down again", (450, 260), +1),
    ("up", (450, 240), -1),
    ("up again", (450, 220), -1),
    ("up a third time", (450, 200), -1),
    ("sideways", (560, 200), +1),
    # The frame's edge is 2 pixels wide on every side.
    ("over the left edge, inner line", (1, 240), 0),
    ("over the left edge, outer line", (0, 280), 0),
    ("over the top edge", (450, 1), 0),
    ("over the right edge", (903, 260), 0),
    # The last place reported was row 200.
    ("back inside, down from the last place reported", (450, 320), +1),
)

# Then the button goes down at (450, 320) and stays down for these.
WITH_THE_BUTTON_HELD = (
    ("up, above the window", (450, -40), -1),
    ("further up", (450, -80), -1),
    ("sideways, beyond the right side", (1000, -80), +1),
)


class Hand:
    """The person's hand on the pointer, in client-area pixels of the
    viewer's window, its presses kept CLICK_GAP apart."""

    def __init__(self, desktop, viewer):
        self.desktop, self.viewer = desktop, viewer
        self.origin = viewer.to_screen(0, 0)
        self.pressed = 0.0

    def arrive(self, cx, cy):
        """From outside the window, with one report of the place."""
        point(self.desktop, self.viewer, cx, cy)

    def move(self, cx, cy):
        self.desktop.move(self.origin[0] + cx, self.origin[1] + cy)

    def _apart(self):
        wait = self.pressed + CLICK_GAP - time.monotonic()
        if wait > 0:
            time.sleep(wait)

    def click(self):
        self._apart()
        self.desktop.click(1)
        self.pressed = time.monotonic()

    def press(self):
        self._apart()
        self.desktop.press(1)
        self.pressed = time.monotonic()

    def release(self):
        self.desktop.release(1)


def still(screen, viewer, frame, what):
    """That held `frame` stays where it is after `what`."""
    try:
        stays(screen, viewer, frame)
    except AssertionError as seen:
        raise AssertionError(f"{what}: {seen}") from None
    assert viewer.running(), f"{what}: the program ended: {viewer.stderr()[-400:]!r}"


def steps(screen, viewer, frame, move, what):
    """The frame `what` moved held `frame` to, asserted `move` places on."""
    if move == 0:
        still(screen, viewer, frame, what)
        return frame
    reached = settles(screen, viewer, frame)
    assert reached == ring(frame, move), \
        f"{what}: from frame {frame} to {reached}, wanted {ring(frame, move)} ({move:+d})"
    print(f"  {what}: frame {frame} -> {reached}", flush=True)
    return reached


def goes_on(screen, viewer, what):
    """That the run goes on after `what`. With the pointer on the window the
    run is far faster than the looks, so the frames they catch come in no
    order: a run that goes on shows frame after frame."""
    try:
        plays(screen, viewer, frames=3, ordered=False)
    except AssertionError as seen:
        raise AssertionError(f"{what}: {seen}") from None


def held(desktop, screen, viewer):
    """Holds the animation with "*"; the frame it holds on."""
    desktop.type("*")
    return holds(screen, viewer)


def test_scrubbing_a_held_frame(desktop, screen, viewer):
    hand = Hand(desktop, viewer)
    frame = held(desktop, screen, viewer)
    hand.arrive(450, 200)
    still(screen, viewer, frame, "pointer motion outside scrub mode")
    hand.click()
    still(screen, viewer, frame, "a click alone")
    for what, place, move in SCRUB_SESSION:
        hand.move(*place)
        frame = steps(screen, viewer, frame, move, f"in scrub mode, motion {what}")
    hand.press()
    for what, place, move in WITH_THE_BUTTON_HELD:
        hand.move(*place)
        frame = steps(screen, viewer, frame, move, f"with the button held, motion {what}")
    hand.release()
    hand.arrive(450, 320)
    steps(screen, viewer, frame, +1, "after a release outside (no click), motion back inside")


def test_a_second_click_gives_back_the_held_frame(desktop, screen, viewer):
    hand = Hand(desktop, viewer)
    frame = held(desktop, screen, viewer)
    hand.arrive(450, 200)
    hand.click()
    hand.move(450, 230)
    frame = steps(screen, viewer, frame, +1, "in scrub mode, motion down")
    hand.click()
    still(screen, viewer, frame, "the second click")
    # Out of scrub mode, motion sets the pace and steps nothing.
    for what, place in (("down", (560, 290)), ("up", (560, 170))):
        hand.move(*place)
        still(screen, viewer, frame, f"after the second click, motion {what}")


def test_scrub_begun_during_a_forward_run(desktop, screen, viewer):
    hand = Hand(desktop, viewer)
    hand.arrive(560, 260)
    held(desktop, screen, viewer)
    desktop.type("+")
    goes_on(screen, viewer, '"+"')
    hand.click()
    goes_on(screen, viewer, "a click alone")
    hand.move(560, 350)
    frame = holds(screen, viewer)
    print(f"  the first motion in scrub mode stopped the run on frame {frame}", flush=True)
    hand.move(560, 320)
    steps(screen, viewer, frame, -1, "in scrub mode, then motion up")
    hand.click()
    goes_on(screen, viewer, "the second click")


def test_scrub_begun_during_a_backward_run_leaves_it_running(desktop, screen, viewer):
    hand = Hand(desktop, viewer)
    hand.arrive(560, 260)
    held(desktop, screen, viewer)
    desktop.type("-")
    goes_on(screen, viewer, '"-"')
    # No motion in between: the clicks alone.
    hand.click()
    goes_on(screen, viewer, "a click alone")
    hand.click()
    goes_on(screen, viewer, "the second click")
    assert viewer.running(), f"the program ended after two clicks: {viewer.stderr()[-400:]!r}"
