"""What the helpers share with the program, from the one header the program,
the frame helper, the benchmarks and the frame tools compile against
(src/kav_constants.h): the frames' number and size, the drawing area's edge
and the window's class.

The header is read by the build's own reader of it, cmake/kav_constants.cmake
run as a script, the same one the build and tools/session.sh use, so that
none of them can read it differently.

A check that judges one of these values writes the value it expects itself,
so that a wrong constant in the program is still caught; helpers take them
from here."""

import subprocess

from kavtest.source_tree import SOURCE

READER = SOURCE / "cmake" / "kav_constants.cmake"


def _read():
    """The header's literals by name, as strings."""
    try:
        result = subprocess.run(["cmake", "-P", str(READER)], capture_output=True, text=True, timeout=60)
    except OSError as error:
        raise RuntimeError(f"cannot run cmake to read the shared constants ({READER}): {error}") from None
    if result.returncode != 0:
        raise RuntimeError(f"cmake -P {READER} failed ({result.returncode}): {result.stderr.strip()}")
    return dict(line.split("=", 1) for line in result.stdout.splitlines())


_values = _read()
FRAMES = int(_values["FrameCount"])
FRAME_W, FRAME_H = int(_values["FrameWidth"]), int(_values["FrameHeight"])
# The frame's top-left pixel in the client area is (EDGE, EDGE).
EDGE = int(_values["EdgeWidth"])
WINDOW_CLASS = _values["WindowClass"]
