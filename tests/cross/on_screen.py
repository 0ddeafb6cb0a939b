"""The emulated program's window on a virtual X server, against the frames.
Run with pytest by tests/cross/run (tests/cross/conftest.py):

    python3 -m pytest -p kavtest.pytest_plugin on_screen.py --arch ARCH --program EXE --helper KAV_E2E_FRAMES
        --frames-dir DIR --emulator=WORD --emulator=WORD ...

Starts Xvfb (without a window manager), runs the emulator's words and then
EXE on it, waits for the window, and looks at its frame area until a
screenshot clearly shows one of the 18 frames, by the rule every end-to-end
check uses (the frame helper's answer). It prints the figures of each look
and, last, ARCH_frame_pixels_off and ARCH_frame_mean_difference (the mean
difference per channel to the closest frame): a picture with its channels in
the wrong order is some 80 of 255 away from every frame.
"""

import os

import pytest

from kavtest.processes import CheckFailed, wait_for

pytestmark = pytest.mark.desktops("x-no-wm")

# The emulated program is slow to start and to paint its first frame.
APPEAR = 120
# Under emulation a look costs the program a share of a slow processor.
LOOK_EVERY = 0.5


def figures(arch, answer):
    print(f"{arch}_frame_pixels_off {answer['bad']} count", flush=True)
    print(f"{arch}_frame_mean_difference {answer['mad']:.2f} of 255", flush=True)


def test_the_emulated_program_shows_a_frame_in_its_true_colours(request, kav, screen, launch):
    arch = request.config.getoption("--arch")
    emulator = request.config.getoption("--emulator")
    assert arch and emulator, "on_screen.py needs --arch and the emulator's words (--emulator=WORD ...)"
    program = launch(os.path.abspath(kav.program), wrapper=emulator, name="program")
    print(f"{arch}: {' '.join(emulator)} {os.path.abspath(kav.program)}, pid {program.pid}", flush=True)
    program.find_window(timeout=APPEAR)
    looks = []

    def clear():
        assert program.running(), \
            f"{arch}: the program ended (exit {program.proc.returncode}): {program.stderr()[-1000:]}"
        answer = screen.look(program.window)
        print(f"{arch}: screenshot {len(looks) + 1}: closest frame {answer['best']}, mean difference "
              f"{answer['mad']:.3f} of 255, {answer['bad']} pixels off", flush=True)
        # Only the last unclear screenshot is kept, for a look afterwards.
        if looks and "path" in looks[-1]:
            os.unlink(looks[-1]["path"])
        looks.append(answer)
        return answer["frame"] != 0

    try:
        wait_for(clear, "a screenshot that clearly shows a frame", APPEAR, every=LOOK_EVERY)
    except CheckFailed as failure:
        if not looks:
            raise
        closest = min(looks, key=lambda answer: answer["mad"])
        figures(arch, closest)
        pytest.fail(f"{arch}: {failure}: the closest, frame {closest['best']}, is {closest['mad']:.2f} of 255 away "
                    f"with {closest['bad']} pixels off (kept: {looks[-1]['path']})")
    figures(arch, looks[-1])
