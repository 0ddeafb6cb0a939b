#!/usr/bin/env python3
"""The program on the screens users have, each row on an X server of its own:
short screens with and without a window manager, two monitors with a small
primary one, 16 and 8 bits per pixel, an X display or a Wayland compositor
that is not there, an X server that refuses the connection, and displays
scaled by Xft.dpi. (Address-space limits have test_memory.py.)

Each row judges what the user sees: where the title bar is (from the window
manager's frame extents), which frame is on the screen (whole-screen shots, so
a window partly off the screen is judged by its visible part), the window's
size, how a scaled frame was resampled, and, where the program cannot run, its
exit status and its one line of explanation.
"""

import os
import re
import subprocess
import sys
import time

from kavtest.checks import main, X_TOOLS
from kavtest.desktop import Desktop
from kavtest.processes import CheckFailed, log, program_env, stop_all
from kavtest.program import expect_esc_quits, expect_no_core, expect_refusal, run_without_window, start_playing
from kavtest.screens import expect_frame_shown, expect_playing


# The client area the window must have, written here so that a wrong value in the program is caught.
CLIENT_W, CLIENT_H = 904, 602


def frame_extents(desktop, window):
    """left, right, top, bottom of the window manager's frame, or zeros."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        extents = desktop.property(window, "_NET_FRAME_EXTENTS")
        if extents and len(extents) == 4:
            return tuple(extents)
        if desktop.wm is None:
            return (0, 0, 0, 0)
        time.sleep(0.05)
    raise CheckFailed("the window manager set no frame extents")


# --------------------------------------------------------------------- rows --

def placed_on(args, workdir, checks, what, size, wm, server_args=(), monitors=(), pointer=(0, 0), whole_in=None):
    """The window on a screen of `size`, started with the pointer at
    `pointer`: the title bar and the left edge on the screen, the window's
    visible part showing a frame, and Esc still ending it. With `whole_in`
    (x, y, width, height: a monitor) the window with its frame lies whole
    on that monitor."""
    desktop = Desktop(workdir, wm=False, size=size, server_args=server_args)
    for monitor in monitors:
        desktop.run(["xrandr", "--setmonitor", *monitor])
    if wm:
        desktop.start_wm()
    desktop.move(*pointer)
    program = start_playing(desktop, args)
    g = program.geometry()
    left, right, top, bottom = frame_extents(desktop, program.window)
    frame_x, frame_y = g["x"] - left, g["y"] - top
    checks.expect((g["w"], g["h"]) == (CLIENT_W, CLIENT_H), f"{what}: the client area is 904 x 602",
                  f"{g['w']} x {g['h']}")
    checks.expect(frame_x >= 0 and frame_y >= 0,
                  f"{what}: the title bar and the left edge are on the screen",
                  f"frame's top-left corner at {frame_x},{frame_y}, client area at {g['x']},{g['y']}")
    if whole_in is not None:
        x, y, w, h = whole_in
        frame_w, frame_h = left + g["w"] + right, top + g["h"] + bottom
        checks.expect(x <= frame_x and frame_x + frame_w <= x + w and y <= frame_y and frame_y + frame_h <= y + h,
                      f"{what}: the window with its frame lies whole on the {w} x {h} monitor at {x},{y}",
                      f"frame {frame_w} x {frame_h} at {frame_x},{frame_y}")
    # Centred across where the width allows it.
    if size[0] >= CLIENT_W + left + right and not monitors:
        checks.expect(abs(g["x"] + CLIENT_W // 2 - size[0] // 2) <= 1, f"{what}: centred across",
                      f"client area at x = {g['x']}")
    expect_frame_shown(args, desktop, g, checks, what)
    expect_esc_quits(desktop, program, checks, f"{what}: Esc ends it with exit code 0")
    log(f"  ({what}: client area at {g['x']},{g['y']}, frame extents {left},{right},{top},{bottom})")


# Screens too short or too narrow for the window with its frame: the window
# with its frame is 906 x 623 under openbox.
SHORT_SCREENS = (
    ((1024, 600), True),
    ((1024, 600), False),
    ((800, 600), True),
    ((800, 600), False),
    # Tall enough for the client area, not for the title bar above it.
    ((1280, 610), True),
)


def short_screens(args, workdir, checks):
    for size, wm in SHORT_SCREENS:
        what = f"{size[0]} x {size[1]} {'with openbox' if wm else 'without a window manager'}"
        placed_on(args, fresh(workdir, what), checks, what, size, wm)
        stop_all()


# An 800 x 600 primary monitor left of a 1760 x 1024 one on one screen.
SMALL_PRIMARY = (("A", "800/211x600/158+0+0", "screen"), ("B", "1760/465x1024/270+800+0", "none"))
BIG_MONITOR = (800, 0, 1760, 1024)


def two_monitors(args, workdir, checks):
    """The window opens whole on the big monitor: where the pointer is, and
    with the pointer on the small primary too, which cannot hold it (centring
    on it would put the window left of the desktop)."""
    for wm in (True, False):
        for pointer, where in (((1600, 500), "the pointer on the big one"),
                               ((0, 0), "the pointer on the small one")):
            what = (f"two monitors, the small one primary, {where}, "
                    f"{'with openbox' if wm else 'without a window manager'}")
            placed_on(args, fresh(workdir, what), checks, what, (2560, 1024), wm, monitors=SMALL_PRIMARY,
                      pointer=pointer, whole_in=BIG_MONITOR)
            stop_all()


def sixteen_bits(args, workdir, checks):
    desktop = Desktop(workdir, wm=True, depth=16)
    desktop.move(0, 0)
    program = start_playing(desktop, args)
    g = program.geometry()
    expect_playing(args, desktop, g, checks, "16 bits per pixel")
    expect_esc_quits(desktop, program, checks, "16 bits per pixel: Esc ends it with exit code 0")


def eight_bits(args, workdir, checks):
    desktop = Desktop(workdir, wm=True, depth=8)
    what = "8 bits per pixel"
    code, stderr, seconds = run_without_window(args, workdir, desktop.env)
    expect_refusal(checks, what, code, stderr, r"too few colours", seconds)
    checks.expect(desktop.display in stderr, f"{what}: the message names the display", stderr.strip())
    left = desktop.program_windows()
    checks.expect(not left, f"{what}: no window", " ".join(map(str, left)))
    expect_no_core(checks, what, workdir)


def free_display_number():
    for number in range(900, 1000):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise CheckFailed("no free display number")


def no_display(args, workdir, checks):
    base = program_env(workdir, "xcb")
    absent = free_display_number()
    for what, env, pattern in (
            (f"no X server on {absent}", {**base, "DISPLAY": absent}, rf"cannot connect to the X display {absent}\b"),
            ("DISPLAY unset", base, r"DISPLAY is not set"),
            ("no Wayland compositor", {**program_env(workdir, "wayland"), "WAYLAND_DISPLAY": "kav-nowhere-0"},
             r"cannot connect to the Wayland display kav-nowhere-0\b")):
        code, stderr, seconds = run_without_window(args, workdir, env)
        expect_refusal(checks, what, code, stderr, pattern, seconds)
        expect_no_core(checks, what, workdir)


def refused(args, workdir, checks):
    """A server that wants a cookie the program does not have."""
    cookies = os.path.join(workdir, "cookies")
    subprocess.run(["xauth", "-f", cookies, "add", ":0", ".", os.urandom(16).hex()], check=True,
                   capture_output=True)
    desktop = Desktop(workdir, wm=False, server_args=("-auth", cookies))
    what = "a server that refuses the connection"
    code, stderr, seconds = run_without_window(args, workdir, desktop.env)
    expect_refusal(checks, what, code, stderr, rf"cannot connect to the X display {desktop.display}\b", seconds)
    expect_no_core(checks, what, workdir)


def scaled(args, workdir, checks):
    """Xft.dpi 144 scales the window by 1.5 and 192 by 2. At 1.5 the frame
    must be resampled smoothly: far nearer a bilinear resize of the frame than
    a nearest-pixel one. At 2 every frame pixel is an exact 2 x 2 block."""
    for dpi, scale in ((144, 1.5), (192, 2.0)):
        what = f"Xft.dpi {dpi}"
        desktop = Desktop(fresh(workdir, what), wm=True, size=(2048, 1536))
        desktop.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n")
        desktop.move(0, 0)
        program = start_playing(desktop, args)
        g = program.geometry()
        want = (round(CLIENT_W * scale), round(CLIENT_H * scale))
        checks.expect((g["w"], g["h"]) == want, f"{what}: the window is {want[0]} x {want[1]}",
                      f"{g['w']} x {g['h']}")
        desktop.type("*")          # hold, so the shot sees one frame throughout
        time.sleep(0.6)
        _, nearest, bilinear = expect_frame_shown(args, desktop, g, checks, what, scale)
        if scale != int(scale):
            checks.expect(2 * bilinear < nearest, f"{what}: the frame is resampled smoothly",
                          f"difference to a bilinear resize {bilinear:.2f}, to a nearest-pixel one {nearest:.2f}")
        else:
            checks.expect(nearest < 0.5 and 2 * nearest < bilinear, f"{what}: every frame pixel is an exact block",
                          f"difference to a nearest-pixel resize {nearest:.2f}, to a bilinear one {bilinear:.2f}")
        expect_esc_quits(desktop, program, checks, f"{what}: Esc ends it with exit code 0")
        stop_all()


def fresh(workdir, what):
    path = os.path.join(workdir, re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-"))
    os.makedirs(path, exist_ok=True)
    return path


ROWS = (
    ("short screens", short_screens),
    ("two monitors", two_monitors),
    ("16 bits per pixel", sixteen_bits),
    ("8 bits per pixel", eight_bits),
    ("no display", no_display),
    ("a refused connection", refused),
    ("scaled displays", scaled),
)


def body(args, workdir, checks):
    for name, row in ROWS:
        log(f"-- {name}")
        try:
            row(args, fresh(workdir, name), checks)
        except CheckFailed as error:
            checks.fail(f"{name}: the row could not go on", str(error))
        finally:
            # Each row on a server of its own: nothing of the last one stays.
            stop_all()


if __name__ == "__main__":
    sys.exit(main("screens", body, tools=X_TOOLS + ("xrandr", "xrdb", "xauth")))
