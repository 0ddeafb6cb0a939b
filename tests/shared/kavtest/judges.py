"""The judges of the end-to-end checks: one per question, each answering as
soon as its condition holds and failing, with what it saw, only once the one
generous deadline has passed.

- which frame is showing: showing()
- it plays: plays(), n distinct frames in order
- it holds: holds(), the same frame while the program makes several passes
- it ended with status S within T, with its one line: ended()
- the pace: passes_per_second(), from the program's own pump counter

A stretch of the program's life is measured in its own processor time, not
in wall-clock time: the pace is a busy count, so a pass costs the same
processor time however busy the machine is, and a judge that waits for
"several passes" waits for the same work on a quiet machine and a loaded one.
"""

import re
import shutil
import signal
import struct
import subprocess
import time

from kavtest.constants import FRAMES
from kavtest.processes import CheckFailed, wait_for

# Every judge's deadline. A program that does what it should answers within
# moments; only a failure, or a machine loaded many times over, waits it out.
DEADLINE = 30.0

# A look at the window for the judges that follow a run: long enough for the
# helper to see a frame come and go at the start pace, short enough to stop
# soon after the condition holds.
SLICE = 0.1

# How many passes at the start pace a frame must stay on screen to count as
# held: more than a key takes to act (one pump, then one pass), so a frame
# that is about to move is not taken for a held one.
HOLD_PASSES = 4


def ring(frame, move=1):
    """The frame `move` places on from `frame` (1..18) round the ring."""
    return (frame - 1 + move) % FRAMES + 1


def step(a, b):
    """The move from frame a to frame b round the ring of 18, in -8..9."""
    d = (b - a) % FRAMES
    return d - FRAMES if d > FRAMES // 2 else d


def sequence(seen):
    """The frames of (moment, frame) looks in order, each run of one frame
    written once, for a failure's message ("?" for a look with no clear
    frame)."""
    frames = ["?" if f is None else f for _, f in seen]
    return " ".join(str(f) for i, f in enumerate(frames) if i == 0 or frames[i - 1] != f)


def changes(seen):
    """The frames of the looks where the frame on show changed, unclear looks
    left out."""
    out = []
    for _, f in seen:
        if f is not None and (not out or out[-1] != f):
            out.append(f)
    return out


# ------------------------------------------------------------ which frame --

def showing(screen, program, within=DEADLINE):
    """The frame (1..18) on show: the first look that clearly shows one. A
    look caught mid-repaint is not clear and is followed by the next."""
    deadline = time.monotonic() + within
    while True:
        match = screen.look(program.window)
        if match["frame"]:
            return match["frame"]
        if time.monotonic() >= deadline or not program.running():
            raise CheckFailed(f"the window shows no clear frame: nearest frame {match['best']} with "
                              f"{match['bad']} differing pixels, next frame {match['second']} with "
                              f"{match['second_bad']} (kept: {match['path']})")


def watch(screen, program, until, within=DEADLINE):
    """Looks at the window, as fast as the desktop allows, until until(seen)
    holds for the (moment, frame) looks so far or the deadline passes; the
    verdict and the looks. Each look also carries the program's processor
    time at its moment (moment, frame, cpu), interpolated within a slice."""
    seen = []
    deadline = time.monotonic() + within
    while True:
        t0, c0 = time.monotonic(), program.cpu_seconds()
        looks = screen.series(program.window, SLICE)
        t1, c1 = time.monotonic(), program.cpu_seconds()
        rate = (c1 - c0) / (t1 - t0) if t1 > t0 else 0.0
        seen += [(t, f, c0 + (t - t0) * rate) for t, f in looks]
        pairs = [(t, f) for t, f, _ in seen]
        if until(pairs, seen):
            return True, seen
        if time.monotonic() >= deadline or not program.running():
            return False, seen


# ------------------------------------------------------------------ plays --

# The farthest two looks at a run may lie apart, frames on the ring: two
# looks far apart, as on a loaded machine, may be several frames apart, but
# not half the ring, where a run one way would look like one the other way.
MOST_FRAMES_BETWEEN_LOOKS = FRAMES // 2 - 1


