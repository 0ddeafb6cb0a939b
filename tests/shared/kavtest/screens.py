"""Screenshots of the program's window and the frames they show, told by the
frame helper (frames_on_screen), on X and Wayland alike."""

import os
import subprocess
import time

from kavtest.constants import EDGE
from kavtest.processes import CheckFailed, log, spawn
from kavtest.ring import moves, pace


class Screen:
    """Screenshots of the program's client area and the frames they show.
    The desktop takes them (its screenshot() and shot_suffix), so the same
    frame identification serves X and Wayland alike."""

    def __init__(self, desktop, helper, frames_dir):
        self.desktop = desktop
        self.helper = helper
        self.frames_dir = frames_dir
        self.count = 0
        self.rate = None          # looks per second of the last series
        self.shots = os.path.join(desktop.workdir, "shots")
        os.makedirs(self.shots, exist_ok=True)
        # One helper for the whole check, so the frames are decoded only once.
        self.server = spawn([helper, "serve", frames_dir, str(EDGE), str(EDGE)], env=dict(os.environ),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=None, text=True)
        if self.server.stdout.readline().strip() != "ready":
            raise CheckFailed("the frame identification helper did not start")

    def shoot(self, window):
        self.count += 1
        path = os.path.join(self.shots, f"{self.count:05d}{self.desktop.shot_suffix}")
        # A desktop that knows when its picture was shown says so; else the
        # look is stamped when the screenshot is done.
        moment = self.desktop.screenshot(window, path)
        return moment or time.monotonic(), path

    def identify(self, paths):
        for path in paths:
            self.ask(path)
        return [self.answer(path) for path in paths]

    def ask(self, path):
        """Hands a screenshot to the helper, which tells it while we go on."""
        self.server.stdin.write(path + "\n")
        self.server.stdin.flush()

    def answer(self, path):
        """The helper's match for the next screenshot asked about."""
        line = self.server.stdout.readline()
        if not line:
            raise CheckFailed("the frame identification helper failed on " + path)
        return parse_answer(line)

    def look(self, window, attempts=3):
        """The helper's match for the window now (clear_look); the screenshot
        of a match that is not clear is kept (match["path"])."""
        def take():
            _, path = self.shoot(window)
            return {**self.identify([path])[0], "path": path}
        match = clear_look(take, attempts)
        if clear(match):
            os.unlink(match.pop("path"))
        return match

    def frame(self, window, attempts=3):
        """The frame (1..18) shown now, clearly told from every other."""
        match = self.look(window, attempts)
        if not clear(match):
            raise CheckFailed(f"the window shows no clear frame: best frame {match['best']} with "
                              f"{match['bad']} differing pixels, next frame {match['second']} with "
                              f"{match['second_bad']} (kept: {match['path']})")
        return match["frame"]

    def series(self, window, seconds):
        """Looks at the window for a while, as fast as they come; the frames
        seen, each with its moment, in order. Where the desktop's frame
        buffer can be read as it is drawn (Xvfb) a look is a read of memory;
        elsewhere a screenshot each."""
        if getattr(self.desktop, "frame_buffer", None):
            return self.watch(window, seconds)
        # Each screenshot is told while the next is taken, so that the next
        # series can follow this one at once.
        taken = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            taken.append(self.shoot(window))
            self.ask(taken[-1][1])
        self.rate = len(taken) / seconds
        matches = [self.answer(path) for _, path in taken]
        frames = []
        for (t, path), match in zip(taken, matches):
            if clear(match):
                frames.append((t, match["frame"]))
                os.unlink(path)
            else:
                log(f"  (unclear screenshot kept: {path}: {match})")
        return frames

    def watch(self, window, seconds):
        g = self.desktop.window_geometry(window)
        self.server.stdin.write(f"watch {self.desktop.frame_buffer} {g['x'] + EDGE} {g['y'] + EDGE} "
                                f"{seconds}\n")
        self.server.stdin.flush()
        frames, unclear = [], 0
        for line in self.server.stdout:
            if line.strip() == "end":
                break
            match = parse_answer(line)
            if clear(match):
                frames.append((match["at"], match["frame"]))
            else:
                unclear += 1
        else:
            raise CheckFailed("the frame identification helper failed watching the screen")
        self.rate = (len(frames) + unclear) / seconds
        if unclear:
            log(f"  ({unclear} of {len(frames) + unclear} looks caught a repaint)")
        return frames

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


def clear_look(take, attempts=3):
    """The one place a look caught mid-repaint is taken again: take() gives
    the helper's match for a fresh screenshot, and the first clear one of up
    to `attempts` is the answer, else the last."""
    for _ in range(attempts):
        match = take()
        if clear(match):
            break
    return match


def clear(match):
    """Whether a match clearly shows one frame: the helper's own verdict
    (frame 0 where it does not; the rule is tests/shared/frame_judge.h's)."""
    return match["frame"] != 0


def parse_answer(line):
    """One answer of the frame helper, its key=value pairs as a dict: the
    screenshot's path (shot) as it is, figures as int or float."""
    answer = {}
    for pair in line.split():
        key, _, value = pair.partition("=")
        if key == "shot":
            answer[key] = value
        else:
            answer[key] = float(value) if "." in value else int(value)
    return answer


