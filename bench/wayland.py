#!/usr/bin/python3
"""The Wayland row of bench/run: start-up, memory and the pass on a headless
sway of our own (kavtest.wayland), natively, with no Xwayland.

    bench/wayland.py OUT BUILD FRAMES_DIR RUNS

Start-up is timed from the spawn to the moment the compositor showed frame 1
(or the bare window's colour, or the peers' picture of frame 1 at 1:1), told
by the screen copy that stamps each copy with the moment its picture was put on
the output. sway composites with pixman, and its headless output is set to 500 Hz,
so that it shows a new picture within 2 ms; a look copies one row of the
picture and the next look follows 1 ms later. A look is made only as often as
the two cores allow, so the moment seen may come a few milliseconds after the
first picture: the same for every kind. The kinds run in interleaved rounds, one run each a round:

    program           the release build
    program_no_gl     the same with a buffer integration that does not exist
    bare              a bare Qt window (bench_bare_window)
    bare_no_gl        the same with a buffer integration that does not exist
    bare_on_activation  the bare window painting from its first activation
    program_stamped   the program with its start-up stamps (the split)
    swayimg, imv      the two image viewers showing frame01.jpg at 1:1

Prints `name value unit` lines, one a run (wayland_startup_<kind>_ms,
wayland_peak_rss_<kind>_mb, wayland_gl_libraries_<kind>, and bench_pass's
lines as wayland_pass_...), and writes OUT/wayland_launches.txt and
OUT/wayland_stamps.txt for bench/startup_split.py.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

from kavtest import seat
from kavtest.processes import program_env
from kavtest import wayland
from kavtest.wayland import Sway

TOLERANCE = 8             # per channel, for a decoder's rounding
BAD_SHARE = 0.02          # of a picture's pixels, for a cursor or rounding
W, H = 900, 600
LOOK_PAUSE = 0.001        # seconds between two looks
PEERS = ("swayimg", "imv")
NO_GL = {"QT_WAYLAND_CLIENT_BUFFER_INTEGRATION": "kav-none"}
# Libraries of a GL driver in a process's memory map.
GL_NAMES = ("libLLVM", "_dri.so", "libgallium", "libEGL_mesa", "libGLX_mesa")


def pixman_sway(spawn):
    """kavtest's spawn, with sway told to composite with pixman: wlroots'
    default here is GL on llvmpipe, whose every picture costs the processor
    time the programs under test need, and each look asks for one."""
    def spawn_with_pixman(argv, env, **options):
        if argv[0] == "sway":
            env = dict(env, WLR_RENDERER="pixman")
        return spawn(argv, env, **options)
    return spawn_with_pixman


wayland.spawn = pixman_sway(wayland.spawn)


class RawCopy(seat.ScreenCopy):
    """The screen copy, leaving the pixels as the compositor gave them."""

    def _rgb(self, upside_down):
        form, width, height, stride = self.shape
        rows = [self.pixels[r * stride:r * stride + width * 4] for r in range(height)]
        if upside_down:
            rows.reverse()
        mode = "BGRX" if seat.CHANNELS[form] == (2, 1, 0) else "RGBX"
        return width, height, Image.frombytes("RGB", (width, height), b"".join(rows), "raw", mode)


def bad_share(got, want):
    """Share of the pixels that differ by more than TOLERANCE in a channel."""
    diff = ImageChops.difference(got, want).convert("RGB")
    over = [c.point(lambda v: 255 if v > TOLERANCE else 0) for c in diff.split()]
    mask = ImageChops.lighter(ImageChops.lighter(over[0], over[1]), over[2])
    return mask.histogram()[255] / (got.width * got.height)


def probe_row(want, unlike):
    """The row of the picture that differs most from the most similar of the
    unlike pictures (and from black): one row tells it from them."""
    best, best_score = 0, -1.0
    black = Image.new("RGB", (W, 1))
    for r in range(0, H, 3):
        row = want.crop((0, r, W, r + 1))
        score = min([bad_share(row, black)] + [bad_share(row, u.crop((0, r, W, r + 1))) for u in unlike])
        if score > best_score:
            best, best_score = r, score
    return best


class Kind:
    def __init__(self, name, argv, want, env=None, stamped=False, allowed=BAD_SHARE, any_of=None):
        self.name, self.argv, self.want, self.env, self.stamped = name, argv, want, env or {}, stamped
        self.allowed = allowed
        # What tells the kind's place: the program plays on from frame 1, so
        # any of the frames will do.
        self.any_of = any_of or [want]
        self.places = []


class Bench:
    def __init__(self, out, build, frames_dir, work):
        self.out, self.build, self.work = out, build, work
        self.sway = Sway(work, "wayland", xwayland=False)
        self.sway.swaymsg("output HEADLESS-1 mode 1280x1024@500Hz")
        self.copier = RawCopy(self.sway.socket)
        self.base_env = program_env(work, "wayland", WAYLAND_DISPLAY=self.sway.socket,
                                    QT_LOGGING_RULES="qt.qpa.*=false")
        frames = [Image.open(os.path.join(frames_dir, f"frame{n:02d}.jpg")).convert("RGB") for n in range(1, 19)]
        self.frames = frames
        self.frame1 = frames[0]
        self.frame1_row = probe_row(frames[0], frames[1:])
        self.log = open(os.path.join(out, "wayland.log"), "ab")

    def spawn(self, kind, extra_env=None):
        env = dict(self.base_env, **kind.env, **(extra_env or {}))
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

    def row_shows(self, kind, row):
        """Whether the row shows at any of the kind's places; one copy of the
        band that holds the row at all of them."""
        left = min(x for x, _ in kind.places)
        top = min(y for _, y in kind.places) + row
        bottom = max(y for _, y in kind.places) + row + 1
        right = max(x for x, _ in kind.places) + W
        _, _, _, got = self.copier.copy(left, top, right - left, bottom - top)
        want = kind.want.crop((0, row, W, row + 1))
        for x, y in kind.places:
            line = got.crop((x - left, y + row - top, x - left + W, y + row - top + 1))
            if bad_share(line, want) <= kind.allowed:
                return (x, y)
        return None

    def shows_any(self, screen, place, kind):
        """Whether screen shows one of the kind's pictures at place: a row
        in the middle first, which rules out most places cheaply."""
        x, y = place
        row = screen.crop((x, y + H // 2, x + W, y + H // 2 + 1))
        whole = screen.crop((x, y, x + W, y + H))
        return any(bad_share(row, want.crop((0, H // 2, W, H // 2 + 1))) <= kind.allowed
                   and bad_share(whole, want) <= kind.allowed for want in kind.any_of)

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
                node = self.sway.view_of(pid)
                if kind.places and time.monotonic() > first + 3:
                    return
                if node:
                    r, inner, shape = node["rect"], node["window_rect"], node["geometry"]
                    vx, vy, vw, vh = r["x"] + inner["x"], r["y"] + inner["y"], inner["width"], inner["height"]
                    guesses = [(vx + 2, vy + 2), (vx, vy), (vx + (vw - W) // 2, vy + (vh - H) // 2),
                               (vx + (shape["width"] - W) // 2, vy + (shape["height"] - H) // 2)]
                    # One copy of the whole output, searched near each guess.
                    _, _, _, screen = self.copier.copy(0, 0, *self.sway.size)
                    for gx, gy in guesses:
                        for dx in range(-2, 3):
                            for dy in range(-2, 3):
                                place = (gx + dx, gy + dy)
                                if place not in kind.places and self.shows_any(screen, place, kind):
                                    if not kind.places:
                                        first = time.monotonic()
                                    kind.places.append(place)
                time.sleep(0.02)
            if kind.places:
                return
            # What the output showed instead, for the reader.
            _, width, height, got = self.copier.copy(0, 0, *self.sway.size)
            got.save(os.path.join(self.out, f"wayland_{kind.name}_not_found.png"))
            raise SystemExit(f"bench/wayland.py: {kind.name}'s picture never showed "
                             f"(its window: {self.sway.view_of(pid)})")
        finally:
            self.end(pid)

    def time_start(self, kind, stamps):
        extra = {}
        if kind.stamped:
            extra = {"LD_PRELOAD": os.path.abspath(os.path.join(self.build, "bench/libkav_startup_stamps.so")),
                     "KAV_STAMPS": stamps}
        pid, start = self.spawn(kind, extra)
        try:
            row = self.frame1_row if kind.want is self.frame1 else H // 2
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                # A pause between looks leaves the processors to the program:
                # a look costs sway a picture, and the machine has two cores.
                time.sleep(LOOK_PAUSE)
                place = self.row_shows(kind, row)
                if place:
                    moment = self.copier.last_moment
                    # The whole picture, once: a row alone could be a part
                    # painted. (The program may have moved on to frame 2.)
                    _, _, _, whole = self.copier.copy(*place, W, H)
                    if not any(bad_share(whole, want) <= kind.allowed for want in kind.any_of):
                        raise SystemExit(f"bench/wayland.py: {kind.name} matched in one row only")
                    seen = int(moment * 1e9)
                    return (seen - start) / 1e6, pid, start, seen
                if os.waitpid(pid, os.WNOHANG) != (0, 0):
                    raise SystemExit(f"bench/wayland.py: {kind.name} ended before its picture showed")
            raise SystemExit(f"bench/wayland.py: {kind.name}'s picture never showed")
        finally:
            self.end(pid)

    def peak_rss(self, kind):
        pid, _ = self.spawn(kind)
        try:
            time.sleep(4)
            with open(f"/proc/{pid}/status") as f:
                hwm = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
            with open(f"/proc/{pid}/maps") as f:
                libraries = {line.split()[-1] for line in f if any(n in line for n in GL_NAMES)}
            return hwm / 1024, len(libraries)
        finally:
            self.end(pid)


def capture_moment(copier):
    """Keeps each copy's moment on the copier, as the pixels go back."""
    plain = copier.copy

    def copy(x, y, width, height):
        result = plain(x, y, width, height)
        copier.last_moment = result[0]
        return result
    copier.copy = copy


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    out, build, frames_dir, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    work = tempfile.mkdtemp(prefix="kav-bench-wayland-")
    bench = Bench(out, build, frames_dir, work)
    capture_moment(bench.copier)
    frame1_path = os.path.abspath(os.path.join(frames_dir, "frame01.jpg"))
    program = os.path.abspath(os.path.join(build, "kav-rezidavez"))
    bare = os.path.abspath(os.path.join(build, "bench/bench_bare_window"))
    colour = Image.new("RGB", (W, H), (0x3a, 0x6e, 0xa5))
    kinds = [
        Kind("program", [program], bench.frame1, any_of=bench.frames),
        Kind("program_no_gl", [program], bench.frame1, NO_GL, any_of=bench.frames),
        Kind("bare", [bare], colour),
        Kind("bare_no_gl", [bare], colour, NO_GL),
        Kind("bare_on_activation", [bare, "--on-activation"], colour),
        Kind("program_stamped", [program], bench.frame1, stamped=True, any_of=bench.frames),
        Kind("swayimg", ["/usr/bin/swayimg", "-s", "real", frame1_path], bench.frame1),
        # imv decodes with FreeImage, whose chroma differs from libjpeg-turbo's
        # along sharp edges: 3.9 % of the pixels by more than TOLERANCE.
        Kind("imv", ["/usr/bin/imv-wayland", "-s", "none", frame1_path], bench.frame1, allowed=0.08),
    ]
    for kind in kinds:
        bench.locate(kind)
    stamps = os.path.abspath(os.path.join(out, "wayland_stamps.txt"))
    open(stamps, "w").close()
    with open(os.path.join(out, "wayland_launches.txt"), "w") as launches:
        for _ in range(runs):
            for kind in kinds:
                try:
                    ms, pid, start, seen = bench.time_start(kind, stamps)
                except SystemExit as failure:
                    # A peer that showed its picture somewhere unforeseen
                    # costs its own figure, not the row.
                    if kind.name not in PEERS:
                        raise
                    print(failure, file=sys.stderr, flush=True)
                    print(f"wayland_startup_{kind.name}_missed 1 count", flush=True)
                    continue
                print(f"wayland_startup_{kind.name}_ms {ms:.2f} ms", flush=True)
                if kind.stamped:
                    launches.write(f"{ms:.2f} {pid} {start} {seen}\n")
    for _ in range(2):
        for kind in kinds:
            if kind.stamped or kind.name == "bare_on_activation":
                continue
            rss, gl = bench.peak_rss(kind)
            print(f"wayland_peak_rss_{kind.name}_mb {rss:.2f} MiB", flush=True)
            print(f"wayland_gl_libraries_{kind.name} {gl} count", flush=True)
    # The pass and its floor, in turns.
    env = dict(bench.base_env)
    for _ in range(2):
        for who in ("program", "floor"):
            result = subprocess.run([os.path.join(build, "bench/bench_pass"), who, "3", "300"], env=env,
                                    capture_output=True, text=True, timeout=300)
            if result.returncode != 0:
                sys.exit(f"bench/wayland.py: bench_pass {who} failed: {result.stderr[-500:]}")
            for line in result.stdout.splitlines():
                print("wayland_" + line, flush=True)


if __name__ == "__main__":
    main()
