"""The window as a person first meets it: caption, size and place, the fixed
size, what the desktop knows it by, the sunken edge, the frame on show, the
forward start-up run showing every frame, characters typed at once
reaching the program without a click, and nothing said on standard error.

On Xvfb with openbox the window manager's part is checked too: the window's
state, switching to another window and back, minimising and restoring, and a
window laid over it changing nothing, and resizing refused. On Xvfb without a
window manager nothing activates the window or gives it the keyboard focus
but the program itself. On a headless sway, with the program native or on
Xwayland, the window is read from sway's tree; where it goes is the
compositor's choice (a fixed-size window floats, and sway centres it), so its
place is reported, and only judged to be on the output. Natively there, the
program must have no GL driver in its memory once its first frame shows: it
paints into shared memory, and sway draws the title bar.

The cases that only read what the window is share one run of the program
(TestTheWindowAsItOpens); each case that acts on the window has a run of its
own.
"""

import re
import time

import pytest

from kavtest.judges import (DEADLINE, MOST_FRAMES_BETWEEN_LOOKS, holds, ended, ring, sequence, settles, showing,
                            stays, step, watch)
from kavtest.processes import CheckFailed, stop_process, wait_for
from kavtest.program import gl_drivers


# What the window must be, written here so that a wrong value in the program is caught.
CAPTION = ("KAV Rezidavez (stereoscopic representation)       Bore to Stroke Ratio : Unlimited"
           "                        Use: ./,+* mouse             ESC to Quit")
CLIENT_W, CLIENT_H = 904, 602
FRAME_W, FRAME_H = 900, 600
WINDOW_CLASS = "kav-rezidavez"
APP_ID = "io.github.kav_rezidavez.Viewer"
EVERY_FRAME = set(range(1, 19))

# How long Esc may take to end the program, in its own time: ending quickly
# is test_quit's subject; here it is only that Esc ends it, and how.
ESC_WITHIN = 5.0

X_DESKTOPS = ("x-openbox", "x-no-wm")
SWAY_DESKTOPS = ("sway-native", "sway-xwayland")


def latest(read, done, within=DEADLINE):
    """read() once done() holds for what it read, or what it read last once
    `within` has passed: for an assertion that says what was seen."""
    last = []

    def ready():
        last[:] = [read()]
        return done(last[0])
    try:
        wait_for(ready, "", within)
    except CheckFailed:
        pass
    return last[0]


def luminance(rgb):
    r, g, b = rgb
    return 0.299 * r + 0.587 * g + 0.114 * b


def edge_colours(screen, program, when=""):
    """The 2-pixel sunken edge: two dark lines on the left and at the top, two
    light ones on the right; the frame itself reaches the bottom row. Its
    colours, each line's, once judged."""
    rows = screen.pixels(program.window, 0, 0, CLIENT_W, CLIENT_H)

    def column(x):
        return {rows[y][x] for y in range(2, 2 + FRAME_H - 2)}

    def row(y):
        return {rows[y][x] for x in range(2, 2 + FRAME_W - 2)}

    lines = {"left outer": column(0), "left inner": column(1), "top outer": row(0), "top inner": row(1),
             "right inner": column(CLIENT_W - 2), "right outer": column(CLIENT_W - 1)}
    mixed = {name: sorted(colours)[:4] for name, colours in lines.items() if len(colours) != 1}
    assert not mixed, f"edge lines of more than one colour{when}: {mixed}"
    colour = {name: next(iter(colours)) for name, colours in lines.items()}
    assert colour["left outer"] == colour["top outer"] and colour["left inner"] == colour["top inner"], \
        f"the left and top edges are not drawn alike{when}: {colour}"
    dark = max(luminance(colour[n]) for n in ("left outer", "left inner"))
    light = min(luminance(colour[n]) for n in ("right inner", "right outer"))
    assert dark < light, f"not sunken: the left and top lines are not darker than the right ones{when}: {colour}"
    return colour


# ---------------------------------------------------- the start-up run --

# How far round the ring the start-up run is followed.
TURNS = 1.5


