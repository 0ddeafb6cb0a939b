#!/usr/bin/env python3
"""The program on a Wayland desktop (a headless sway), natively with
--platform wayland or through Xwayland with --platform xcb, driven through the
compositor's seat and judged from sway's window tree and grim's screenshots.

One run of the program: the caption, the 904 x 602 client area, the app_id
(natively: the desktop id), the start-up run going forward by itself with
every frame reaching the screen, the typed commands (runs, holds and steps),
the pace from the pointer's position, and scrubbing with clicks and vertical
motion.

Then every way to quit, each timed from the person's action to the end of the
process and each within one second with exit code 0: Esc, a double-click, the
compositor's close request (swaymsg kill), and Esc the moment the window
appears. Last the compositor itself dies under the running program, which must
end within one second with exit code 1 and say that its connection broke.

Where the compositor puts the window is its own choice (a fixed-size window
floats, and sway centres it): the place is reported, not judged.
"""

import os
import signal
import sys
import time

import kav_e2e as e2e
import kav_wayland as wl
from kav_e2e import CAPTION, CLIENT_H, CLIENT_W
from test_keys import Keys
from test_quit import LIMIT, ended
from test_scrub import Scrub, hold_then_scrub, leave_held_then_scrub_a_run

# What Qt says when the display connection breaks, per platform.
LOST = {
    "wayland": "The Wayland connection broke. Did the Wayland compositor die?",
    "xcb": "The X11 connection broke (error 1). Did the X11 server die?",
}


class SeatKeys(Keys):
    """The keys checks of the X suite, typed through the compositor. A key
    reaches the program through one more process here, so it is given more
    time at the start pace before the screenshot that judges it."""

    @property
    def settle(self):
        return max(0.6, 3 * self.period)

    def series(self):
        # A longer look than on X: on a loaded machine the start pace may be
        # slow enough that a short series sees fewer than three moves.
        return self.screen.series(self.program.window, max(2.5, 10 * self.period))

    def start_pace(self):
        """The start-up run frame by frame. A first look measures the pace;
        a second one, over a turn and a half of the ring, must see every
        frame, and wherever two screenshots are less than a frame apart they
        show the same frame or the next. A frame that never reaches the
        screen shows as a move of 2 there and as a frame missing."""
        frames = self.screen.series(self.program.window, 2.5)
        steps = e2e.moves(frames)
        advance = sum(steps)
        seconds = frames[-1][0] - frames[0][0] if len(frames) > 1 else 0
        self.checks.expect(advance > 0 and all(0 <= s <= 3 for s in steps), "the start-up run goes forward",
                           " ".join(str(f) for _, f in frames))
        if advance <= 0 or seconds <= 0:
            return
        self.period = seconds / advance
        e2e.log(f"start pace: {advance / seconds:.1f} frames/s")

        look = min(20.0, max(5.0, 1.5 * e2e.FRAMES * self.period))
        frames = self.screen.series(self.program.window, look)
        gaps = [b - a for (a, _), (b, _) in zip(frames, frames[1:])]
        close = [s for s, gap in zip(e2e.moves(frames), gaps) if gap < self.period]
        missing = sorted(set(range(1, e2e.FRAMES + 1)) - {f for _, f in frames})
        self.checks.expect(len(close) >= e2e.FRAMES and all(0 <= s <= 1 for s in close) and not missing,
                           "the start-up run shows every frame: moves of 0 or 1 and the whole ring",
                           f"{len(frames)} screenshots in {look:.1f} s, {len(close)} less than a frame "
                           f"({self.period * 1000:.0f} ms) apart, longest gap {max(gaps, default=0) * 1000:.0f} ms; "
                           f"missing {missing or 'none'}: " + " ".join(str(f) for _, f in frames))


def point(sway, program, cx, cy):
    """Puts the pointer on a pixel of the client area the way a hand does: it
    arrives and then moves. Wayland tells a window that the pointer entered
    it, with no motion, and only motion reports a position to the program."""
    x, y = program.to_screen(cx, cy)
    sway.move(x + 1, y + 1)
    time.sleep(0.05)
    sway.move(x, y)