def start_pace(screen, program, seconds, longest=60.0):
    """A first look at the run the program starts with, `seconds` long and on
    until the run has moved two frames, so that the pace is measured, not
    guessed, however slow a busy machine makes it (up to `longest` seconds):
    the look and the seconds per frame (None where it did not move)."""
    started = time.monotonic()
    look = screen.series(program.window, seconds)
    while sum(moves(look)) < 2 and time.monotonic() - started < longest:
        look += screen.series(program.window, seconds)
    period = pace([look])
    if period:
        log(f"start pace: {1 / period:.1f} frames/s")
    return look, period


def held(screen, program, seconds, tries=1):
    """The frame on show if it stays put for `seconds`, else None; and the two
    frames seen. With more tries, a frame that moved gets another look, for a
    key that took a pass longer than planned to act; an animation that goes
    on moving fails them all."""
    for _ in range(tries):
        first = screen.frame(program.window)
        time.sleep(seconds)
        second = screen.frame(program.window)
        if first == second:
            return first, (first, second)
    return None, (first, second)


# The animation plays on where the looks at it find this many different
# frames: a held or frozen window shows one, a blank or torn one none, and two
# may be the last picture a stuck program had sent still arriving.
PLAYS_ON_FRAMES = 3

# How long the judge waits for them. On a quiet machine the start pace shows
# them within half a second, with one busy process per core beside it within
# about one (2 to 4 frames a second on 2 cores); loaded several times over
# (five busy processes and a benchmark on 2 cores) the run was seen to take 2
# to 3 s a frame. A run that plays passes as soon as it has shown them, so only
# a failure waits this long.
PLAYS_ON_WITHIN = 30.0

# A look at a window for plays_on: long enough for the helper to see a frame
# come and go at the start pace, short enough to stop soon after it decides.
SLICE = 0.5


def plays_on(looks, within=PLAYS_ON_WITHIN, frames=PLAYS_ON_FRAMES, showing=None, alive=None):
    """The one judge of playing. looks() gives the next (moment, frame) pairs
    seen (frame None for a look that showed no clear frame); they are taken
    until `frames` different frames have been seen, and frame `showing` among
    them where given, for up to `within` seconds, and only while alive()
    holds where given (a window that has gone cannot be looked at). The
    verdict and every pair seen."""
    seen = []
    deadline = time.monotonic() + within
    while True:
        try:
            seen += looks()
        except CheckFailed:
            if alive is None or alive():
                raise
        shown = {f for _, f in seen if f is not None}
        if len(shown) >= frames and (showing is None or showing in shown):
            return True, seen
        if time.monotonic() >= deadline or (alive is not None and not alive()):
            return False, seen


def window_plays_on(screen, window, within=PLAYS_ON_WITHIN, **options):
    """plays_on for a window, looked at as fast as the desktop allows
    (Screen.series): on Xvfb every frame it draws is seen."""
    return plays_on(lambda: screen.series(window, SLICE), within, **options)


def sequence(seen):
    """The frames of plays_on's pairs in order, each run of one frame written
    once, for a check's message ("?" for a look with no clear frame)."""
    frames = ["?" if f is None else f for _, f in seen]
    return [f for i, f in enumerate(frames) if i == 0 or frames[i - 1] != f]


def running(screen, program):
    """Whether the animation runs (plays_on), and the frames seen."""
    ok, seen = window_plays_on(screen, program.window)
    return ok, sequence(seen)


def match_frame(args, desktop, geometry, scale):
    """The frame on the screen, judged by the window's visible part in a shot
    of the whole screen: the frame, its nearest and bilinear MAD, the
    runner-up's MAD, and the pixel counts that clear judges."""
    path = os.path.join(desktop.workdir, f"screen-{time.monotonic_ns()}.xwd")
    desktop.run(["xwd", "-root", "-silent", "-out", path])
    edge = round(2 * scale)
    out = subprocess.run([args.helper, "match", args.frames_dir, path, str(geometry["x"] + edge),
                          str(geometry["y"] + edge), str(scale)], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise CheckFailed("cannot judge the screen: " + out.stderr.strip())
    os.unlink(path)
    return parse_answer(out.stdout)


def clear_frame(args, desktop, geometry, scale):
    """match_frame of a shot that clearly shows one frame (clear_look)."""
    match = clear_look(lambda: match_frame(args, desktop, geometry, scale))
    log(f"  (frame {match['frame']}: bad {match['bad']}, next frame's bad {match['second_bad']} "
        f"of {match['compared']})")
    return match


def expect_frame_shown(args, desktop, geometry, checks, what, scale=1.0, match=None):
    """That a shot of the whole screen (match, else a new one) clearly shows
    a frame; the frame, its nearest and its bilinear MAD."""
    match = match or clear_frame(args, desktop, geometry, scale)
    checks.expect(clear(match), f"{what}: a frame is shown on the screen",
                  f"frame {match['frame']}, difference {min(match['nearest'], match['bilinear']):.2f}, "
                  f"next frame {match['second_mad']:.2f}")
    return match["frame"], match["nearest"], match["bilinear"]


def expect_playing(args, desktop, geometry, checks, what):
    """A frame on the screen, and the animation plays on (plays_on), judged
    in shots of the whole screen."""
    matches = []

    def looks():
        matches.append(clear_frame(args, desktop, geometry, 1.0))
        return [(time.monotonic(), matches[-1]["frame"] if clear(matches[-1]) else None)]
    ok, seen = plays_on(looks)
    expect_frame_shown(args, desktop, geometry, checks, what, match=matches[0])
    checks.expect(ok, f"{what}: the animation plays", "frames " + " ".join(map(str, sequence(seen))))
