"""The Wayland figures of bench/run: start-up, memory and the pass on a
headless sway of our own (kavtest.wayland), natively, with no Xwayland.

Start-up is timed from the spawn to the moment the compositor showed the
kind's picture: frame 1 for the program (or a later frame, as it plays on),
frame 1 at 1:1 for the image viewers, the bare windows' colour for them. The
screen copy (kavtest.seat) stamps each copy with the moment its picture was
put on the output; sway composites with pixman, and its headless output runs
at 500 Hz, so that it shows a new picture within 2 ms.

A timed run looks at one row of the picture's place, a look a millisecond
after the last, and copies the whole place each time that row changes. Once
the row has stayed the same for a while, the copies are judged, first to
last: a frame by the end-to-end checks' frame helper (kav_e2e_frames serve,
the rule of tests/shared/frame_judge.h), a colour by its every pixel. Judging
waits so that the helper's work never competes with a start-up being timed.
The first copy judged the kind's picture gives the moment: that of the look
whose row it shows, else its own.

The kinds run in interleaved rounds, one run each a round:

    program             the release build
    bare                a bare Qt window (bench_bare_window)
    bare_on_activation  the bare window painting from its first activation
    floor               the bare window on activation after decoding the
                        frames as the program does (bench_bare_decoding)
    swayimg, imv        the two image viewers showing frame01.jpg at 1:1
    program_stamped     the program with its start-up stamps (only for the
                        split)

Then each kind's peak RSS and the GL driver libraries in its memory map.
bench/run runs the pass on the same compositor (Bench.base_env).
"""
import os
import signal
import subprocess
import time

from kavtest import seat
from kavtest.constants import EDGE, FRAME_H as H, FRAME_W as W
from kavtest.processes import CheckFailed, program_env
from kavtest.program import gl_drivers
from kavtest.screens import parse_answer
from kavtest.wayland import Sway

LOOK_PAUSE = 0.001        # seconds between two looks
# How long the looked-at row must stay the same before the copies taken are
# judged: shorter than a frame of the program's start pace would let its
# frames pile up unjudged, and the pile is capped as well.
STILL = 0.1
MOST_COPIES = 4
# The peak resident memory is that of the first seconds: the frames decoded,
# the window shown and playing.
PEAK_RSS_AFTER = 4.0
PEERS = ("swayimg", "imv")
# The bare windows' colour (bench/bare_window.cpp).
COLOUR = bytes((0x3a, 0x6e, 0xa5))


class RawCopy(seat.ScreenCopy):
    """The screen copy, leaving the pixels as the compositor gave them, four
    bytes each: turned into red, green and blue only when judged."""

    def _rgb(self, upside_down):
        form, width, height, stride = self.shape
        rows = [self.pixels[r * stride:r * stride + width * 4] for r in range(height)]
        if upside_down:
            rows.reverse()
        return width, height, Pixels(form, width, b"".join(rows))


class Pixels:
    """A copy's pixels in the compositor's format."""

    def __init__(self, form, width, data):
        self.form, self.width, self.data = form, width, data

    def row(self, x, y, width):
        at = (y * self.width + x) * 4
        return self.data[at:at + width * 4]

    def rgb(self, x, y, width, height):
        """That rectangle as red, green and blue bytes, row by row."""
        data = b"".join(self.row(x, y + r, width) for r in range(height))
        out = bytearray(width * height * 3)
        for i, channel in enumerate(seat.CHANNELS[self.form]):
            out[i::3] = data[channel::4]
        return bytes(out)


class Kind:
    def __init__(self, name, argv, frame=None, stamped=False, own_decoder=False):
        # frame: the frame the kind shows (0 for any, as the program plays
        # on), or None for the bare windows' colour. own_decoder: a viewer
        # whose picture of a frame differs from the frame, as the program
        # decodes it, in more pixels than a clear match allows: imv's, along
        # the frames' sharp edges, in about twice as many (through FreeImage
        # and its own drawing with GL). Its picture passes when the frame it
        # is nearest to stands apart from the runner-up (the helper's
        # "apart"), the half of the rule that tells a frame from an empty
        # window or a half-drawn one: what is timed is when it shows, not
        # how exactly.
        self.name, self.argv, self.frame, self.stamped, self.own_decoder = name, argv, frame, stamped, own_decoder
        self.places = []


