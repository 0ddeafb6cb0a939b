#!/usr/bin/env python3
"""The window as a person first meets it: caption, size and place, the fixed
size, what the desktop knows it by, the sunken edge, the frame on show, the
forward start-up run showing every frame, characters typed at once
reaching the program without a click, and nothing said on standard error.

--desktop picks where. On Xvfb with openbox the window manager's part is
checked too: the window's state, switching to another window and back (or
minimising and restoring) changing nothing, and resizing refused. On Xvfb
without a window manager nothing activates the window or gives it the
keyboard focus. On a headless sway, with the program native or on Xwayland,
the window is read from sway's tree; where it goes is the compositor's choice
(a fixed-size window floats, and sway centres it), so its place is reported,
and only judged to be on the output. Natively there, the program must have
no GL driver in its memory once its first frame shows: it paints into shared
memory, and sway draws the title bar.
"""

import fnmatch
import os
import re
import sys
import time

from kavtest.checks import main
from kavtest.constants import FRAMES
from kavtest.desktop import start_viewer
from kavtest.processes import CheckFailed, forget, log, spawn
from kavtest.ring import moves_in, pace, ring, shown
from kavtest.screens import clear, held, start_pace


# What the window must be, written here so that a wrong value in the program is caught.
CAPTION = ("KAV Rezidavez (stereoscopic representation)       Bore to Stroke Ratio : Unlimited"
           "                        Use: ./,+* mouse             ESC to Quit")
CLIENT_W, CLIENT_H = 904, 602
FRAME_W, FRAME_H = 900, 600
WINDOW_CLASS = "kav-rezidavez"


def luminance(rgb):
    r, g, b = rgb
    return 0.299 * r + 0.587 * g + 0.114 * b


def check_caption(desktop, program, checks):
    """The title as the desktop reads it, wherever it keeps it."""
    for source, value in desktop.titles(program):
        checks.expect(value == CAPTION, f"{source} is the caption character for character",
                      f"{len(value) if value is not None else 'no'} characters: {value!r}")


def check_identity(desktop, program, checks, app_id):
    """What the desktop knows the window by, and that it is the one typed into."""
    if desktop.platform == "wayland":
        node = desktop.view_of(program.pid) or {}
        checks.expect(node.get("shell") == "xdg_shell" and node.get("app_id") == app_id,
                      f"a native xdg-shell window whose app_id is the desktop id {app_id}",
                      f"shell {node.get('shell')}, app_id {node.get('app_id')!r}")
    else:
        window_class = desktop.window_class(program)
        shell = ""
        if desktop.kind == "sway-xwayland":
            shell = (desktop.view_of(program.pid) or {}).get("shell")
        checks.expect(window_class == WINDOW_CLASS and shell in ("", "xwayland"),
                      f"an X window of class {WINDOW_CLASS}" + (" on Xwayland" if shell else ""),
                      f"class {window_class!r}" + (f", shell {shell}" if shell else ""))
    focused = desktop.focused(program)
    if focused is not None:
        checks.expect(focused, "the new window has the keyboard focus")


def check_geometry(desktop, program, checks):
    g = program.geometry()
    checks.expect((g["w"], g["h"]) == (CLIENT_W, CLIENT_H), "client area is 904 x 602", f"{g['w']} x {g['h']}")
    screen_w, screen_h = desktop.size
    left, top = (screen_w - CLIENT_W) // 2, (screen_h - CLIENT_H) // 2
    if desktop.kind.startswith("sway-"):
        node = desktop.view_of(program.pid) or {}
        surface = node.get("geometry") or {}
        checks.expect((surface.get("width"), surface.get("height")) == (CLIENT_W, CLIENT_H),
                      "the surface asks for 904 x 602", str(surface))
        inside = 0 <= g["x"] and 0 <= g["y"] and g["x"] + g["w"] <= screen_w and g["y"] + g["h"] <= screen_h
        checks.expect(inside and g["viewable"], f"the whole window is visible on the {screen_w} x {screen_h} output",
                      f"at {g['x']},{g['y']}")
        log(f"  (the compositor placed it at {g['x']},{g['y']}; centred would be {left},{top}; "
            f"{node.get('type')})")
        return
    checks.expect(abs(g["x"] - left) <= 1 and abs(g["y"] - top) <= 1,
                  f"client area is centred on the {screen_w} x {screen_h} screen",
                  f"at {g['x']},{g['y']}, centred is {left},{top}")
    checks.expect(g["viewable"], "the window is mapped and viewable")
    smallest, largest = desktop.size_hints(program.window)
    checks.expect(smallest == largest == (CLIENT_W, CLIENT_H), "size hints: minimum = maximum = 904 x 602",
                  f"minimum {smallest}, maximum {largest}")