def check_window(sway, program, checks, app_id):
    node = program.node
    checks.expect(node.get("name") == CAPTION, "the title is the caption character for character",
                  f"{len(node.get('name') or '')} characters: {node.get('name')!r}")
    view = program.window
    checks.expect((view.w, view.h) == (CLIENT_W, CLIENT_H), "client area is 904 x 602", f"{view.w} x {view.h}")
    surface = node.get("geometry") or {}
    checks.expect((surface.get("width"), surface.get("height")) == (CLIENT_W, CLIENT_H),
                  "the surface asks for 904 x 602", str(surface))
    screen_w, screen_h = sway.size
    inside = 0 <= view.x and 0 <= view.y and view.x + view.w <= screen_w and view.y + view.h <= screen_h
    checks.expect(inside and node.get("visible"), f"the whole window is visible on the {screen_w} x {screen_h} output",
                  repr(view))
    e2e.log(f"  (the compositor placed it at {view.x},{view.y}; centred would be "
            f"{(screen_w - CLIENT_W) // 2},{(screen_h - CLIENT_H) // 2}; {node.get('type')})")
    if sway.platform == "wayland":
        checks.expect(node.get("shell") == "xdg_shell" and node.get("app_id") == app_id,
                      f"a native xdg-shell window whose app_id is the desktop id {app_id}",
                      f"shell {node.get('shell')}, app_id {node.get('app_id')!r}")
    else:
        properties = node.get("window_properties") or {}
        checks.expect(node.get("shell") == "xwayland" and properties.get("class") == "kav-rezidavez",
                      "an Xwayland window of class kav-rezidavez",
                      f"shell {node.get('shell')}, properties {properties}")
    checks.expect(node.get("focused"), "the new window has the keyboard focus")


def check_keys(k, sway, program, checks):
    """The typed commands: runs and holds at the start pace, then steps from a
    held frame at the fastest pace."""
    for what, keys, direction in (('"*" during the start-up run', "*", 0),
                                  ('"-"', "-", -1),
                                  ('"*" during a backward run', "*", 0),
                                  ('"+"', "+", +1),
                                  ('"/" during a forward run', "/", 0),
                                  ("keypad -", ["KP_Subtract"], -1),
                                  ("keypad +", ["KP_Add"], +1),
                                  ('"." during a forward run', ".", 0)):
        if direction:
            k.expect_run(what, keys, direction)
        else:
            k.expect_hold(what, keys)
    point(sway, program, 2, 300)
    k.period = 0.05
    f, seen = k.held()
    if f is None:
        raise e2e.CheckFailed(f"the animation no longer holds once the pointer is on the frame: {seen}")
    for what, keys, move in (('"*"', "*", +1), ('"/"', "/", -1), ('"."', ".", +1), ('" "', " ", +1),
                             ('"/" again', "/", -1), ("keypad *", ["KP_Multiply"], +1)):
        f = k.expect_step(what, keys, f, move)
    for what, keys in (("letters and digits", "aZq09"), ("Enter and Tab", ["Return", "Tab"])):
        k.press(keys)
        frame, seen = k.held()
        checks.expect(frame == f, f"{what} change nothing on a held frame", f"held {f}, then {seen}")


def check_pace(k, sway, screen, program, checks):
    """The pointer sets the pace: at the start pace the screenshots follow a
    run frame by frame; with the pointer on the frame the pace is a hundred
    times faster, and successive screenshots land on frames anywhere round the
    ring. A program that ignored the pointer would go on in small steps."""
    sway.move(0, 0)
    k.press("+")
    for where, cx, cy in (("on the frame's left edge (the fastest)", 2, 300),
                          ("towards the bottom right (the slowest)", 880, 580)):
        point(sway, program, cx, cy)
        time.sleep(0.5)
        frames = screen.series(program.window, 2.5)
        steps = e2e.moves(frames)
        far = [s for s in steps if not 0 <= s <= 3]
        checks.expect(len(steps) >= 8 and len(far) >= 3,
                      f"with the pointer {where} the run goes far faster than the start pace",
                      f"{len(far)} of {len(steps)} moves beyond 3 frames: " + " ".join(str(f) for _, f in frames))