class Bench:
    def __init__(self, out, build, frames_dir, helper, work):
        self.out, self.build, self.work = out, build, work
        self.sway = Sway(work, "wayland", xwayland=False)
        self.sway.swaymsg("output HEADLESS-1 mode 1280x1024@500Hz")
        self.copier = RawCopy(self.sway.socket)
        self.base_env = program_env(work, "wayland", WAYLAND_DISPLAY=self.sway.socket,
                                    QT_LOGGING_RULES="qt.qpa.*=false")
        self.log = open(os.path.join(out, "wayland.log"), "ab")
        self.judge_server = self.sway.processes.spawn([helper, "serve", frames_dir, "0", "0"], env=dict(os.environ),
                                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                                      text=True)
        if self.judge_server.stdout.readline().strip() != "ready":
            raise CheckFailed("bench/wayland.py: the frame helper did not start")
        self.shots = 0

    def spawn(self, kind, extra_env=None):
        env = dict(self.base_env, **(extra_env or {}))
        start = time.monotonic_ns()
        pid = os.posix_spawn(kind.argv[0], kind.argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, self.log.fileno(), 1),
                                           (os.POSIX_SPAWN_DUP2, self.log.fileno(), 2)])
        return pid, start

    def end(self, pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        # Gone from the compositor's tree and from the screen.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.sway.view_of(pid) is not None:
            time.sleep(0.01)

    def shows(self, kind, copies):
        """For each (pixels, x, y) of copies, whether the picture W x H at
        (x, y) is the kind's: the frame helper's verdicts for a frame, asked
        all at once; every pixel for the colour."""
        if kind.frame is None:
            return [pixels.rgb(x, y, W, H) == COLOUR * (W * H) for pixels, x, y in copies]
        paths = []
        for pixels, x, y in copies:
            self.shots += 1
            path = os.path.join(self.work, f"shot{self.shots % 64:02d}.ppm")
            with open(path, "wb") as f:
                f.write(b"P6\n%d %d\n255\n" % (W, H) + pixels.rgb(x, y, W, H))
            self.judge_server.stdin.write(path + "\n")
            paths.append(path)
        self.judge_server.stdin.flush()
        verdicts = []
        for path in paths:
            line = self.judge_server.stdout.readline()
            if not line:
                raise CheckFailed(f"bench/wayland.py: the frame helper failed on {path}")
            answer = parse_answer(line)
            if kind.own_decoder:
                verdicts.append(answer["apart"] == kind.frame)
            else:
                verdicts.append(answer["frame"] != 0 if kind.frame == 0 else answer["frame"] == kind.frame)
        return verdicts

    def locate(self, kind):
        """Untimed: where the kind's picture lies on the output, near the
        window's corner or its centre in sway's tree. A viewer may show it in
        one place, then, once resized, in another: every place seen within
        three seconds of the first is kept."""
        pid, _ = self.spawn(kind)
        kind.places = []
        first = None
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if kind.places and time.monotonic() > first + 3:
                    return
                node = self.sway.view_of(pid)
                if node:
                    r, inner, shape = node["rect"], node["window_rect"], node["geometry"]
                    vx, vy, vw, vh = r["x"] + inner["x"], r["y"] + inner["y"], inner["width"], inner["height"]
                    guesses = [(vx + EDGE, vy + EDGE), (vx, vy), (vx + (vw - W) // 2, vy + (vh - H) // 2),
                               (vx + (shape["width"] - W) // 2, vy + (shape["height"] - H) // 2)]
                    width, height = self.sway.size
                    places = sorted({(gx + dx, gy + dy) for gx, gy in guesses for dx in (-1, 0, 1)
                                     for dy in (-1, 0, 1)} - set(kind.places))
                    places = [(x, y) for x, y in places if 0 <= x <= width - W and 0 <= y <= height - H]
                    _, _, _, screen = self.copier.copy(0, 0, width, height)
                    for place, shown in zip(places, self.shows(kind, [(screen, x, y) for x, y in places])):
                        if shown:
                            first = first or time.monotonic()
                            kind.places.append(place)
                time.sleep(0.02)
            if kind.places:
                return
            raise CheckFailed(f"bench/wayland.py: {kind.name}'s picture never showed "
                              f"(its window: {self.sway.view_of(pid)})")
        finally:
            self.end(pid)

    def band(self, kind):
        """One copy of the row in the middle of the picture at all of the
        kind's places: its moment, and that row at each place."""
        row = H // 2
        left = min(x for x, _ in kind.places)
        top = min(y for _, y in kind.places) + row
        right = max(x for x, _ in kind.places) + W
        bottom = max(y for _, y in kind.places) + row + 1
        moment, _, _, pixels = self.copier.copy(left, top, right - left, bottom - top)
        return moment, [pixels.row(x - left, y + row - top, W) for x, y in kind.places]

    def time_start(self, kind, stamps):
        """Milliseconds from the spawn to the kind's picture on the output;
        the process id, and the spawn's and the picture's moments in
        nanoseconds."""
        extra = {}
        if kind.stamped:
            extra = {"LD_PRELOAD": os.path.abspath(os.path.join(self.build, "bench/libkav_startup_stamps.so")),
                     "KAV_STAMPS": stamps}
        _, before = self.band(kind)
        pid, start = self.spawn(kind, extra)
        try:
            # (moment of the look, place, row seen, whole copy, its moment)
            pending = []
            changed = time.monotonic()
            deadline = changed + 20
            while time.monotonic() < deadline:
                time.sleep(LOOK_PAUSE)
                moment, rows = self.band(kind)
                for (x, y), row, old in zip(kind.places, rows, before):
                    if row != old:
                        whole_moment, _, _, whole = self.copier.copy(x, y, W, H)
                        pending.append((moment, row, whole, whole_moment))
                        changed = time.monotonic()
                before = rows
                if pending and (time.monotonic() - changed >= STILL or len(pending) >= MOST_COPIES):
                    verdicts = self.shows(kind, [(whole, 0, 0) for _, _, whole, _ in pending])
                    for (look, row, whole, whole_moment), shown in zip(pending, verdicts):
                        if shown:
                            seen = look if whole.row(0, H // 2, W) == row else whole_moment
                            seen = int(seen * 1e9)
                            return (seen - start) / 1e6, pid, start, seen
                    pending = []
                if os.waitpid(pid, os.WNOHANG) != (0, 0):
                    raise CheckFailed(f"bench/wayland.py: {kind.name} ended before its picture showed")
            raise CheckFailed(f"bench/wayland.py: {kind.name}'s picture never showed")
        finally:
            self.end(pid)

    def peak_rss(self, kind):
        """Peak resident memory in MiB after PEAK_RSS_AFTER seconds, and how
        many GL driver libraries the process maps."""
        pid, _ = self.spawn(kind)
        try:
            time.sleep(PEAK_RSS_AFTER)
            with open(f"/proc/{pid}/status") as f:
                hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
            return hwm / 1024, len(gl_drivers(pid))
        finally:
            self.end(pid)


def kinds(build, frames_dir, split):
    """What is timed, in the order of a round."""
    frame1 = os.path.abspath(os.path.join(frames_dir, "frame01.jpg"))
    program = os.path.abspath(os.path.join(build, "kav-rezidavez"))
    bare = os.path.abspath(os.path.join(build, "bench/bench_bare_window"))
    floor = os.path.abspath(os.path.join(build, "bench/bench_bare_decoding"))
    found = [
        Kind("program", [program], frame=0),
        Kind("bare", [bare]),
        Kind("bare_on_activation", [bare, "--on-activation"]),
        Kind("floor", [floor]),
        Kind("swayimg", ["/usr/bin/swayimg", "-s", "real", frame1], frame=1),
        Kind("imv", ["/usr/bin/imv-wayland", "-s", "none", frame1], frame=1, own_decoder=True),
    ]
    if split:
        found.append(Kind("program_stamped", [program], frame=0, stamped=True))
    return found


def startup(bench, kinds, runs, stamps, launches):
    """Each kind's start-up in milliseconds, one a round (None where a peer
    missed its picture). The stamped runs' launches go to the file launches,
    their stamps to the file stamps."""
    for kind in kinds:
        bench.locate(kind)
    open(stamps, "w").close()
    times = {kind.name: [] for kind in kinds}
    with open(launches, "w") as launched:
        for _ in range(runs):
            for kind in kinds:
                try:
                    ms, pid, start, seen = bench.time_start(kind, stamps)
                except CheckFailed as failure:
                    # A peer that showed its picture somewhere unforeseen
                    # costs its own figure, not the row.
                    if kind.name not in PEERS:
                        raise
                    bench.log.write(f"{failure}\n".encode())
                    times[kind.name].append(None)
                    continue
                times[kind.name].append(ms)
                if kind.stamped:
                    launched.write(f"{ms:.2f} {pid} {start} {seen}\n")
    return times


def memory(bench, kinds, runs=2):
    """Peak RSS in MiB of the kinds that run on their own (not the stamped
    one, nor the bare window's and the floor's variants), and the GL driver
    libraries the program maps, one a run."""
    rss, gl = {}, []
    for _ in range(runs):
        for kind in kinds:
            if kind.stamped or kind.name in ("bare_on_activation", "floor"):
                continue
            mib, libraries = bench.peak_rss(kind)
            rss.setdefault(kind.name, []).append(mib)
            if kind.name == "program":
                gl.append(libraries)
    return rss, gl