def check_state(desktop, program, checks):
    state = desktop.wm_state(program.window)
    checks.expect(state == "Normal", "WM_STATE is Normal", str(state))
    net = desktop.net_wm_state(program.window)
    checks.expect(not any(re.search(r"HIDDEN|MAXIMIZED|FULLSCREEN|SHADED", name) for name in net),
                  "neither minimised nor maximised", " ".join(net))


# Mesa's GL drivers (the DRI and gallium ones) and the LLVM they compile
# shaders with: tens of megabytes a program that paints into shared memory
# never uses.
GL_DRIVER_FOLDER = "/dri/"
GL_DRIVER_NAMES = ("*_dri.so", "*_dri.so.*", "libgallium*", "libLLVM*")


def gl_drivers(pid):
    """The GL driver libraries mapped into process pid, by file."""
    with open(f"/proc/{pid}/maps") as f:
        files = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return sorted(path for path in files if GL_DRIVER_FOLDER in path
                  or any(fnmatch.fnmatch(os.path.basename(path), name) for name in GL_DRIVER_NAMES))


def check_no_gl(desktop, program, checks):
    """Natively on sway, once frames show: no GL driver in the program's
    memory map. sway draws the title bar, so the toolkit needs no GL to draw
    one, and every frame goes through shared memory."""
    if desktop.kind != "sway-native":
        return
    try:
        found, peak = gl_drivers(program.pid), program.status_kb("VmHWM")
    except OSError as error:
        raise CheckFailed(f"the program's memory map cannot be read: {error}")
    checks.expect(not found,
                  "natively on Wayland, no GL driver (Mesa's DRI or gallium drivers, LLVM) is mapped after frame 1",
                  ", ".join(found))
    log(f"  (peak RSS {peak / 1024:.1f} MB natively on sway)")


def check_edge(screen, program, checks, when=""):
    """The 2-pixel sunken edge: two dark lines on the left and at the top, two
    light ones on the right; the frame itself reaches the bottom row."""
    rows = screen.pixels(program.window, 0, 0, CLIENT_W, CLIENT_H)

    def column(x):
        return {rows[y][x] for y in range(2, 2 + FRAME_H - 2)}

    def row(y):
        return {rows[y][x] for x in range(2, 2 + FRAME_W - 2)}

    lines = {"left outer": column(0), "left inner": column(1), "top outer": row(0), "top inner": row(1),
             "right inner": column(CLIENT_W - 2), "right outer": column(CLIENT_W - 1)}
    for name, colours in lines.items():
        checks.expect(len(colours) == 1, f"the {name} line of the edge is one colour{when}",
                      str(sorted(colours)[:4]))
    if not all(len(c) == 1 for c in lines.values()):
        return
    colour = {name: next(iter(c)) for name, c in lines.items()}
    checks.expect(colour["left outer"] == colour["top outer"] and colour["left inner"] == colour["top inner"],
                  f"left and top edges are drawn alike{when}", str(colour))
    dark = max(luminance(colour[n]) for n in ("left outer", "left inner"))
    light = min(luminance(colour[n]) for n in ("right inner", "right outer"))
    checks.expect(dark < light, f"sunken: the left and top lines are darker than the right ones{when}",
                  str(colour))
    return colour


# How far round the ring the start-up run is followed, and for how long at
# most: long enough for the slow pace of a machine busy with other work.
TURNS = 1.5
START_UP_LOOK = 90.0


