#!/usr/bin/env python3
"""The typed commands, as a person types them at the start pace: holding,
stepping forward and back from a held frame, running backward and forward,
the same characters from the numeric keypad, and characters that are not
commands changing nothing.

The runs are checked first, with the pointer off the window, so the pace is
the start pace and a series of screenshots can follow a run frame by frame.
The steps come after, with the pointer on the frame's left edge (the fastest
pace), where a key acts at once.

--desktop picks where: Xvfb with or without openbox, typed through XTEST, or
a headless sway with the program native or on Xwayland, typed through the
compositor's seat; the same table of keys on each.
"""

import sys
import time

from kavtest.checks import main
from kavtest.desktop import OUTSIDE_ASCII, point, start_viewer
from kavtest.processes import CheckFailed
from kavtest.program import expect_esc_quits
from kavtest.ring import moves, moves_in, pace, ring, shown
from kavtest.screens import held, start_pace


class Keys:
    def __init__(self, desktop, screen, program, checks):
        self.desktop, self.screen, self.program, self.checks = desktop, screen, program, checks
        self.period = 0.25           # seconds per pass, measured at the start and in every run

    @property
    def settle(self):
        """Long enough for a key to be taken in one pump and acted on in the
        next pass, with room to spare."""
        return max(self.desktop.key_settle, 3 * self.period)

    def held(self):
        """The frame on show, provided it stays put over a few passes; a key
        that took a pass longer than planned to act gets a second look."""
        return held(self.screen, self.program, max(0.3, 2.5 * self.period), tries=2)

    def start_pace(self):
        frames, period = start_pace(self.screen, self.program, 2.5)
        steps = moves(frames)
        if period:
            self.period = period
        self.checks.expect(sum(steps) > 0 and all(0 <= s <= 3 for s in steps), "the start-up run goes forward",
                           " ".join(str(f) for _, f in frames))

    def press(self, keys, settle=True):
        if isinstance(keys, str):
            self.desktop.type(keys)
        else:
            self.desktop.key(*keys)
        if settle:
            time.sleep(self.settle)

    def expect_hold(self, what, keys):
        self.press(keys)
        frame, seen = self.held()
        self.checks.expect(frame is not None, f"{what} holds the animation", f"frames {seen}")
        return frame

    def expect_step(self, what, keys, start, move):
        self.press(keys)
        frame, seen = self.held()
        want = ring(start, move)
        self.checks.expect(frame == want, f"{what} moves from held frame {start} to {want} and holds",
                           f"frames {seen}")
        return frame if frame is not None else seen[1]

    def looks(self, moves=3):
        """Looks at a run (series of screenshots) until it has moved `moves`
        times. A look is planned from the start pace, but a machine busy with
        other work slows every pass, so up to two more follow where the first
        saw too few moves; a held animation fails all three."""
        least, periods = self.desktop.run_look
        looks = []
        for _ in range(3):
            looks.append(self.screen.series(self.program.window, max(least, periods * self.period)))
            if sum(1 for s in moves_in(looks) if s != 0) >= moves:
                break
        return looks

    def expect_run(self, what, keys, direction):
        """Each run starts from a held frame, so the look begins at once: until
        the key acts the frame stands still, and standing still is no move."""
        self.press(keys, settle=False)
        looks = self.looks()
        steps = [s for s in moves_in(looks) if s != 0]
        ok = len(steps) >= 3 and all(0 < s * direction <= 3 for s in steps)
        self.checks.expect(ok, f"{what} runs {'forward' if direction > 0 else 'backward'}", shown(looks))
        # The pace of the first seconds after start-up can be slower than
        # later: each run gives a fresh measure, so waits are not drawn out.
        # The look began before the key acted, so this errs on the slow side.
        period = pace(looks)
        if ok and period:
            self.period = period


def body(args, workdir, checks):
    # The pointer starts off the window, so the start pace stays.
    desktop, screen, program = start_viewer(args, workdir, own_keys=OUTSIDE_ASCII)
    k = Keys(desktop, screen, program, checks)
    k.start_pace()

    # Runs at the start pace, slow enough to follow frame by frame; each is
    # stopped by a step key, which during a run only holds.
    k.expect_hold('"*" during the start-up run', "*")
    k.expect_run('"-"', "-", -1)
    k.expect_hold('"*" during a backward run', "*")
    k.expect_run('"+"', "+", +1)
    k.expect_hold('"." during a forward run', ".")
    k.expect_run('","', ",", +1)
    k.press("xyz")
    looks = k.looks(moves=2)
    steps = [s for s in moves_in(looks) if s != 0]
    checks.expect(len(steps) >= 2 and all(0 < s <= 3 for s in steps), "letters typed during a run leave it running",
                  shown(looks))
    k.expect_hold('"/" during a forward run', "/")
    k.expect_run("keypad -", ["KP_Subtract"], -1)
    k.expect_hold("keypad * during a backward run", ["KP_Multiply"])
    k.expect_run("keypad +", ["KP_Add"], +1)
    k.expect_hold('" " during a forward run', " ")

    # Steps from a held frame. With the pointer on the frame's left edge the
    # pace is the fastest, so each key acts within moments.
    point(desktop, program, 2, 300)
    k.period = 0.05
    f, seen = k.held()
    if f is None:
        raise CheckFailed(f"the animation no longer holds once the pointer is on the frame: {seen}")
    f = k.expect_step('"."', ".", f, +1)
    f = k.expect_step('" "', " ", f, +1)
    f = k.expect_step('"/"', "/", f, -1)
    f = k.expect_step('"*"', "*", f, +1)
    f = k.expect_step("keypad /", ["KP_Divide"], f, -1)
    f = k.expect_step("keypad *", ["KP_Multiply"], f, +1)

    # Characters outside the table change nothing: the frame stays, and the
    # next step moves exactly one frame, so no command was left pending.
    for what, keys in (("letters and digits", "aZq09"), ('"=", "!" and "#"', "=!#"),
                       ("Enter, Backspace and Tab", ["Return", "BackSpace", "Tab"]),
                       ("characters outside ASCII", OUTSIDE_ASCII)):
        k.press(keys)
        frame, seen = k.held()
        checks.expect(frame == f, f"{what} change nothing on a held frame", f"held {f}, then {seen}")
    f = k.expect_step('"." after them', ".", f, +1)

    checks.expect(program.running(), "the program is still running")
    expect_esc_quits(desktop, program, checks, "Esc ends the program with exit code 0")


if __name__ == "__main__":
    sys.exit(main("keys", body))