def start_up_figures(pairs):
    """What the (moment, frame) looks at a run say: the clear looks, the
    moves between them and the gaps between their moments, how far it went,
    the seconds a frame (None until it moved), the moves between looks less
    than half a frame apart, and the frames never seen."""
    clear = [(t, f) for t, f in pairs if f is not None]
    moves = [step(a, b) for (_, a), (_, b) in zip(clear, clear[1:])]
    gaps = [b - a for (a, _), (b, _) in zip(clear, clear[1:])]
    advance = sum(moves)
    period = (clear[-1][0] - clear[0][0]) / advance if advance > 0 else None
    close = [m for m, gap in zip(moves, gaps) if period and gap < period / 2]
    missing = sorted(EVERY_FRAME - {f for _, f in clear})
    return clear, moves, gaps, advance, period, close, missing


def start_up_decided(pairs, _):
    """Whether the looks so far settle it: the run went a turn and a half
    and every frame was seen, or it has made a move that no run going
    forward one frame at a time and showing every frame makes."""
    clear, moves, _, advance, period, close, missing = start_up_figures(pairs)
    if len(clear) >= 10 and advance >= TURNS * len(EVERY_FRAME) and not missing:
        return True
    forward = [m for m in moves if m != 0]
    return len(forward) >= 3 and (any(not 0 < m <= MOST_FRAMES_BETWEEN_LOOKS for m in forward)
                                  or any(not 0 <= m <= 1 for m in close))


# ------------------------------------------------- the desktop's part --

def focus_on(desktop):
    """The X window with the keyboard focus, as a number (0 where none)."""
    out = desktop.run(["xdotool", "getwindowfocus"], check=False).stdout.strip()
    return int(out) if out.isdigit() else 0


def xlogo_windows(desktop):
    out = desktop.run(["xdotool", "search", "--onlyvisible", "--class", "xlogo"], check=False).stdout
    return [int(window) for window in out.split()]


@pytest.fixture
def other_window(desktop):
    """other_window(geometry) opens an xlogo window there, returns its process
    and its window once it shows; any still open is closed by the teardown."""
    opened = []

    def open_one(geometry):
        proc = desktop.processes.spawn(["xlogo", "-geometry", geometry], env=desktop.env)
        opened.append(proc)
        shown = latest(lambda: xlogo_windows(desktop), bool)
        assert shown, f"xlogo's window at {geometry} never showed"
        return proc, shown[0]
    yield open_one
    for proc in opened:
        close(desktop, proc)


def close(desktop, proc):
    stop_process(proc)
    desktop.processes.forget(proc)


def through_openbox(desktop, program):
    """Returns once openbox has handled everything that reached it before:
    it handles its events in order, and only then sets the "above" state
    asked for here, which is taken back the same way."""
    for change, above in (("add", True), ("remove", False)):
        desktop.run(["wmctrl", "-i", "-r", hex(program.window), "-b", f"{change},above"])
        wait_for(lambda: ("_NET_WM_STATE_ABOVE" in desktop.net_wm_state(program.window)) == above,
                 f"openbox to {change} the window's above state", DEADLINE)


# ------------------------------------------ the window as it opens --

@pytest.fixture(scope="class")
def opened(desktop, kav):
    """One run of the program for the cases that only read what its window
    is."""
    desktop.move(0, 0)
    program = desktop.launch(kav.program, name="opened")
    try:
        program.find_window()
        print(f"  the window appeared {time.monotonic() - program.started:.2f} s after start on {desktop}",
              flush=True)
        yield program
    finally:
        program.kill()


