#!/usr/bin/env python3
"""The emulated program's window on a virtual X server, against the frames.

    on_screen.py --program EXE --helper KAV_E2E_FRAMES --frames-dir DIR -- EMULATOR...

Starts Xvfb, runs EMULATOR... EXE on it, waits for the window, and takes a few
screenshots of the frame area with xwd. The frame helper names the closest of
the 18 frames for each and its mean difference per channel. Passes when the
best screenshot is that close to a frame, printing its figures; a picture with
its channels in the wrong order is some 80 of 255 away from every frame.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

# The frame's top-left pixel in the window, and how far a faithful picture may
# be from its frame: a unit or two where another decoder rounds differently.
FRAME_LEFT, FRAME_TOP = 2, 2
MAX_MEAN_DIFFERENCE = 2.0
SHOTS = 5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--frames-dir", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kav-bigendian-") as work:
        display_file = os.path.join(work, "display")
        with open(display_file, "w") as out:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", "1280x1024x24"],
                                    pass_fds=(out.fileno(),), stderr=subprocess.DEVNULL)
        program = None
        try:
            deadline = time.monotonic() + 20
            while not open(display_file).read().strip():
                if time.monotonic() > deadline:
                    sys.exit("bigendian: Xvfb did not start")
                time.sleep(0.1)
            env = dict(os.environ, DISPLAY=":" + open(display_file).read().strip(),
                       QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work)
            err_path = os.path.join(work, "program.err")
            with open(err_path, "w") as err:
                program = subprocess.Popen(args.emulator + [args.program], env=env, stderr=err,
                                           stdout=subprocess.DEVNULL)
            window = find_window(program, env, err_path)
            # Under emulation the first paint takes seconds; judge a settled window.
            time.sleep(5)
            results = []
            for n in range(SHOTS):
                shot = os.path.join(work, f"shot{n}.xwd")
                with open(shot, "wb") as out:
                    subprocess.run(["xwd", "-silent", "-id", window], env=env, stdout=out, check=True)
                line = subprocess.run([args.helper, "identify", args.frames_dir, str(FRAME_LEFT), str(FRAME_TOP),
                                       shot], check=True, capture_output=True, text=True).stdout.split()
                _, best, mad, bad = line[:4]
                results.append((float(mad), int(best), int(bad)))
                print(f"bigendian: screenshot {n + 1}: closest frame {best}, mean difference {mad} of 255, "
                      f"{bad} pixels off", file=sys.stderr)
                time.sleep(0.5)
            if program.poll() is not None:
                sys.exit(f"bigendian: the program ended (exit {program.returncode}): " + open(err_path).read())
        finally:
            for proc in (program, xvfb):
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()

    mad, best, bad = min(results)
    print(f"s390x_frame_pixels_off {bad} count")
    print(f"s390x_frame_mean_difference {mad:.2f} of 255")
    if mad > MAX_MEAN_DIFFERENCE:
        sys.exit(f"bigendian: the screen is {mad:.2f} of 255 away from the closest frame ({best}); "
                 f"at most {MAX_MEAN_DIFFERENCE} is a faithful picture")


def find_window(program, env, err_path, timeout=120):
    """The program's top-level window, once visible; the emulator is slow to start."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if program.poll() is not None:
            sys.exit(f"bigendian: the program ended before showing its window (exit {program.returncode}): "
                     + open(err_path).read()[-2000:])
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "kav-rezidavez"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    sys.exit("bigendian: the program's window did not appear within %d s" % timeout)


if __name__ == "__main__":
    main()