def in_order(frames, direction):
    """Whether each change of frame is a move the given way (+1 forward, -1
    backward; either way, but one way, where None). Two looks far apart, as
    on a loaded machine, may lie several frames apart, so a move may be up
    to half the ring; a run the other way shows moves back."""
    moves = [step(a, b) for a, b in zip(frames, frames[1:])]
    most = MOST_FRAMES_BETWEEN_LOOKS
    if direction is None:
        return all(0 < abs(m) <= most for m in moves) and len({m > 0 for m in moves}) <= 1
    return all(0 < m * direction <= most for m in moves)


def plays(screen, program, frames=3, direction=None, ordered=True, within=DEADLINE):
    """That the animation plays: `frames` distinct frames follow one another
    on the screen, in order (forward, backward, or either way where
    direction is None). A run far faster than the looks shows its frames in
    no order: with ordered=False any `frames` distinct frames will do.
    Returns the looks; fails with them."""
    def enough(pairs, _):
        shown = changes(pairs)
        if not ordered:
            return len(set(shown)) >= frames
        return len(shown) >= frames and in_order(shown[-frames:], direction)

    ok, seen = watch(screen, program, enough, within)
    way = {None: "", 1: " forward", -1: " backward"}[direction] if ordered else ""
    pairs = [(t, f) for t, f, _ in seen]
    assert ok, (f"the animation does not play{way}: wanted {frames} {'frames in order' if ordered else 'frames'}, "
                f"saw {sequence(pairs)}" + ("" if program.running() else " (the program ended)"))
    return seen


def start_pass_seconds(screen, program):
    """The processor time one pass takes at the start pace, measured on the
    start-up run itself: the program's time between the first and the last
    change of frame seen, over the frames they lie apart."""
    seen = plays(screen, program, frames=4, direction=+1)
    changed = [(c, f) for (_, f, c), (_, prev, _) in zip(seen[1:], seen) if f is not None and f != prev]
    (c0, _), (c1, _) = changed[0], changed[-1]
    passes = sum(step(a, b) for (_, a), (_, b) in zip(changed, changed[1:]))
    if passes <= 0 or c1 <= c0:
        raise CheckFailed(f"the start-up run gives no pace: {sequence([(t, f) for t, f, _ in seen])}")
    return (c1 - c0) / passes


# ------------------------------------------------------------------ holds --

def several_passes(program, stretch):
    """The stretch given, or HOLD_PASSES passes at the start pace of the
    program (its start_pass, from the start_pass fixture)."""
    return stretch if stretch is not None else HOLD_PASSES * program.start_pass


def holds(screen, program, stretch=None, within=DEADLINE):
    """The frame on show once one frame has stayed there while the program
    spent `stretch` seconds of its own processor time (several passes); a
    frame that is still moving is watched until it rests. Fails where no
    frame rests before the deadline. The stretch is several passes at the
    start pace unless given."""
    stretch = several_passes(program, stretch)
    def rested(_, seen):
        clear = [(f, c) for _, f, c in seen if f is not None]
        if not clear:
            return False
        last, since = clear[-1][0], clear[-1][1]
        for f, c in reversed(clear):
            if f != last:
                break
            since = c
        return clear[-1][1] - since >= stretch

    ok, seen = watch(screen, program, rested, within)
    pairs = [(t, f) for t, f, _ in seen]
    assert ok, f"no frame stays on show: {sequence(pairs)}"
    return changes(pairs)[-1]


def stays(screen, program, frame, stretch=None):
    """That `frame` stays on show, unmoved, while the program spends
    `stretch` seconds of its own processor time: for what must change
    nothing, where the time itself is what is judged."""
    stretch = several_passes(program, stretch)
    start = program.cpu_seconds()

    def moved_or_done(pairs, seen):
        return any(f is not None and f != frame for _, f in pairs) or seen[-1][2] - start >= stretch

    _, seen = watch(screen, program, moved_or_done)
    pairs = [(t, f) for t, f, _ in seen]
    assert program.running(), f"the program ended while frame {frame} should rest: {program.stderr()[-400:]!r}"
    assert changes(pairs) in ([frame], []), f"held frame {frame} moved: {sequence(pairs)}"
    assert changes(pairs), f"no clear frame while frame {frame} should rest: {sequence(pairs)}"


