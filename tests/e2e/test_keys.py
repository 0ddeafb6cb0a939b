"""The typed commands, as a person types them: the run keys from a held
frame, the step keys during a run (which hold it) and on a held frame (which
step it), the same characters from the numeric keypad, and characters that
are not commands changing nothing.

The runs start at the start pace, with the pointer off the window, slow
enough for the screen to follow frame by frame. The steps are typed with the
pointer on the frame's left edge (the fastest pace), where a key acts at
once. Every case runs on the four desktops (the desktop fixture), typed
through XTEST on X and through the compositor's seat on sway.
"""

import pytest

from kavtest.desktop import OUTSIDE_ASCII, point
from kavtest.judges import holds, plays, ring, settles, stays


@pytest.fixture(scope="module", autouse=True)
def own_keys(desktop):
    """Keys of their own for the characters outside the US layout."""
    desktop.add_keys(OUTSIDE_ASCII)


def press(desktop, keys):
    """Types a string, or presses a list of named keys."""
    if isinstance(keys, str):
        desktop.type(keys)
    else:
        desktop.key(*keys)


def held(desktop, screen, viewer):
    """Holds the animation with "*"; the frame it holds on. The frame must
    rest for several passes at the start pace even where a pass is far
    shorter: on Xwayland under load the screen was seen to lag the program
    by longer than a tenth of a second, and a frame rests on a stale screen
    for as long as it lags."""
    press(desktop, "*")
    return holds(screen, viewer)


@pytest.mark.parametrize("keys, direction", [
    pytest.param("-", -1, id='"-"'),
    pytest.param("+", +1, id='"+"'),
    pytest.param(",", +1, id='","'),
    pytest.param(["KP_Subtract"], -1, id="keypad -"),
    pytest.param(["KP_Add"], +1, id="keypad +"),
])
def test_a_run_key_runs_from_a_held_frame(desktop, screen, viewer, keys, direction):
    held(desktop, screen, viewer)
    press(desktop, keys)
    plays(screen, viewer, frames=4, direction=direction)


@pytest.mark.parametrize("run, keys", [
    pytest.param(None, "*", id='"*" during the start-up run'),
    pytest.param("-", "*", id='"*" during a backward run'),
    pytest.param("+", ".", id='"." during a forward run'),
    pytest.param("+", "/", id='"/" during a forward run'),
    pytest.param(",", " ", id='" " during a forward run'),
    pytest.param(["KP_Subtract"], ["KP_Multiply"], id="keypad * during a backward run"),
])
def test_a_step_key_during_a_run_holds_it(desktop, screen, viewer, run, keys):
    if run is not None:
        held(desktop, screen, viewer)
        press(desktop, run)
        plays(screen, viewer, frames=3, direction=-1 if run in ("-", ["KP_Subtract"]) else +1)
    press(desktop, keys)
    holds(screen, viewer)


def test_letters_typed_during_a_run_leave_it_running(desktop, screen, viewer):
    press(desktop, "xyz")
    plays(screen, viewer, frames=3, direction=+1)


@pytest.mark.parametrize("keys, move", [
    pytest.param(".", +1, id='"."'),
    pytest.param(" ", +1, id='" "'),
    pytest.param("/", -1, id='"/"'),
    pytest.param("*", +1, id='"*"'),
    pytest.param(["KP_Divide"], -1, id="keypad /"),
    pytest.param(["KP_Multiply"], +1, id="keypad *"),
])
def test_a_step_key_steps_a_held_frame_by_one(desktop, screen, viewer, keys, move):
    point(desktop, viewer, 2, 300)
    frame = held(desktop, screen, viewer)
    for _ in range(2):
        press(desktop, keys)
        reached = settles(screen, viewer, frame)
        assert reached == ring(frame, move), f"from held frame {frame} to {reached}, wanted {ring(frame, move)}"
        frame = reached


@pytest.mark.parametrize("keys", [
    pytest.param("aZq09", id="letters and digits"),
    pytest.param("=!#", id='"=", "!" and "#"'),
    pytest.param(["Return", "BackSpace", "Tab"], id="Enter, Backspace and Tab"),
    pytest.param(OUTSIDE_ASCII, id="characters outside ASCII"),
])
def test_other_characters_change_nothing_on_a_held_frame(desktop, screen, viewer, keys):
    point(desktop, viewer, 2, 300)
    frame = held(desktop, screen, viewer)
    press(desktop, keys)
    # Judged over the start pace's passes, far more at this pace: time for a
    # key that would act to have acted.
    stays(screen, viewer, frame)
    # No command was left pending either: the next step moves exactly one frame.
    press(desktop, ".")
    reached = settles(screen, viewer, frame)
    assert reached == ring(frame), f'"." after them: from {frame} to {reached}, wanted {ring(frame)}'
