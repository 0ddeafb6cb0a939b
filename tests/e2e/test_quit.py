#!/usr/bin/env python3
"""Every way the program ends, each timed from the person's action to the end
of the process by the program's own time (the time it spent waiting for a
processor held by other work does not count against it): Esc, a double-click, the desktop's own close (a window
manager's wmctrl -c and Alt+F4, or the compositor's close request), and Esc
typed the moment the window appears. Each must end the process within one
second with exit code 0 and leave no window behind.

Last, the display server itself goes away under the running program: it must
end within one second with exit code 1, say in one line of its own that it
lost its display (none of the toolkit's repeated warnings), and not dump core.

--desktop picks where: Xvfb with openbox, Xvfb alone (where only the
program's own ways out exist), or a headless sway with the program native or
on Xwayland.
"""

import re
import signal
import sys
import time

from kavtest.checks import main
from kavtest.desktop import start_desktop
from kavtest.processes import log
from kavtest.program import expect_no_core, quit_time


LIMIT = 1.0

# The program's line when its display connection breaks, per platform.
LOST = {
    "wayland": r"kav-rezidavez: lost the connection to the Wayland display \S+",
    "xcb": r"kav-rezidavez: lost the connection to the X display :\d+",
}


def running_program(desktop, args, screen, name):
    # Core dumps allowed, so that a crash would leave its core in the work
    # folder, where the checks look.
    program = desktop.launch(args.program, name=name, core_dumps=True)
    program.find_window()
    # Playing, not just mapped: a frame on show and the loop past its loading.
    screen.frame(program.window)
    time.sleep(0.5)
    return program


def ended(program, checks, what, started, figures):
    """Waits for the program to end within the limit and notes how long it
    took; returns its exit code, or None when it did not end at all."""
    code = program.wait_end(LIMIT + 4)
    if code is None:
        checks.fail(f"{what}: the program ends", "still running 5 s later")
        program.kill()
        return None
    seconds = program.own_seconds(started)
    figures.append((what, seconds))
    checks.expect(seconds[0] <= LIMIT, f"{what}: the program ends within one second", quit_time(seconds))
    return code


def judge(desktop, program, checks, what, started, figures):
    code = ended(program, checks, what, started, figures)
    if code is None:
        return
    checks.expect(code == 0, f"{what}: exit code 0", f"exit {code}; stderr: {program.stderr()[-300:]!r}")
    time.sleep(0.2)
    left = desktop.windows_left(program)
    checks.expect(not left, f"{what}: no window is left", left)


def quit_by_esc(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "esc")
    started = program.moment()
    desktop.key("Escape")
    judge(desktop, program, checks, "Esc", started, figures)


def quit_by_double_click(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "double-click")
    desktop.move(*program.to_screen(450, 300))
    time.sleep(0.3)
    started = program.moment()
    desktop.click(1, repeat=2, delay_ms=60)
    judge(desktop, program, checks, "double-click", started, figures)
    desktop.move(0, 0)


def quit_by_close_request(desktop, args, screen, checks, figures, what, close, name):
    program = running_program(desktop, args, screen, name)
    started = program.moment()
    close(program)
    judge(desktop, program, checks, what, started, figures)


def quit_at_once(desktop, args, screen, checks, figures):
    program = desktop.launch(args.program, name="at-once", core_dumps=True)
    program.find_window()
    started = program.moment()
    desktop.key("Escape")
    judge(desktop, program, checks, "Esc as soon as the window appears", started, figures)
    log(f"  (the window appeared {started[0] - program.started:.2f} s after start)")


def lose_display(desktop, args, screen, checks, figures):
    """The display server dies at once under the running program."""
    program = running_program(desktop, args, screen, "loss")
    started = program.moment()
    desktop.crash()
    what = "display server gone"
    code = ended(program, checks, what, started, figures)
    if code is None:
        return
    message = program.stderr().strip()
    checks.expect(code > 0, f"{what}: a non-zero exit code, not a signal", f"exit {code}")
    if code < 0:
        checks.expect(signal.Signals(-code) not in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE),
                      f"{what}: no crash", signal.Signals(-code).name)
    checks.expect(code == 1, f"{what}: exit code 1", f"exit {code}")
    lines = message.splitlines()
    want = LOST[desktop.platform]
    checks.expect(bool(lines) and re.fullmatch(want, lines[-1]) is not None,
                  f"{what}: the program says why, last: {want!r}", repr(message[-300:]))
    ours = [line for line in lines if line.startswith("kav-rezidavez: ")]
    toolkit = [line for line in lines if "connection broke" in line]
    checks.expect(len(ours) == 1 and not toolkit, f"{what}: one line of the program's, none of the toolkit's",
                  repr(lines[-5:]))
    expect_no_core(checks, what, desktop.workdir)


def body(args, workdir, checks):
    desktop, screen = start_desktop(args, workdir)
    figures = []
    quit_by_esc(desktop, args, screen, checks, figures)
    quit_by_double_click(desktop, args, screen, checks, figures)
    for n, (what, close) in enumerate(desktop.close_requests()):
        quit_by_close_request(desktop, args, screen, checks, figures, what, close, f"close-{n}")
    quit_at_once(desktop, args, screen, checks, figures)
    expect_no_core(checks, "all the ways out", desktop.workdir)
    lose_display(desktop, args, screen, checks, figures)
    log(f"time to quit on {desktop}:")
    for what, seconds in figures:
        log(f"  {what:40s} {quit_time(seconds)}")


if __name__ == "__main__":
    sys.exit(main("quit", body))
