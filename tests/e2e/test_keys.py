#!/usr/bin/env python3
"""The typed commands, as a person types them at the start pace: holding,
stepping forward and back from a held frame, running backward and forward,
the same characters from the numeric keypad, and characters that are not
commands changing nothing.

The pointer stays off the window throughout, so the pace is the start pace and
a series of screenshots can follow a run frame by frame.
"""

import sys
import time

import kav_e2e as e2e

OUTSIDE_ASCII = "éß€жя日"


class Keys:
    def __init__(self, desktop, screen, program, checks):
        self.desktop, self.screen, self.program, self.checks = desktop, screen, program, checks
        self.settle = 1.0

    def frame(self):
        return self.screen.frame(self.program.window)

    def held(self):
        """The frame on show, provided it stays put for a while."""
        first = self.frame()
        time.sleep(self.settle)
        second = self.frame()
        return first if first == second else None, (first, second)

    def start_pace(self):
        frames = self.screen.series(self.program.window, 3.0)
        steps = e2e.moves(frames)
        advance = sum(steps)
        seconds = frames[-1][0] - frames[0][0] if len(frames) > 1 else 0
        if advance > 0 and seconds > 0:
            self.settle = max(0.4, 4 * seconds / advance)
            e2e.log(f"start pace: {advance / seconds:.1f} frames/s; waiting {self.settle:.2f} s for a key to act")
        self.checks.expect(advance > 0 and all(0 <= s <= 3 for s in steps), "the start-up run goes forward",
                           " ".join(str(f) for _, f in frames))

    def press(self, what, keys):
        if isinstance(keys, str):
            self.desktop.type(keys)
        else:
            self.desktop.key(*keys)
        time.sleep(self.settle)

    def expect_hold(self, what, keys):
        self.press(what, keys)
        frame, seen = self.held()
        self.checks.expect(frame is not None, f"{what} holds the animation", f"frames {seen}")
        return frame

    def expect_step(self, what, keys, start, move):
        self.press(what, keys)
        frame, seen = self.held()
        want = (start - 1 + move) % e2e.FRAMES + 1
        self.checks.expect(frame == want, f"{what} moves from held frame {start} to {want} and holds",
                           f"frames {seen}")
        return frame if frame is not None else seen[1]

    def expect_run(self, what, keys, direction):
        self.press(what, keys)
        frames = self.screen.series(self.program.window, 2.0)
        steps = [s for s in e2e.moves(frames) if s != 0]
        ok = len(steps) >= 3 and all(0 < s * direction <= 3 for s in steps)
        self.checks.expect(ok, f"{what} runs {'forward' if direction > 0 else 'backward'}",
                           " ".join(str(f) for _, f in frames))


def body(args, workdir, checks):
    desktop = e2e.Desktop(workdir, wm=True)
    desktop.add_keys(OUTSIDE_ASCII)
    desktop.move(0, 0)
    screen = e2e.Screen(desktop, args.helper, args.frames_dir)
    program = e2e.Program(desktop, args.program)
    program.find_window()
    k = Keys(desktop, screen, program, checks)
    k.start_pace()

    # Holding and stepping from a held frame.
    f = k.expect_hold('"*" during the start-up run', "*")
    if f is None:
        raise e2e.CheckFailed('"*" did not hold the animation; the stepping checks need a held frame')
    f = k.expect_step('"."', ".", f, +1)
    f = k.expect_step('" "', " ", f, +1)
    f = k.expect_step('"/"', "/", f, -1)
    f = k.expect_step('"*" from a held frame', "*", f, +1)

    # Characters outside the table change nothing: the frame stays, and the
    # next step moves exactly one frame, so no command was left pending.
    for what, keys in (("letters and digits", "aZq09"), ('"=", "!" and "#"', "=!#"),
                       ("Enter, Backspace and Tab", ["Return", "BackSpace", "Tab"]),
                       ("characters outside ASCII", OUTSIDE_ASCII)):
        k.press(what, keys)
        frame, seen = k.held()
        checks.expect(frame == f, f"{what} change nothing on a held frame", f"held {f}, then {seen}")
    f = k.expect_step('"." after them', ".", f, +1)

    # Runs, each stopped by a step key; a step during a run only holds.
    k.expect_run('"-"', "-", -1)
    k.expect_hold('"*" during a backward run', "*")
    k.expect_run('"+"', "+", +1)
    k.expect_hold('"." during a forward run', ".")
    k.expect_run('","', ",", +1)
    k.press("letters during a forward run", "xyz")
    frames = screen.series(program.window, 1.5)
    steps = [s for s in e2e.moves(frames) if s != 0]
    checks.expect(len(steps) >= 2 and all(0 < s <= 3 for s in steps), "letters typed during a run leave it running",
                  " ".join(str(f) for _, f in frames))
    f = k.expect_hold('"/" during a forward run', "/")

    # The same commands from the numeric keypad.
    k.expect_run("keypad -", ["KP_Subtract"], -1)
    f = k.expect_hold("keypad *", ["KP_Multiply"])
    if f is not None:
        k.expect_step("keypad /", ["KP_Divide"], f, -1)
    k.expect_run("keypad +", ["KP_Add"], +1)

    checks.expect(program.running(), "the program is still running")
    desktop.key("Escape")
    code = program.wait_end(5)
    checks.expect(code == 0, "Esc ends the program with exit code 0", f"exit {code}")


if __name__ == "__main__":
    sys.exit(e2e.main("keys", body))
