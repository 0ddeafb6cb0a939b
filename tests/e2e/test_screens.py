"""The program on the screens users have, each case on an X server of its
own: short screens with and without a window manager, two monitors with a
small primary one, 16 and 8 bits per pixel, an X display or a Wayland
compositor that is not there, an X server that refuses the connection, and
displays scaled by Xft.dpi. (Address-space limits have test_memory.py.)

Each case judges what the user sees: where the title bar is (from the window
manager's frame extents), which frame is on the screen (shots of the whole
screen, so a window partly off the screen is judged by its visible part), the
window's size, how a scaled frame was resampled, and, where the program
cannot run, its exit status and its one line of explanation.
"""

import os
import shutil
import subprocess

import pytest

from kavtest.desktop import Desktop
from kavtest.judges import DEADLINE, ended, plays, showing
from kavtest.processes import CheckFailed, program_env, wait_for
from kavtest.program import expect_no_core, expect_refusal, run_without_window
from kavtest.screens import Screen

# Every case starts its own X server, bare; a case that wants openbox starts it there.
pytestmark = pytest.mark.desktops("x-no-wm")

# The client area the window must have, written here so that a wrong value in the program is caught.
CLIENT_W, CLIENT_H = 904, 602

# How long Esc may take to end the program, in its own time: ending quickly is
# test_quit's subject; here it is that Esc still ends it on such a screen.
ESC_WITHIN = 5.0


def needs(*tools):
    """Skips the case where this machine lacks a tool it runs."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"missing here: {', '.join(missing)} (tools/install-deps test installs them)")


class VisiblePart:
    """The program's window judged by its part on the screen, in shots of the
    whole screen (Screen.whole_screen), for judges.showing: a window partly
    off the screen cannot be shot by itself. Each look finds the window's
    place anew, so a window the window manager has moved is judged where it
    is; the last look's place and answer are kept."""

    def __init__(self, screen, program, scale=1.0):
        self.screen, self.program, self.scale = screen, program, scale
        self.geometry = self.answer = None

    def look(self, window):
        self.geometry = self.program.geometry()
        self.answer = self.screen.whole_screen(self.geometry, self.scale)
        return self.answer


def frame_extents(desktop, window):
    """left, right, top, bottom of the window manager's frame; zeros where
    there is no window manager."""
    if desktop.wm is None:
        return (0, 0, 0, 0)
    found = []

    def set_on_window():
        extents = desktop.property(window, "_NET_FRAME_EXTENTS")
        if extents and len(extents) == 4:
            found.append(tuple(extents))
        return bool(found)
    wait_for(set_on_window, "openbox's frame extents (_NET_FRAME_EXTENTS) on the window", DEADLINE)
    return found[0]


def esc_ends(desktop, program):
    since = program.moment()
    desktop.key("Escape")
    ended(program, 0, ESC_WITHIN, since=since)


def placed_on(new_desktop, kav, size, wm, monitors=(), pointer=(0, 0)):
    """The program started on a screen of `size` (with openbox where wm,
    with xrandr's `monitors` on it), the pointer at `pointer`: once the
    window's visible part shows a frame, the client area must be 904 x 602
    and the frame's top-left corner (the title bar and the left edge) on the
    screen. The desktop, the program, the client area's place and the frame
    extents."""
    desktop = new_desktop("x-no-wm", size=size)
    for monitor in monitors:
        desktop.run(["xrandr", "--setmonitor", *monitor])
    if wm:
        desktop.start_wm()
    desktop.move(*pointer)
    screen = Screen(desktop, kav.helper, kav.frames_dir)
    program = desktop.launch(kav.program)
    program.find_window()
    visible = VisiblePart(screen, program)
    frame = showing(visible, program)
    g, answer = visible.geometry, visible.answer
    left, right, top, bottom = frame_extents(desktop, program.window)
    frame_x, frame_y = g["x"] - left, g["y"] - top
    print(f"  client area at {g['x']},{g['y']}, frame extents {left},{right},{top},{bottom}; frame {frame}: "
          f"{answer['bad']} pixels off, the next frame's {answer['second_bad']} of {answer['compared']}", flush=True)
    assert (g["w"], g["h"]) == (CLIENT_W, CLIENT_H), f"the client area is {g['w']} x {g['h']}, wanted 904 x 602"
    assert frame_x >= 0 and frame_y >= 0, \
        (f"the title bar or the left edge is off the screen: the frame's top-left corner at {frame_x},{frame_y}, "
         f"the client area at {g['x']},{g['y']}")
    return desktop, program, g, (left, right, top, bottom)


