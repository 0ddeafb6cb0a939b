"""The pointer's place sets the pace, through the window system's own
coordinates and scale: with the pointer on the frame's left edge (pace 0) a
pass comes much faster than towards its bottom-right corner, which in turn
is far faster than the start pace; in scrub mode the pace is the scrub pace
wherever the pointer is, and the picture follows the pointer's motion one
frame a motion. On the four desktops, and on sway at a scale of 2.

The pace is counted in passes per second of the program's own processor
time (its pump counter, read from its memory), so a machine busy with other
work slows the passes without changing the figures compared. The paces set
by the pointer are counted on a held frame, which is not painted again each
pass: a pass is then the pace's count and the event pump alone, where
painting a new frame each pass would add a cost of the desktop's (on
Xwayland about what the bottom right's count costs) to every figure.
"""

import pytest

from kavtest.desktop import point
from kavtest.judges import DEADLINE, holds, passes_per_second, pump_counter, ring, settles
from kavtest.processes import wait_for

# A pass costs a busy count of Delay steps and one event pump. At the left
# edge Delay is 0, so a pass is the pump alone; towards the bottom right
# (column 880, row 580 of the client area) Delay is about 9800, a count that
# takes several pumps' time; the start pace is 1,000,000.
LEFT_EDGE = (2, 300)
BOTTOM_RIGHT = (880, 580)
# How much faster a pass must come: the left edge than the bottom right, and
# the bottom right than the start pace (a hundredth of its count).
EDGE_OVER_CORNER = 2.0
CORNER_OVER_START = 10.0

# Program processor seconds each pace is counted over.
COUNT_OVER = 0.3
# Passes to let go by after the pointer moves before a pace is counted: the
# pass under way when the motion came still has the old count to finish,
# which at the start pace is as long as hundreds of passes at the new one.
# This only holds going to a faster pace: going to a slower one, a few fast
# passes go by before the motion has even arrived, so the checks below only
# ever count a slower pace once the screen has shown the motion handled.
NEW_PACE_AFTER = 5


def at_the_new_pace(program, counter):
    """Returns once the passes at the pace the last motion set, a faster one
    than before, have begun."""
    begun = counter()
    wait_for(lambda: counter() >= begun + NEW_PACE_AFTER, "the passes at the new pace", DEADLINE)


def pace_at(desktop, program, counter, place):
    """Passes per second once the pointer has come to a place of the client
    area."""
    point(desktop, program, *place)
    at_the_new_pace(program, counter)
    return passes_per_second(program, counter, COUNT_OVER)


def paces(desktop, program, counter):
    """Passes per second at the start pace, and then on a held frame at the
    bottom right and at the left edge, each faster than the one before. The
    hold is not looked for on the screen: a frame that still ran would only
    make the figures closer."""
    figures = {"start": passes_per_second(program, counter, COUNT_OVER)}
    desktop.type("*")
    figures["bottom right"] = pace_at(desktop, program, counter, BOTTOM_RIGHT)
    figures["left edge"] = pace_at(desktop, program, counter, LEFT_EDGE)
    return figures


def judge(figures):
    seen = ", ".join(f"{name} {value:.0f} passes/s" for name, value in figures.items())
    assert figures["left edge"] >= EDGE_OVER_CORNER * figures["bottom right"], \
        f"the left edge is not much faster than the bottom right: {seen}"
    assert figures["bottom right"] >= CORNER_OVER_START * figures["start"], \
        f"the pointer on the frame does not speed up the start pace: {seen}"
    print(f"  pace: {seen}", flush=True)


def test_the_left_edge_runs_faster_than_the_bottom_right(desktop, viewer):
    judge(paces(desktop, viewer, pump_counter(viewer)))


def test_in_scrub_mode_the_pace_is_the_scrub_pace_and_motion_steps(desktop, screen, viewer):
    counter = pump_counter(viewer)
    desktop.type("*")
    frame = holds(screen, viewer)
    corner = pace_at(desktop, viewer, counter, BOTTOM_RIGHT)
    edge = pace_at(desktop, viewer, counter, LEFT_EDGE)
    desktop.click(1)
    # The picture follows the motion: the first motion down steps one frame,
    # each further one steps one more, and it rests when the pointer does.
    x, y = LEFT_EDGE
    for dy in (20, 40, 60):
        desktop.move(*viewer.to_screen(x, y + dy))
        reached = settles(screen, viewer, frame)
        assert reached == ring(frame), f"a motion down in scrub mode: from {frame} to {reached}"
        frame = reached
    # In scrub mode every motion sets the scrub pace, 10000, close to the
    # bottom right's count, wherever the pointer is: here at the left edge.
    # The step on the screen showed the last motion handled.
    scrub = passes_per_second(viewer, counter, COUNT_OVER)
    seen = f"left edge {edge:.0f}, bottom right {corner:.0f}, scrub mode at the left edge {scrub:.0f} passes/s"
    assert scrub * EDGE_OVER_CORNER <= edge and corner / 2 <= scrub <= corner * 2, seen
    print(f"  pace: {seen}", flush=True)


@pytest.mark.desktops("sway-native", "sway-xwayland")
def test_at_a_scale_of_2_the_left_edge_still_runs_faster(desktop_kind, new_desktop, kav):
    desktop = new_desktop(scale=2)
    program = desktop.launch(kav.program)
    try:
        program.find_window()
        counter = pump_counter(program)
        # No screenshots at this scale: the frame shown is judged at a scale
        # of 1. The counter tells the start-up run has begun (after the
        # 17 pumps of the loading) before the start pace is counted.
        judge(paces(desktop, program, counter))
    finally:
        program.kill()