def check_start_up(screen, program, checks):
    """The frame on show, and the forward run the program starts with,
    followed over a turn and a half of the ring: it goes forward one frame at
    a time, it shows every frame, and wherever two looks are less than half
    a frame apart they show the same frame or the next. A frame that never
    reaches the screen shows as a move of 2 there and as a frame missing.
    Returns the time to wait for a typed key to show, or None when the window
    shows no frame to follow."""
    match = screen.look(program.window)
    if not checks.expect(clear(match), "a frame fills pixels 2..901 x 2..601 of the window",
                         f"nearest frame {match['best']} with {match['bad']} differing pixels, next frame "
                         f"{match['second']} with {match['second_bad']}" + (f" (kept: {match['path']})"
                                                                            if "path" in match else "")):
        return None
    # A first look gives the pace; further ones, planned from what has been
    # seen, go on until the run has gone far enough (a machine busy with
    # other work slows it), and until every frame has been seen: a frame
    # that fell between two looks was not missing, only not looked at. Moves
    # count only within a look.
    started = time.monotonic()
    looks = [start_pace(screen, program, 3.0)[0]]
    while True:
        steps = moves_in(looks)
        advance = sum(steps)
        clear_looks = sum(len(look) for look in looks)
        missing = sorted(set(range(1, FRAMES + 1)) - {f for look in looks for _, f in look})
        left = START_UP_LOOK - (time.monotonic() - started)
        if (clear_looks >= 10 and advance >= TURNS * FRAMES and not missing) or left <= 0:
            break
        period = (advance > 0 and pace(looks)) or 1.0
        # At most ten seconds at a time: the pace early on may be slower
        # than later, and a look planned from it would go on too long.
        need = (TURNS * FRAMES - advance) * period
        looks.append(screen.series(program.window, min(left, 10.0, max(1.5, 1.2 * need))))
    forward = [s for s in steps if s != 0]
    checks.expect(clear_looks >= 10, "the series of looks shows clear frames", f"{clear_looks} clear looks")
    checks.expect(len(forward) >= 3 and all(0 < s <= 3 for s in forward),
                  "the start-up run goes forward, one frame at a time", shown(looks))
    period = pace(looks)
    if advance <= 0 or not period:
        return 1.0
    seconds = advance * period
    log(f"the start-up run: {advance} frames in {seconds:.2f} s = {advance / seconds:.1f} frames/s, "
        f"seen in {screen.rate:.0f} looks/s")
    gaps = [b - a for look in looks for (a, _), (b, _) in zip(look, look[1:])]
    # Each look is stamped with the moment the screen showed what it saw. The
    # period is an average, and on a busy machine the program gets its
    # processor in bursts, so only looks well within a frame of each other
    # must show moves of 0 or 1.
    close = [s for s, gap in zip(steps, gaps) if gap < period / 2]
    checks.expect(len(close) >= FRAMES and all(0 <= s <= 1 for s in close) and not missing,
                  "the start-up run shows every frame: moves of 0 or 1 and the whole ring",
                  f"{clear_looks} looks in {len(looks)} series over {seconds:.1f} s, {len(close)} less than half a "
                  f"frame ({period * 500:.0f} ms) apart, longest gap {max(gaps, default=0) * 1000:.0f} ms; "
                  f"moves {sorted(set(close))}, missing {missing or 'none'}: " + shown(looks))
    return max(0.4, 4 * period)


def check_typing(desktop, screen, program, checks, settle):
    """Characters typed straight after start-up, with no click on the window."""
    desktop.type("*")
    time.sleep(settle)
    still, seen = held(screen, program, settle)
    checks.expect(still is not None, 'a typed "*" reaches the program with no click first: the run holds',
                  f"frames {seen}")
    held_frame = seen[0]
    desktop.type(".")
    time.sleep(settle)
    after = screen.frame(program.window)
    checks.expect(after == ring(held_frame), 'a typed "." then steps one frame forward', f"{held_frame} -> {after}")


def check_switching(desktop, screen, program, checks, settle, edge_before):
    """Another window takes the focus and gives it back; later activations
    must neither reload the frames nor restart playback. The same for
    minimising and restoring the window."""
    desktop.type("*")
    time.sleep(settle)
    held_frame = screen.frame(program.window)
    other = spawn(["xlogo", "-geometry", "120x120+20+20"], env=desktop.env)
    deadline = time.monotonic() + 10
    focus = None
    while time.monotonic() < deadline:
        focus = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
        logo = desktop.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], check=False).stdout.split()
        if logo and focus in logo:
            break
        time.sleep(0.1)
    checks.expect(focus and focus != str(program.window), "another window takes the keyboard focus",
                  f"focus on {focus}")
    desktop.type(".")
    time.sleep(settle)
    checks.expect(screen.frame(program.window) == held_frame, "a key typed into the other window does not reach ours")
    g = program.geometry()
    desktop.move(g["x"] + 300, g["y"] - 8)          # our title bar
    desktop.click(1)
    time.sleep(settle)
    focus = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
    checks.expect(focus == str(program.window), "a click on the title bar gives our window the focus back",
                  f"focus on {focus}")
    after = screen.frame(program.window)
    time.sleep(settle)
    checks.expect(after == held_frame == screen.frame(program.window),
                  "after switching back the held frame is still held: nothing reloaded or restarted",
                  f"held {held_frame}, now {after}")
    desktop.type(".")
    time.sleep(settle)
    stepped = screen.frame(program.window)
    checks.expect(stepped == ring(held_frame), 'and a typed "." reaches the program again',
                  f"{held_frame} -> {stepped}")

    desktop.xdotool("windowminimize", program.window)
    time.sleep(settle)
    state = desktop.wm_state(program.window)
    checks.expect(state == "Iconic", "the window can be minimised", str(state))
    desktop.run(["wmctrl", "-i", "-a", hex(program.window)])
    time.sleep(settle)
    state = desktop.wm_state(program.window)
    checks.expect(state == "Normal", "and restored", str(state))
    restored = screen.frame(program.window)
    checks.expect(restored == stepped and program.running(),
                  "after minimising and restoring the held frame is still held", f"{stepped} -> {restored}")
    forget(other)
    other.kill()
    other.wait()

    # Another window over the top-left corner, edge and frame both, then gone:
    # what it hid must come back as it was.
    cover = spawn(["xlogo", "-geometry", "240x240+110+130"], env=desktop.env)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not desktop.run(
            ["xdotool", "search", "--onlyvisible", "--class", "xlogo"], check=False).stdout.split():
        time.sleep(0.1)
    time.sleep(settle)
    forget(cover)
    cover.kill()
    cover.wait()
    time.sleep(settle)
    uncovered = screen.frame(program.window)
    checks.expect(uncovered == stepped, "a window laid over ours and taken away leaves the held frame whole",
                  f"{stepped} -> {uncovered}")
    colour = check_edge(screen, program, checks, " after it was covered")
    checks.expect(colour is None or colour == edge_before, "the edge looks as before it was covered",
                  f"{edge_before} -> {colour}")
    desktop.move(0, 0)