class TestTheWindowAsItOpens:
    def test_the_caption_is_the_whole_caption_wherever_the_desktop_keeps_it(self, desktop, opened):
        titles = desktop.titles(opened)
        wrong = [f"{source}: {len(value) if value is not None else 'no'} characters: {value!r}"
                 for source, value in titles if value != CAPTION]
        assert titles and not wrong, "not the caption character for character: " + "; ".join(wrong)

    def test_the_desktop_knows_it_by_its_name(self, desktop, opened):
        if desktop.platform == "wayland":
            node = desktop.view_of(opened.pid) or {}
            assert node.get("shell") == "xdg_shell" and node.get("app_id") == APP_ID, \
                (f"not a native xdg-shell window whose app_id is the desktop id {APP_ID}: "
                 f"shell {node.get('shell')}, app_id {node.get('app_id')!r}")
            return
        window_class = desktop.window_class(opened)
        assert window_class == WINDOW_CLASS, f"class {window_class!r}, wanted {WINDOW_CLASS!r}"
        if desktop.kind == "sway-xwayland":
            shell = (desktop.view_of(opened.pid) or {}).get("shell")
            assert shell == "xwayland", f"an X window of class {window_class!r}, but its shell is {shell}"

    @pytest.mark.desktops("x-openbox", *SWAY_DESKTOPS)
    def test_the_new_window_has_the_keyboard_focus(self, desktop, opened):
        assert latest(lambda: desktop.focused(opened), bool), f"the new window never got the focus on {desktop}"

    def test_the_client_area_is_904_by_602(self, opened):
        g = opened.geometry()
        assert (g["w"], g["h"]) == (CLIENT_W, CLIENT_H), f"client area {g['w']} x {g['h']}"

    @pytest.mark.desktops(*X_DESKTOPS)
    def test_on_x_it_is_centred_and_viewable(self, desktop, opened):
        g = latest(opened.geometry, lambda g: g["viewable"])
        screen_w, screen_h = desktop.size
        left, top = (screen_w - CLIENT_W) // 2, (screen_h - CLIENT_H) // 2
        assert abs(g["x"] - left) <= 1 and abs(g["y"] - top) <= 1, \
            f"client area at {g['x']},{g['y']}, centred on the {screen_w} x {screen_h} screen is {left},{top}"
        assert g["viewable"], f"the window is not mapped and viewable: {g}"

    @pytest.mark.desktops(*X_DESKTOPS)
    def test_on_x_its_size_hints_fix_its_size(self, desktop, opened):
        smallest, largest = desktop.size_hints(opened.window)
        assert smallest == largest == (CLIENT_W, CLIENT_H), \
            f"size hints: minimum {smallest}, maximum {largest}, wanted both {CLIENT_W} x {CLIENT_H}"

    @pytest.mark.desktops(*SWAY_DESKTOPS)
    def test_on_sway_the_surface_asks_for_904_by_602_and_shows_whole(self, desktop, opened):
        node = desktop.view_of(opened.pid) or {}
        surface = node.get("geometry") or {}
        assert (surface.get("width"), surface.get("height")) == (CLIENT_W, CLIENT_H), \
            f"the surface asks for {surface}, wanted {CLIENT_W} x {CLIENT_H}"
        g = opened.geometry()
        screen_w, screen_h = desktop.size
        inside = 0 <= g["x"] and 0 <= g["y"] and g["x"] + g["w"] <= screen_w and g["y"] + g["h"] <= screen_h
        assert inside and g["viewable"], \
            f"not the whole window visible on the {screen_w} x {screen_h} output: {g}"
        print(f"  the compositor placed it at {g['x']},{g['y']}; centred would be {(screen_w - CLIENT_W) // 2},"
              f"{(screen_h - CLIENT_H) // 2}; {node.get('type')}", flush=True)

    @pytest.mark.desktops("x-openbox")
    def test_openbox_shows_it_in_its_normal_state(self, desktop, opened):
        state = latest(lambda: desktop.wm_state(opened.window), lambda s: s == "Normal")
        assert state == "Normal", f"WM_STATE is {state}, wanted Normal"
        net = desktop.net_wm_state(opened.window)
        assert not any(re.search(r"HIDDEN|MAXIMIZED|FULLSCREEN|SHADED", name) for name in net), \
            f"minimised, maximised, full screen or shaded: {' '.join(net)}"

    def test_the_start_up_run_goes_forward_one_frame_at_a_time_showing_every_frame(self, screen, opened):
        """The frame on show, and the forward run the program starts with,
        followed over a turn and a half of the ring: it goes forward one
        frame at a time, it shows every frame, and wherever two looks are
        less than half a frame apart they show the same frame or the next.
        A frame that never reaches the screen shows as a move of 2 there and
        as a frame missing."""
        showing(screen, opened)
        # Each look is stamped with the moment the screen showed what it saw.
        _, seen = watch(screen, opened, start_up_decided)
        pairs = [(t, f) for t, f, _ in seen]
        clear, moves, gaps, advance, period, close, missing = start_up_figures(pairs)
        forward = [m for m in moves if m != 0]
        assert len(clear) >= 10, f"only {len(clear)} clear looks at the start-up run: {sequence(pairs)}"
        assert len(forward) >= 3 and all(0 < m <= MOST_FRAMES_BETWEEN_LOOKS for m in forward), \
            f"the start-up run does not go forward: {sequence(pairs)}"
        seconds = clear[-1][0] - clear[0][0]
        looks_per_second = len(pairs) / seconds if seconds > 0 else 0
        print(f"  the start-up run: {advance} frames in {seconds:.2f} s = {advance / seconds:.1f} frames/s, "
              f"seen in {looks_per_second:.0f} looks/s", flush=True)
        # The period is an average, and on a busy machine the program gets
        # its processor in bursts, so only looks well within a frame of each
        # other must show moves of 0 or 1.
        assert advance >= TURNS * len(EVERY_FRAME) and len(close) >= len(EVERY_FRAME) \
            and all(0 <= m <= 1 for m in close) and not missing, \
            (f"the start-up run does not show every frame: {len(clear)} clear looks over {seconds:.1f} s, "
             f"{advance} frames on, {len(close)} less than half a frame ({period * 500:.0f} ms) apart, longest "
             f"gap {max(gaps, default=0) * 1000:.0f} ms; moves {sorted(set(close))}, missing {missing or 'none'}: "
             f"{sequence(pairs)}")

    @pytest.mark.desktops("sway-native")
    def test_natively_on_sway_no_gl_driver_is_mapped_once_frames_show(self, screen, opened):
        """sway draws the title bar, so the toolkit needs no GL to draw one,
        and every frame goes through shared memory."""
        showing(screen, opened)
        found, peak = gl_drivers(opened.pid), opened.status_kb("VmHWM")
        assert not found, f"GL drivers mapped after frame 1 natively on Wayland: {', '.join(found)}"
        print(f"  peak RSS {peak / 1024:.1f} MB natively on sway", flush=True)

    def test_the_edge_is_sunken(self, screen, opened):
        print(f"  edge: {edge_colours(screen, opened)}", flush=True)


