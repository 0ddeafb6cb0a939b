"""Screenshots of the program's window and the frames they show, told by the
frame helper (frames_on_screen), on X and Wayland alike.

The helper is the one judge of which frame a picture shows, with the one
tolerance (tests/shared/frame_judge.h): each of its answers is a line of
key=value pairs whose `frame` is the frame the picture clearly shows, or 0
where it shows none clearly (a repaint caught half-way, a foreign picture).
"""

import os
import subprocess
import time

from kavtest.constants import EDGE
from kavtest.processes import CheckFailed


def parse_answer(line):
    """One answer of the helper as a dict: numbers as int or float, the
    screenshot's path as it came."""
    answer = {}
    for pair in line.split():
        key, _, value = pair.partition("=")
        if key == "shot":
            answer[key] = value
        else:
            answer[key] = float(value) if "." in value else int(value)
    if "frame" not in answer:
        raise CheckFailed(f"the frame helper answered {line!r}")
    return answer


class Screen:
    """Screenshots of the program's client area and the frames they show.
    The desktop takes them (its screenshot() and shot_suffix), so the same
    frame identification serves X and Wayland alike."""

    def __init__(self, desktop, helper, frames_dir):
        self.desktop = desktop
        self.helper = helper
        self.frames_dir = frames_dir
        self.count = 0
        self.shots = os.path.join(desktop.workdir, "shots")
        os.makedirs(self.shots, exist_ok=True)
        # One helper for the whole module, so the frames are decoded only once.
        self.server = desktop.processes.spawn([helper, "serve", frames_dir, str(EDGE), str(EDGE)],
                                              env=dict(os.environ), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                              stderr=None, text=True)
        if self.server.stdout.readline().strip() != "ready":
            raise CheckFailed("the frame identification helper did not start")

    def shoot(self, window):
        self.count += 1
        path = os.path.join(self.shots, f"{self.count:05d}{self.desktop.shot_suffix}")
        # A desktop that knows when its picture was shown says so; else the
        # look is stamped when the screenshot is done.
        moment = self.desktop.screenshot(window, path)
        return moment or time.monotonic(), path

    def ask(self, path):
        """Hands a screenshot to the helper, which tells it while we go on."""
        self.server.stdin.write(path + "\n")
        self.server.stdin.flush()

    def answer(self, path):
        """The helper's answer for the next screenshot asked about."""
        line = self.server.stdout.readline()
        if not line:
            raise CheckFailed("the frame identification helper failed on " + path)
        return parse_answer(line)

    def look(self, window):
        """The helper's answer for the window now; the screenshot is kept
        (answer["path"]) where it shows no clear frame."""
        _, path = self.shoot(window)
        self.ask(path)
        match = {**self.answer(path), "path": path}
        if match["frame"]:
            os.unlink(match.pop("path"))
        return match

    def series(self, window, seconds):
        """Looks at the window for a while, as fast as they come: the frames
        seen, each (moment, frame), None for a look that showed no clear
        frame. Where the desktop's frame buffer can be read as it is drawn
        (Xvfb) a look is a read of memory; elsewhere a screenshot each."""
        if self.desktop.frame_buffer:
            return self.watch(window, seconds)
        # Each screenshot is told while the next is taken.
        taken = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            taken.append(self.shoot(window))
            self.ask(taken[-1][1])
        frames = []
        for t, path in taken:
            match = self.answer(path)
            frames.append((t, match["frame"] or None))
            os.unlink(path)
        return frames

    def watch(self, window, seconds):
        g = self.desktop.window_geometry(window)
        self.server.stdin.write(f"watch {self.desktop.frame_buffer} {g['x'] + EDGE} {g['y'] + EDGE} "
                                f"{seconds}\n")
        self.server.stdin.flush()
        frames = []
        for line in self.server.stdout:
            if line.strip() == "end":
                return frames
            match = parse_answer(line)
            frames.append((match["at"], match["frame"] or None))
        raise CheckFailed("the frame identification helper failed watching the screen")

    def pixels(self, window, left, top, width, height):
        """A region of the client area as rows of (r, g, b)."""
        _, path = self.shoot(window)
        out = subprocess.run([self.helper, "ppm", path, str(left), str(top), str(width), str(height)],
                             capture_output=True, timeout=60)
        if out.returncode != 0:
            raise CheckFailed("cannot cut the screenshot: " + out.stderr.decode(errors="replace"))
        data = out.stdout
        header_end = 0
        for _ in range(3):                      # "P6\n", "W H\n", "255\n"
            header_end = data.index(b"\n", header_end) + 1
        body = data[header_end:]
        rows = []
        for y in range(height):
            line = body[y * width * 3:(y + 1) * width * 3]
            rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        return rows

    def whole_screen(self, geometry, scale=1.0):
        """The helper's answer for the frame in a shot of the whole X screen,
        judged by the window's visible part, drawn `scale` times its size:
        also its nearest and bilinear MAD, and the pixels compared."""
        path = os.path.join(self.desktop.workdir, f"screen-{time.monotonic_ns()}.xwd")
        self.desktop.run(["xwd", "-root", "-silent", "-out", path])
        edge = round(EDGE * scale)
        out = subprocess.run([self.helper, "match", self.frames_dir, path, str(geometry["x"] + edge),
                              str(geometry["y"] + edge), str(scale)], capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            raise CheckFailed("cannot judge the screen: " + out.stderr.strip())
        match = parse_answer(out.stdout)
        if match["frame"]:
            os.unlink(path)
        else:
            match["path"] = path
        return match
