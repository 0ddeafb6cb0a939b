#!/usr/bin/env python3
"""The emulated program's window on a virtual X server, against the frames.

    on_screen.py --arch ARCH --program EXE --helper KAV_E2E_FRAMES --frames-dir DIR -- EMULATOR...

Starts Xvfb, runs EMULATOR... EXE on it, waits for the window, and takes a few
screenshots of the frame area with xwd. The frame helper names the closest of
the 18 frames for each and its mean difference per channel. Passes when a
screenshot clearly shows a frame, by the rule every end-to-end check uses
(kavtest.screens.clear), printing its figures; a picture with its channels in
the wrong order is some 80 of 255 away from every frame.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

from kavtest.desktop import Desktop
from kavtest.processes import CheckFailed, stop_all
from kavtest.screens import Screen, clear

SHOTS = 5
# The emulator is slow to start.
APPEAR = 120


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--frames-dir", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix=f"kav-{args.arch}-")
    try:
        desktop = Desktop(work, wm=False)
        screen = Screen(desktop, args.helper, args.frames_dir)
        program = desktop.launch(os.path.abspath(args.program), wrapper=args.emulator, name="program")
        program.find_window(timeout=APPEAR)
        # Under emulation the first paint takes seconds; judge a settled window.
        time.sleep(5)
        results = []
        for n in range(SHOTS):
            _, shot = screen.shoot(program.window)
            match = screen.identify([shot])[0]
            results.append((not clear(match), match["mad"], match["best"], match["bad"]))
            print(f"{args.arch}: screenshot {n + 1}: closest frame {match['best']}, mean difference "
                  f"{match['mad']:.3f} of 255, {match['bad']} pixels off", file=sys.stderr)
            time.sleep(0.5)
        if not program.running():
            sys.exit(f"{args.arch}: the program ended (exit {program.proc.returncode}): " + program.stderr())
    except CheckFailed as error:
        sys.exit(f"{args.arch}: {error}")
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)

    unclear, mad, best, bad = min(results)
    print(f"{args.arch}_frame_pixels_off {bad} count")
    print(f"{args.arch}_frame_mean_difference {mad:.2f} of 255")
    if unclear:
        sys.exit(f"{args.arch}: no screenshot clearly shows a frame: the closest, frame {best}, is {mad:.2f} of 255 "
                 f"away with {bad} pixels off")


if __name__ == "__main__":
    main()
