"""Every way the program ends, each timed from the person's action to the end
of the process by the program's own time (the time it spent waiting for a
processor held by other work does not count against it): Esc, a double-click,
the desktop's own close (openbox's close request through wmctrl -c and its
Alt+F4, or sway's kill), and Esc typed the moment the window appears. Each
must end the process within one second with exit status 0 and leave no
window behind.

Last, the display server itself goes away under the running program: it must
end within one second with exit status 1, say in one line of its own that it
lost its display (none of Qt's repeated warnings), and not dump core.

On the four desktops; the desktop's own close requests on the desktops that
have them.
"""

import functools

import pytest

from kavtest.desktop import point
from kavtest.judges import DEADLINE, ended, plays, quit_time
from kavtest.processes import CheckFailed, wait_for
from kavtest.program import expect_no_core
from kavtest.screens import Screen

LIMIT = 1.0

# The program's line when its display connection breaks, per platform.
LOST = {
    "wayland": r"kav-rezidavez: lost the connection to the Wayland display \S+",
    "xcb": r"kav-rezidavez: lost the connection to the X display :\d+",
}

# The two clicks of one double-click are this far apart, well inside Qt's
# double-click interval (QStyleHints::mouseDoubleClickInterval): how close
# they come is what makes them one double-click, the subject of that case.
DOUBLE_CLICK_GAP_MS = 60

# Where the double-click lands in the client area: on the frame.
ON_THE_FRAME = (450, 300)


def by_esc(desktop, program):
    started = program.moment()
    desktop.key("Escape")
    return started


def by_double_click(desktop, program):
    point(desktop, program, *ON_THE_FRAME)
    started = program.moment()
    desktop.click(1, repeat=2, delay_ms=DOUBLE_CLICK_GAP_MS)
    return started


def by_close_request(name):
    """The desktop's own close request of that name (its close_requests)."""
    def close(desktop, program):
        requests = dict(desktop.close_requests())
        assert name in requests, f"{desktop} has no close request {name!r}, only {sorted(requests)}"
        started = program.moment()
        requests[name](program)
        return started
    return close


def ways_out(*rows):
    """A table of ways out, each (what, way): way(desktop, program) does it
    and returns the moment it began."""
    return pytest.mark.parametrize("what, way_out", [pytest.param(what, way, id=what) for what, way in rows])


def playing(desktop, screen, launch, name):
    """The program started (by `launch`, the fixture or a desktop's own)
    with the pointer off its window, its window found and frames following
    one another on it: past its loading. Core dumps allowed, so that a crash
    would leave its core in the work folder, where the checks look."""
    desktop.move(0, 0)
    program = launch(name=name, core_dumps=True)
    program.find_window()
    plays(screen, program, frames=3, direction=+1)
    return program


def ends_and_leaves_no_window(desktop, program, what, started):
    """Exit status 0 within the limit of the program's own time from
    `started`, then no window of it left on the desktop, and no core."""
    ended(program, 0, LIMIT, since=started)
    print(f"  time to quit on {desktop} by {what}: {quit_time(program.own_seconds(started))}", flush=True)
    try:
        wait_for(lambda: not desktop.windows_left(program), f"the program's window to go after {what}", DEADLINE)
    except CheckFailed as failure:
        raise CheckFailed(f"{failure}; still there: {desktop.windows_left(program)}") from None
    expect_no_core(desktop.workdir)


def quits(desktop, screen, launch, what, way_out):
    program = playing(desktop, screen, launch, what.replace(" ", "-"))
    started = way_out(desktop, program)
    ends_and_leaves_no_window(desktop, program, what, started)


@ways_out(("Esc", by_esc), ("double-click", by_double_click))
def test_its_own_way_out_ends_it_within_a_second(desktop, screen, launch, what, way_out):
    quits(desktop, screen, launch, what, way_out)


@pytest.mark.desktops("x-openbox")
@ways_out(("wmctrl -c", by_close_request("wmctrl -c")), ("Alt+F4", by_close_request("Alt+F4")))
def test_the_window_managers_close_ends_it_within_a_second(desktop, screen, launch, what, way_out):
    quits(desktop, screen, launch, what, way_out)


@pytest.mark.desktops("sway-native", "sway-xwayland")
@ways_out(("swaymsg kill", by_close_request("the compositor's close (swaymsg kill)")))
def test_the_compositors_close_ends_it_within_a_second(desktop, screen, launch, what, way_out):
    quits(desktop, screen, launch, what, way_out)


def test_esc_as_soon_as_the_window_appears_ends_it_within_a_second(desktop, launch):
    desktop.move(0, 0)
    program = launch(name="at-once", core_dumps=True)
    program.find_window()
    started = program.moment()
    desktop.key("Escape")
    print(f"  the window appeared {started[0] - program.started:.2f} s after the start", flush=True)
    ends_and_leaves_no_window(desktop, program, "Esc as soon as the window appears", started)


def test_losing_the_display_ends_it_with_status_1_and_one_line(new_desktop, kav):
    """The display server dies at once under the running program."""
    desktop = new_desktop()
    screen = Screen(desktop, kav.helper, kav.frames_dir)
    program = playing(desktop, screen, functools.partial(desktop.launch, kav.program), "loss")
    started = program.moment()
    desktop.crash()
    said = ended(program, 1, LIMIT, line=LOST[desktop.platform], since=started)
    print(f"  time to quit on {desktop} when the display goes: {quit_time(program.own_seconds(started))}", flush=True)
    toolkit = [line for line in said.splitlines() if "connection broke" in line]
    assert not toolkit, f"Qt's lines besides the program's own: {toolkit[:3]!r}"
    expect_no_core(desktop.workdir)
