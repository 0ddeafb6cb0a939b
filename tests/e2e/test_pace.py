"""The pointer's place sets the pace, through the window system's own
coordinates and scale: with the pointer on the frame's left edge (pace 0) the
animation runs much faster than towards its bottom-right corner, which in
turn runs far faster than the start pace; in scrub mode the pace is the scrub
pace wherever the pointer is, and the picture follows the pointer's motion
one frame a motion. On the four desktops, and on sway at a scale of 2.

The pace is counted in passes per second of the program's own processor
time (its pump counter, read from its memory), so a machine busy with other
work slows the passes without changing the figures compared.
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
# the bottom right than the start pace (a hundredth of its count). At a scale
# of 2 each pass paints four times the pixels, so the count is a smaller part
# of a pass, and the left edge's lead is smaller.
EDGE_OVER_CORNER = 2.0
EDGE_OVER_CORNER_AT_2 = 1.25
CORNER_OVER_START = 10.0

# Program processor seconds each pace is counted over.
COUNT_OVER = 0.3
# Passes to let go by after the pointer moves before a pace is counted: the
# pass under way when the motion came still has the old count to finish,
# which at the start pace is as long as hundreds of passes at the new one.
NEW_PACE_AFTER = 5


def at_the_new_pace(program, counter):
    """Returns once the passes at the pace the last motion set have begun."""
    begun = counter()
    wait_for(lambda: counter() >= begun + NEW_PACE_AFTER, "the passes at the new pace", DEADLINE)


def paces(desktop, program, counter):
    """Passes per second at the start pace, at the left edge and at the
    bottom right."""
    start = passes_per_second(program, counter, COUNT_OVER)
    figures = {"start": start}
    for name, (cx, cy) in (("left edge", LEFT_EDGE), ("bottom right", BOTTOM_RIGHT)):
        point(desktop, program, cx, cy)
        at_the_new_pace(program, counter)
        figures[name] = passes_per_second(program, counter, COUNT_OVER)
    return figures


def judge(figures, edge_over_corner=EDGE_OVER_CORNER):
    seen = ", ".join(f"{name} {value:.0f} passes/s" for name, value in figures.items())
    assert figures["left edge"] >= edge_over_corner * figures["bottom right"], \
        f"the left edge is not much faster than the bottom right: {seen}"
    assert figures["bottom right"] >= CORNER_OVER_START * figures["start"], \
        f"the pointer on the frame does not speed up the start pace: {seen}"
    print(f"  pace: {seen}", flush=True)


def test_the_left_edge_runs_faster_than_the_bottom_right(desktop, viewer):
    judge(paces(desktop, viewer, pump_counter(viewer)))


def test_in_scrub_mode_the_pace_is_the_scrub_pace_and_motion_steps(desktop, screen, viewer):
    counter = pump_counter(viewer)
    point(desktop, viewer, *BOTTOM_RIGHT)
    at_the_new_pace(viewer, counter)
    corner = passes_per_second(viewer, counter, COUNT_OVER)
    point(desktop, viewer, *LEFT_EDGE)
    at_the_new_pace(viewer, counter)
    edge = passes_per_second(viewer, counter, COUNT_OVER)
    desktop.type("*")
    frame = holds(screen, viewer)
    desktop.click(1)
    # In scrub mode every motion sets the scrub pace, 10000, close to the
    # bottom right's count, wherever the pointer is: here at the left edge.
    x, y = LEFT_EDGE
    desktop.move(*viewer.to_screen(x, y + 20))
    at_the_new_pace(viewer, counter)
    scrub = passes_per_second(viewer, counter, COUNT_OVER)
    seen = f"left edge {edge:.0f}, bottom right {corner:.0f}, scrub mode at the left edge {scrub:.0f} passes/s"
    assert scrub * EDGE_OVER_CORNER <= edge and corner / 2 <= scrub <= corner * 2, seen
    print(f"  pace: {seen}", flush=True)
    # And the picture follows the motion: the first motion down stepped one
    # frame, each further one steps one more, and it rests when the pointer does.
    for dy in (40, 60, None):
        reached = settles(screen, viewer, frame)
        assert reached == ring(frame), f"a motion down in scrub mode: from {frame} to {reached}"
        frame = reached
        if dy is not None:
            desktop.move(*viewer.to_screen(x, y + dy))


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
        judge(paces(desktop, program, counter), EDGE_OVER_CORNER_AT_2)
    finally:
        program.kill()