def check_scrub(sway, screen, program, checks):
    s = Scrub(sway, screen, program, checks)
    f, y = hold_then_scrub(s, sway)
    leave_held_then_scrub_a_run(s, sway, checks, f, y)


def running_program(sway, args, screen, name):
    program = wl.Program(sway, args.program, name=name)
    program.find_window()
    # Playing, not just mapped: a frame on show and the loop past its loading.
    screen.frame(program.window)
    time.sleep(0.5)
    return program


def judge(sway, program, checks, what, started, figures):
    code = ended(program, checks, what, started, figures)
    if code is None:
        return
    checks.expect(code == 0, f"{what}: exit code 0", f"exit {code}; stderr: {program.stderr()[-300:]!r}")
    time.sleep(0.2)
    left = sway.view_of(program.pid)
    checks.expect(left is None, f"{what}: no window is left", "" if left is None else repr(wl.View(left)))


def quit_by_esc(sway, args, screen, checks, figures):
    program = running_program(sway, args, screen, "esc")
    started = time.monotonic()
    sway.key("Escape")
    judge(sway, program, checks, "Esc", started, figures)


def quit_by_double_click(sway, args, screen, checks, figures):
    program = running_program(sway, args, screen, "double-click")
    sway.move(*program.to_screen(450, 300))
    time.sleep(0.3)
    started = time.monotonic()
    sway.click(1, repeat=2, delay_ms=60)
    judge(sway, program, checks, "double-click", started, figures)
    sway.move(0, 0)


def quit_by_close_request(sway, args, screen, checks, figures):
    program = running_program(sway, args, screen, "close")
    started = time.monotonic()
    sway.swaymsg(f"[pid={program.pid}] kill")
    judge(sway, program, checks, "the compositor's close (swaymsg kill)", started, figures)


def quit_at_once(sway, args, screen, checks, figures):
    program = wl.Program(sway, args.program, name="at-once")
    program.find_window()
    started = time.monotonic()
    sway.key("Escape")
    judge(sway, program, checks, "Esc as soon as the window appears", started, figures)
    e2e.log(f"  (the window appeared {started - program.started:.2f} s after start)")


def lose_compositor(sway, args, screen, checks, figures):
    program = running_program(sway, args, screen, "loss")
    started = time.monotonic()
    sway.crash()
    what = "compositor gone"
    code = ended(program, checks, what, started, figures)
    if code is None:
        return
    message = program.stderr().strip()
    checks.expect(code == 1, f"{what}: exit code 1", f"exit {code}"
                  + (f" ({signal.Signals(-code).name})" if code < 0 else ""))
    want = LOST[args.platform]
    checks.expect(want in message, f"{what}: the program says why: {want!r}", repr(message[-300:]))
    cores = [n for n in os.listdir(sway.workdir) if n.startswith("core")]
    checks.expect(not cores, f"{what}: no core dump", " ".join(cores))


def body(args, workdir, checks):
    e2e.log(f"kav-rezidavez {wl.PLATFORMS[args.platform]}")
    sway, screen = wl.start(args, workdir)

    program = wl.Program(sway, args.program)
    program.find_window()
    e2e.log(f"  (the window appeared {time.monotonic() - program.started:.2f} s after start: {program.window})")
    check_window(sway, program, checks, args.app_id)
    k = SeatKeys(sway, screen, program, checks)
    k.start_pace()                       # the start-up run, with no input at all
    check_keys(k, sway, program, checks)
    check_pace(k, sway, screen, program, checks)
    check_scrub(sway, screen, program, checks)
    checks.expect(program.running(), "the program is still running")
    e2e.expect_esc_quits(sway, program, checks, "Esc ends the program with exit code 0")

    figures = []
    quit_by_esc(sway, args, screen, checks, figures)
    quit_by_double_click(sway, args, screen, checks, figures)
    quit_by_close_request(sway, args, screen, checks, figures)
    quit_at_once(sway, args, screen, checks, figures)
    lose_compositor(sway, args, screen, checks, figures)
    e2e.log(f"time to quit {wl.PLATFORMS[args.platform]}:")
    for what, seconds in figures:
        e2e.log(f"  {what:40s} {seconds * 1000:6.0f} ms")


if __name__ == "__main__":
    sys.exit(wl.main("wayland", body))