# ------------------------------------------ acting on the window --

def quiet(desktop, program):
    """Nothing on standard error so far, wherever the program runs."""
    said = program.stderr()
    assert not said.strip(), f"standard error on {desktop}: {said[-1000:]!r}"


def test_typed_characters_reach_the_program_without_a_click(desktop, screen, viewer):
    desktop.type("*")
    frame = holds(screen, viewer)
    desktop.type(".")
    reached = settles(screen, viewer, frame)
    assert reached == ring(frame), f'a typed "." from held frame {frame} showed {reached}, wanted {ring(frame)}'
    quiet(desktop, viewer)


def test_esc_ends_it_with_status_0_and_nothing_on_stderr(desktop, screen, launch):
    program = launch()
    program.find_window()
    showing(screen, program)
    since = program.moment()
    desktop.key("Escape")
    said = ended(program, 0, ESC_WITHIN, since=since)
    # On X the program says nothing on standard error from start to Esc,
    # so anywhere else a line there (a toolkit's warning, say) is one it
    # does not print on X.
    assert not said.strip(), f"standard error from start to Esc on {desktop}: {said[-1000:]!r}"


@pytest.mark.desktops("x-openbox")
def test_switching_to_another_window_and_back_changes_nothing(desktop, screen, viewer, other_window):
    """Another window takes the focus and gives it back; an activation must
    neither reload the frames nor restart playback."""
    desktop.type("*")
    frame = holds(screen, viewer)
    _, logo = other_window("120x120+20+20")
    focus = latest(lambda: focus_on(desktop), lambda f: f == logo)
    assert focus == logo, f"another window does not take the keyboard focus: focus on {focus}, xlogo is {logo}"
    # A key typed into the other window does not reach ours.
    desktop.type(".")
    stays(screen, viewer, frame)
    g = viewer.geometry()
    desktop.move(g["x"] + 300, g["y"] - 8)          # our title bar
    desktop.click(1)
    focus = latest(lambda: focus_on(desktop), lambda f: f == viewer.window)
    assert focus == viewer.window, \
        f"a click on the title bar does not give our window {viewer.window} the focus back: focus on {focus}"
    # Nothing reloaded or restarted: the held frame is still held.
    stays(screen, viewer, frame)
    desktop.type(".")
    reached = settles(screen, viewer, frame)
    assert reached == ring(frame), \
        f'a typed "." after switching back: from held frame {frame} to {reached}, wanted {ring(frame)}'
    quiet(desktop, viewer)


