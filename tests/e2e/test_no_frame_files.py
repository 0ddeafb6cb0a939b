#!/usr/bin/env python3
"""The frames travel inside the program: run under strace, it shows and plays
its frames without ever naming a frame file or the folder they were built from,
and it opens no file for writing.
"""

import os
import re
import sys

from kavtest.checks import main
from kavtest.desktop import Desktop
from kavtest.program import Program
from kavtest.screens import Screen, sequence, window_plays_on


def body(args, workdir, checks):
    desktop = Desktop(workdir, wm=False)
    desktop.move(0, 0)
    screen = Screen(desktop, args.helper, args.frames_dir)
    trace = os.path.join(workdir, "trace.txt")
    program = Program(desktop, args.program,
                      wrapper=["strace", "-f", "-qq", "-s", "4096", "-e", "trace=%file", "-o", trace])
    program.find_window()
    playing, seen = window_plays_on(screen, program.window)
    checks.expect(playing, "under strace the program shows its frames and plays them",
                  " ".join(map(str, sequence(seen))))
    desktop.key("Escape")
    code = program.wait_end(10)
    checks.expect(code == 0, "Esc ends it with exit code 0", f"exit {code}")

    with open(trace, errors="replace") as f:
        calls = f.read().splitlines()
    paths = [m.group(1) for line in calls for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', line)]
    # Proof that the trace saw the program's own start: its libraries opened.
    checks.expect(any("libQt6Core" in p for p in paths), "the trace records the program's file calls",
                  f"{len(calls)} calls")
    frames_dir = os.path.realpath(args.frames_dir)
    named = [line for line in calls
             if frames_dir in line or args.frames_dir in line
             or re.search(r'\.jpe?g"', line, re.I) or re.search(r'frame\d\d', line)]
    checks.expect(not named, "no frame file and no frame folder is named in any file call",
                  " | ".join(named[:5]))
    written = [line for line in calls if re.search(r"O_(WRONLY|RDWR|CREAT)", line) and "= -1" not in line
               and not re.search(r'"/dev/', line)]
    checks.expect(not written, "no file is opened for writing", " | ".join(written[:5]))


if __name__ == "__main__":
    sys.exit(main("no_frame_files", body))
