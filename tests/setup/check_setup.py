#!/usr/bin/env python3
"""Set-up as a user of another distribution meets it: ./run in a PATH
without apt-get, dpkg or sudo (tools/install-deps alone: check_install_deps.py).

    check_setup.py run-missing  --source REPO --work DIR
    check_setup.py run          --source REPO --work DIR

run-missing:  ./run from a clone with scdoc or xdotool missing stops with 1
              and the list, before it builds anything.
run:          ./run from a clone with everything there and no display builds
              the viewer, runs it on a virtual X server and saves its
              screenshot; then, in a Wayland session without Xwayland (a
              headless sway), it opens the window natively. Compiles the
              viewer, so it takes minutes.

Everything is made inside DIR (under the build tree) and removed afterwards,
but for what the user nobody must reach (the build tree's parents may be
closed to it), which goes into a temporary folder, also removed; nothing else
changes. Prints one line per case and exits 1 if any failed.
"""

import argparse
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

from kavtest import source_tree
from kavtest.checks import Checks
from kavtest.elsewhere import NOT_ELSEWHERE, QUIET_ENV, listed, make_path, run
from kavtest.processes import CheckFailed, stop_all


def clone(args, work):
    """A copy of the source tree, as a user's clone or release tarball holds it."""
    return source_tree.copy(args.source, work / "clone")


def no_display_env(path):
    """No DISPLAY or WAYLAND_DISPLAY: ./run takes the virtual X server."""
    return {"PATH": path, "HOME": os.environ.get("HOME", "/root")}


def check_run_missing(args, work, results):
    repo = clone(args, work)
    for missing in ("scdoc", "xdotool"):
        path = make_path(work / f"path-no-{missing}", NOT_ELSEWHERE | {missing})
        code, out = run(["./run"], no_display_env(path), cwd=repo)
        results.expect(code == 1 and missing in listed(out),
                       f"./run without apt and without {missing}: exit 1, {missing} listed",
                       f"exit {code}:\n{out}")
        results.expect(not (repo / "build").exists(), f"./run without {missing}: stopped before building")


def size_and_colours(path, kind):
    """Width, height and number of distinct colours of an image file of the
    kind (PNG, JPEG); nothing of one that cannot be read as that."""
    try:
        with Image.open(path) as image:
            if image.format != kind:
                return 0, 0, 0
            return image.width, image.height, len(set(image.getdata()))
    except OSError:
        return 0, 0, 0


def check_run(args, work, results):
    repo = clone(args, work)
    path = make_path(work / "path-elsewhere", NOT_ELSEWHERE)
    started = time.monotonic()
    code, out = run(["./run"], no_display_env(path), cwd=repo, timeout=3000)
    seconds = time.monotonic() - started
    print(f"./run took {seconds:.0f} s (configure, build the viewer, 3 s on the virtual X server)", flush=True)
    shot = repo / "build/screenshot.png"
    results.expect(code == 0 and "Saved build/screenshot.png" in out,
                   "./run without apt, dpkg or sudo, everything present, no display: exit 0",
                   f"exit {code}:\n{out}")
    if not results.expect(shot.is_file(), "./run saved build/screenshot.png"):
        return
    width, height, colours = size_and_colours(shot, "PNG")
    frame_w, frame_h, _ = size_and_colours(repo / "assets/frames/frame01.jpg", "JPEG")
    results.expect(width >= frame_w > 0 and height >= frame_h > 0 and colours > 1000,
                   "the screenshot is the window with a frame in it",
                   f"{width}x{height} with {colours} colours; a frame is {frame_w}x{frame_h}")
    check_run_on_wayland(args, work, repo, path, results)


def start_sway(args):
    """A headless sway without Xwayland, in a folder the user nobody (whom
    sway runs as under root) can reach. Returns it and the environment of a
    session on it, or None and why not."""
    from kavtest.wayland import Sway
    try:
        sway = Sway(str(args.open_dir), "wayland", xwayland=False)
    except CheckFailed as error:
        return None, str(error)
    return sway, {"WAYLAND_DISPLAY": sway.socket, "XDG_RUNTIME_DIR": sway.home, "SWAYSOCK": sway.ipc}


def check_run_on_wayland(args, work, repo, path, results):
    sway, session = start_sway(args)
    try:
        if not results.expect(sway is not None, "a headless sway started for the Wayland session",
                              "" if sway else session + "\n"):
            return
        out_path = work / "run-wayland.log"
        with open(out_path, "wb") as out:
            # ./run ends in exec, so its process becomes the viewer's.
            viewer = subprocess.Popen(["./run"], cwd=repo, env={**QUIET_ENV, **no_display_env(path), **session},
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        node, deadline = None, time.monotonic() + 60
        while node is None and time.monotonic() < deadline and viewer.poll() is None:
            time.sleep(0.2)
            node = sway.view_of(viewer.pid)
        results.expect(node is not None and node.get("shell") == "xdg_shell" and node.get("app_id") == args.app_id,
                       "./run in a Wayland session without Xwayland: a native window with the desktop id",
                       f"sway's node: {node and {k: node.get(k) for k in ('shell', 'app_id', 'name')}}, "
                       f"./run {'ended with ' + str(viewer.returncode) if viewer.poll() is not None else 'running'}:\n"
                       + out_path.read_text(errors="replace"))
        if viewer.poll() is None:
            viewer.send_signal(signal.SIGTERM)
        viewer.wait(timeout=30)
    finally:
        stop_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["run-missing", "run"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--app-id", help="the Wayland app_id the window must have (run)")
    args = parser.parse_args()

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    args.open_dir = Path(tempfile.mkdtemp(prefix="kav-setup-"))
    args.open_dir.chmod(0o755)
    results = Checks(args.mode)
    try:
        if args.mode == "run-missing":
            check_run_missing(args, work, results)
        else:
            check_run(args, work, results)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(args.open_dir, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