@pytest.mark.desktops("x-openbox")
def test_minimising_and_restoring_keeps_the_held_frame(desktop, screen, viewer):
    desktop.type("*")
    frame = holds(screen, viewer)
    placed = viewer.geometry()
    desktop.xdotool("windowminimize", viewer.window)
    state = latest(lambda: desktop.wm_state(viewer.window), lambda s: s == "Iconic")
    assert state == "Iconic", f"the window cannot be minimised: WM_STATE {state}"
    desktop.run(["wmctrl", "-i", "-a", hex(viewer.window)])
    # openbox animates the restoring, the window mapped but moving: restored
    # is back in its place.
    shown = latest(lambda: (desktop.wm_state(viewer.window), viewer.geometry()),
                   lambda s: s == ("Normal", placed))
    assert shown == ("Normal", placed), f"the window is not restored: WM_STATE {shown[0]}, {shown[1]}, was {placed}"
    stays(screen, viewer, frame)
    assert viewer.running(), "the program ended"
    quiet(desktop, viewer)


@pytest.mark.desktops("x-openbox")
def test_a_window_laid_over_ours_and_taken_away_leaves_it_whole(desktop, screen, viewer, other_window):
    """Another window over the top-left corner, edge and frame both, then
    gone: what it hid must come back as it was."""
    desktop.type("*")
    frame = holds(screen, viewer)
    before = edge_colours(screen, viewer)
    cover, _ = other_window("240x240+110+130")
    # Our window's pixels show the cover: no frame is clear there.
    look = latest(lambda: screen.look(viewer.window), lambda match: match["frame"] == 0)
    assert look["frame"] == 0, f"the window laid over ours does not show: ours still shows frame {look['frame']}"
    close(desktop, cover)
    gone = latest(lambda: xlogo_windows(desktop), lambda windows: not windows)
    assert not gone, f"the covering window is still there: {gone}"
    stays(screen, viewer, frame)
    after = edge_colours(screen, viewer, " after it was covered")
    assert after == before, f"the edge does not look as before it was covered: {before} -> {after}"
    quiet(desktop, viewer)


def drag(desktop, program, start, button, moves, key=None):
    """A drag as a hand makes it, held `key` and all: openbox starts a
    resize from where the pointer is once it has seen the press and a
    motion, so each step waits for openbox to have handled the one before."""
    steps = [["mousemove", *start], *([["keydown", key]] if key else []), ["mousedown", button],
             *[["mousemove_relative", "--", dx, dy] for dx, dy in moves],
             ["mouseup", button], *([["keyup", key]] if key else [])]
    for one in steps:
        desktop.xdotool(*one)
        through_openbox(desktop, program)


def drag_corner(desktop, program):
    """By the frame's bottom-right border."""
    g = program.geometry()
    drag(desktop, program, (g["x"] + g["w"], g["y"] + g["h"]), 1, [(120, 90), (60, 40)])


def alt_right_drag(desktop, program):
    """openbox's own resizing: Alt and the right button dragged inside the window."""
    g = program.geometry()
    drag(desktop, program, (g["x"] + g["w"] - 20, g["y"] + g["h"] - 20), 3, [(100, 80), (50, 40)], key="alt")


def ask_for_a_size(desktop, program):
    """Asking the window manager outright, both ways a tool does."""
    desktop.run(["wmctrl", "-i", "-r", hex(program.window), "-e", "0,-1,-1,1100,800"])
    desktop.run(["xdotool", "windowsize", str(program.window), "1000", "700"])


@pytest.mark.desktops("x-openbox")
@pytest.mark.parametrize("attempt", [
    pytest.param(drag_corner, id="dragging the corner"),
    pytest.param(alt_right_drag, id="an Alt + right-button drag"),
    pytest.param(ask_for_a_size, id="a resize request"),
])
def test_the_window_refuses_to_be_resized(desktop, launch, attempt):
    program = launch()
    program.find_window()
    desktop.move(0, 0)
    attempt(desktop, program)
    through_openbox(desktop, program)
    after = program.geometry()
    assert (after["w"], after["h"]) == (CLIENT_W, CLIENT_H), f"resized to {after['w']} x {after['h']}"
    assert program.running(), f"the program ended (exit {program.wait_end(0)})"
    quiet(desktop, program)