def check_resize_refused(desktop, program, checks):
    """A person tries to make the window larger: by its corner, by openbox's
    Alt + right-button drag, and by asking the window manager outright."""
    g = program.geometry()
    corner = (g["x"] + g["w"], g["y"] + g["h"])          # the frame's bottom-right border
    desktop.xdotool("mousemove", *corner, "mousedown", 1, "mousemove_relative", "--", 120, 90,
                    "mousemove_relative", "--", 60, 40, "mouseup", 1)
    time.sleep(0.5)
    after = program.geometry()
    checks.expect((after["w"], after["h"]) == (CLIENT_W, CLIENT_H), "dragging the corner does not resize",
                  f"{after['w']} x {after['h']}")
    inside = (g["x"] + g["w"] - 20, g["y"] + g["h"] - 20)
    desktop.xdotool("mousemove", *inside, "keydown", "alt", "mousedown", 3, "mousemove_relative", "--", 100, 80,
                    "mousemove_relative", "--", 50, 40, "mouseup", 3, "keyup", "alt")
    time.sleep(0.5)
    after = program.geometry()
    checks.expect((after["w"], after["h"]) == (CLIENT_W, CLIENT_H), "an Alt + right-button drag does not resize",
                  f"{after['w']} x {after['h']}")
    desktop.run(["wmctrl", "-i", "-r", hex(program.window), "-e", "0,-1,-1,1100,800"])
    desktop.run(["xdotool", "windowsize", str(program.window), "1000", "700"])
    time.sleep(0.5)
    after = program.geometry()
    checks.expect((after["w"], after["h"]) == (CLIENT_W, CLIENT_H), "a resize request is refused",
                  f"{after['w']} x {after['h']}")
    checks.expect(program.running(), "the program still runs after the resize attempts")


def body(args, workdir, checks):
    desktop, screen, program = start_viewer(args, workdir)
    log(f"  (the window appeared {time.monotonic() - program.started:.2f} s after start on {desktop})")
    check_caption(desktop, program, checks)
    check_identity(desktop, program, checks, args.app_id)
    check_geometry(desktop, program, checks)
    openbox = desktop.kind == "x-openbox"
    if openbox:
        check_state(desktop, program, checks)
    settle = check_start_up(screen, program, checks)
    check_no_gl(desktop, program, checks)
    if settle is None:
        return
    check_typing(desktop, screen, program, checks, settle)
    edge = check_edge(screen, program, checks)
    if openbox:
        check_switching(desktop, screen, program, checks, settle, edge)
        check_resize_refused(desktop, program, checks)
    desktop.key("Escape")
    code = program.wait_end(5)
    checks.expect(code == 0, "Esc ends the program with exit code 0", f"exit {code}")
    # On X the program says nothing on standard error from start to Esc, so
    # anywhere else a line there (a toolkit's warning, say) is one it does
    # not print on X.
    said = program.stderr()
    checks.expect(not said.strip(), f"nothing on standard error from start to Esc on {desktop}", said)


if __name__ == "__main__":
    sys.exit(main("window", body))