def settles(screen, program, before, stretch=None, within=DEADLINE):
    """The frame the window comes to rest on after a command given on held
    frame `before`: waits for the frame to change, then for it to rest.
    Where it never changes, the frame held (before) after the deadline."""
    ok, seen = watch(screen, program, lambda pairs, _: any(f not in (None, before) for _, f in pairs), within)
    if not ok:
        return before
    return holds(screen, program, stretch, within)


# ------------------------------------------------------------------ ended --

def ended(program, status, within, line=None, since=None):
    """That the program ends with `status` within `within` seconds of its
    own time from `since` (a Program.moment(); its start where not given),
    and, where `line` (a regular expression) is given, that its standard
    error ends with one line of its own that matches it. Returns the
    standard error."""
    code = program.wait_end(max(within, 1.0) + DEADLINE / 4)
    if code is None:
        program.kill()
        raise CheckFailed(f"the program did not end: still running {max(within, 1.0) + DEADLINE / 4:.0f} s later")
    seconds = program.own_seconds(since or (program.started, 0.0))
    said = program.stderr()
    name = f" ({signal.Signals(-code).name})" if code < 0 else ""
    assert code == status, f"exit {code}{name}, wanted {status}; standard error: {said[-400:]!r}"
    assert seconds[0] <= within, f"ended after {quit_time(seconds)}, wanted within {within} s"
    if line is not None:
        lines = [text for text in said.splitlines() if text.strip()]
        ours = [text for text in lines if text.startswith("kav-rezidavez: ")]
        assert lines and re.fullmatch(line, lines[-1]), f"last line {lines[-1:]!r}, wanted {line!r}"
        assert len(ours) == 1, f"{len(ours)} lines of the program's: {ours!r}"
    return said


def quit_time(seconds):
    """Program.own_seconds for a message."""
    if seconds is None:
        return "no end"
    own, whole, left_out = seconds
    return f"{own * 1000:.0f} ms ({whole * 1000:.0f} ms, {left_out * 1000:.0f} ms of them waiting for a processor)"


# ------------------------------------------------------------------- pace --

def pump_counter(program):
    """Reads the window's pump counter (one count a pass) from the running
    program's memory: gdb says once where it lies, then each read is one of
    /proc/PID/mem, which does not stop the program. Fails where gdb cannot
    find it, so that a renamed counter cannot pass unseen."""
    if shutil.which("gdb") is None:
        raise CheckFailed("gdb is missing, and the pass count is read through it (tools/install-deps test)")
    out = subprocess.run(["gdb", "-p", str(program.pid), "-batch", "-nx", "-ex", "thread 1",
                          "-ex", "frame function main", "-ex", "print/x (unsigned long)&Window.PumpCount"],
                         capture_output=True, text=True, timeout=120)
    found = re.search(r"^\$1 = (0x[0-9a-f]+)", out.stdout, re.M)
    if not found:
        raise CheckFailed("gdb found no pump counter (the window's PumpCount, in main's Window): "
                          + (out.stdout + out.stderr)[-600:])
    address = int(found.group(1), 16)

    def read():
        with open(f"/proc/{program.pid}/mem", "rb") as mem:
            mem.seek(address)
            return struct.unpack("=Q", mem.read(8))[0]
    return read


def passes_per_second(program, counter, stretch):
    """The program's passes per second of its own processor time, counted
    over `stretch` seconds of that time."""
    c0, n0 = program.cpu_seconds(), counter()
    wait_for(lambda: program.cpu_seconds() - c0 >= stretch, f"the program to run {stretch} s", DEADLINE)
    c1, n1 = program.cpu_seconds(), counter()
    if c1 <= c0:
        raise CheckFailed("the program used no processor time")
    return (n1 - n0) / (c1 - c0)
