"""The frames travel inside the program: run under strace, it shows and plays
its frames without ever naming a frame file or the folder they were built from,
and it opens no file for writing. On X without a window manager, the plainest
desktop: the file calls are the program's, whatever the desktop.
"""

import os
import re

import pytest

from kavtest.judges import ended, plays

pytestmark = pytest.mark.desktops("x-no-wm")

# strace stops the program at every file call it makes: Esc is given this
# long of the program's own time to end it. How fast a quit is belongs to
# test_quit.
END_UNDER_STRACE = 10


@pytest.fixture(scope="module")
def file_calls(desktop, screen, kav, workdir):
    """The file calls of one whole run under strace: the program started,
    seen playing its frames, and ended by Esc with exit status 0."""
    trace = os.path.join(workdir, "trace.txt")
    program = desktop.launch(kav.program, name="traced",
                             wrapper=["strace", "-f", "-qq", "-s", "4096", "-e", "trace=%file", "-o", trace])
    try:
        program.find_window()
        plays(screen, program, frames=3)
        started = program.moment()
        desktop.key("Escape")
        ended(program, 0, END_UNDER_STRACE, since=started)
    finally:
        program.kill()
    with open(trace, errors="replace") as f:
        return f.read().splitlines()


def test_the_trace_records_the_programs_own_file_calls(file_calls):
    # Proof that the trace saw the program's own start: its libraries opened.
    paths = [m.group(1) for line in file_calls for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', line)]
    assert any("libQt6Core" in p for p in paths), \
        f"no libQt6Core among the {len(file_calls)} file calls traced: {file_calls[:5]!r}"


def test_no_frame_file_and_no_frame_folder_is_named(file_calls, kav):
    frames_dir = os.path.realpath(kav.frames_dir)
    named = [line for line in file_calls
             if frames_dir in line or kav.frames_dir in line
             or re.search(r'\.jpe?g"', line, re.I) or re.search(r'frame\d\d', line)]
    assert not named, f"file calls naming frames: {' | '.join(named[:5])}"


def test_no_file_is_opened_for_writing(file_calls):
    written = [line for line in file_calls if re.search(r"O_(WRONLY|RDWR|CREAT)", line) and "= -1" not in line
               and not re.search(r'"/dev/', line)]
    assert not written, f"files opened for writing: {' | '.join(written[:5])}"