# Screens too short or too narrow for the window with its frame: the window
# with its frame is 906 x 623 under openbox.
@pytest.mark.parametrize("size, wm", [
    pytest.param((1024, 600), True, id="1024x600 with openbox"),
    pytest.param((1024, 600), False, id="1024x600 without a window manager"),
    pytest.param((800, 600), True, id="800x600 with openbox"),
    pytest.param((800, 600), False, id="800x600 without a window manager"),
    # Tall enough for the client area, not for the title bar above it.
    pytest.param((1280, 610), True, id="1280x610 with openbox"),
])
def test_on_a_short_screen_the_title_bar_and_left_edge_stay_on_it(new_desktop, kav, size, wm):
    desktop, program, g, (left, right, _, _) = placed_on(new_desktop, kav, size, wm)
    # Centred across where the width allows it.
    if size[0] >= CLIENT_W + left + right:
        assert abs(g["x"] + CLIENT_W // 2 - size[0] // 2) <= 1, \
            f"not centred across the {size[0]} pixels: the client area at x = {g['x']}"
    esc_ends(desktop, program)


# An 800 x 600 primary monitor left of a 1760 x 1024 one on one screen.
SMALL_PRIMARY = (("A", "800/211x600/158+0+0", "screen"), ("B", "1760/465x1024/270+800+0", "none"))
BIG_MONITOR = (800, 0, 1760, 1024)


@pytest.mark.parametrize("pointer", [
    pytest.param((1600, 500), id="the pointer on the big one"),
    # The small primary cannot hold it: centring on it would put the window
    # left of the desktop.
    pytest.param((0, 0), id="the pointer on the small one"),
])
@pytest.mark.parametrize("wm", [pytest.param(True, id="with openbox"),
                                pytest.param(False, id="without a window manager")])
def test_beside_a_small_primary_monitor_it_opens_whole_on_the_big_one(new_desktop, kav, wm, pointer):
    needs("xrandr")
    desktop, program, g, (left, right, top, bottom) = placed_on(new_desktop, kav, (2560, 1024), wm,
                                                                monitors=SMALL_PRIMARY, pointer=pointer)
    x, y, w, h = BIG_MONITOR
    frame_x, frame_y = g["x"] - left, g["y"] - top
    frame_w, frame_h = left + g["w"] + right, top + g["h"] + bottom
    assert x <= frame_x and frame_x + frame_w <= x + w and y <= frame_y and frame_y + frame_h <= y + h, \
        f"the window with its frame, {frame_w} x {frame_h} at {frame_x},{frame_y}, is not whole on the {w} x {h} " \
        f"monitor at {x},{y}"
    esc_ends(desktop, program)


def test_at_16_bits_per_pixel_it_shows_the_frames_and_plays(new_desktop, kav):
    desktop = new_desktop("x-no-wm", depth=16)
    desktop.start_wm()
    screen = Screen(desktop, kav.helper, kav.frames_dir)
    program = desktop.launch(kav.program)
    program.find_window()
    # The window lies whole on the screen: it is watched by itself.
    showing(screen, program)
    plays(screen, program, frames=3, direction=+1)
    esc_ends(desktop, program)


def test_at_8_bits_per_pixel_it_says_there_are_too_few_colours(new_desktop, kav, case_workdir):
    desktop = new_desktop("x-no-wm", depth=8)
    desktop.start_wm()
    code, stderr, seconds = run_without_window(kav.program, case_workdir, desktop.env)
    expect_refusal(code, stderr, r"too few colours", seconds)
    assert desktop.display in stderr, f"the message does not name the display {desktop.display}: {stderr.strip()!r}"
    left = desktop.program_windows()
    assert not left, f"windows left: {' '.join(map(str, left))}"
    expect_no_core(case_workdir)


def free_display_number():
    """An X display number no server holds here (no socket, no lock)."""
    for number in range(900, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise CheckFailed("no free display number")


@pytest.mark.parametrize("where", ["no X server", "DISPLAY unset", "no Wayland compositor"])
def test_without_a_display_it_says_why(kav, case_workdir, where):
    if where == "no X server":
        absent = free_display_number()
        env = {**program_env(case_workdir, "xcb"), "DISPLAY": absent}
        pattern = rf"cannot connect to the X display {absent}\b"
    elif where == "DISPLAY unset":
        env, pattern = program_env(case_workdir, "xcb"), r"DISPLAY is not set"
    else:
        env = {**program_env(case_workdir, "wayland"), "WAYLAND_DISPLAY": "kav-nowhere-0"}
        pattern = r"cannot connect to the Wayland display kav-nowhere-0\b"
    code, stderr, seconds = run_without_window(kav.program, case_workdir, env)
    expect_refusal(code, stderr, pattern, seconds)
    expect_no_core(case_workdir)


def test_a_server_that_refuses_the_connection_is_named(kav, case_workdir):
    """A server that wants a cookie the program does not have. The desktop is
    the bare server: the checks' own tools lack the cookie too, so nothing
    else may talk to it."""
    needs("Xvfb", "xauth")
    cookies = os.path.join(case_workdir, "cookies")
    subprocess.run(["xauth", "-f", cookies, "add", ":0", ".", os.urandom(16).hex()], check=True,
                   capture_output=True)
    desktop = Desktop(case_workdir, wm=False, server_args=("-auth", cookies))
    try:
        code, stderr, seconds = run_without_window(kav.program, case_workdir, desktop.env)
    finally:
        desktop.close()
    expect_refusal(code, stderr, rf"cannot connect to the X display {desktop.display}\b", seconds)
    expect_no_core(case_workdir)


# Xft.dpi 144 scales the window by 1.5 and 192 by 2.
@pytest.mark.parametrize("dpi, scale", [pytest.param(144, 1.5, id="Xft.dpi 144"),
                                        pytest.param(192, 2.0, id="Xft.dpi 192")])
def test_on_a_scaled_display_the_window_and_its_frame_scale(new_desktop, kav, dpi, scale):
    """At 1.5 the frame must be resampled smoothly: far nearer a bilinear
    resize of the frame than a nearest-pixel one. At 2 every frame pixel is
    an exact 2 x 2 block."""
    needs("xrdb")
    desktop = new_desktop("x-no-wm", size=(2048, 1536))
    desktop.start_wm()
    desktop.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n")
    screen = Screen(desktop, kav.helper, kav.frames_dir)
    program = desktop.launch(kav.program)
    program.find_window()
    g = program.geometry()
    want = (round(CLIENT_W * scale), round(CLIENT_H * scale))
    assert (g["w"], g["h"]) == want, f"the window is {g['w']} x {g['h']}, wanted {want[0]} x {want[1]}"
    # Held, so that a shot of the whole screen seldom catches a repaint; a
    # shot that does is not clear, and showing takes the next.
    desktop.type("*")
    visible = VisiblePart(screen, program, scale)
    frame = showing(visible, program)
    nearest, bilinear = visible.answer["nearest"], visible.answer["bilinear"]
    seen = f"frame {frame}: difference to a bilinear resize {bilinear:.2f}, to a nearest-pixel one {nearest:.2f}"
    print(f"  {seen}", flush=True)
    if scale != int(scale):
        assert 2 * bilinear < nearest, f"the frame is not resampled smoothly: {seen}"
    else:
        assert nearest < 0.5 and 2 * nearest < bilinear, f"the frame pixels are not exact blocks: {seen}"
    esc_ends(desktop, program)
