"""Frames round the ring of the animation, as the checks see them: each look is
a list of (moment, frame) pairs."""

from kavtest.constants import FRAMES


def ring(frame, move=1):
    """The frame `move` places on from `frame` (1..18) round the ring."""
    return (frame - 1 + move) % FRAMES + 1


def step(a, b):
    """The move from frame a to frame b round the ring of 18, in -8..9."""
    d = (b - a) % FRAMES
    return d - FRAMES if d > FRAMES // 2 else d


def moves(frames):
    return [step(a, b) for (_, a), (_, b) in zip(frames, frames[1:])]


def moves_in(looks):
    """The moves seen within each of several looks (series), none across the
    gap between two looks, in which their screenshots were being told."""
    return [m for look in looks for m in moves(look)]


def shown(looks):
    """The frames of several looks, for a check's message: a frame seen in
    several looks in a row is written once, with their number."""
    def runs(look):
        frames = [f for _, f in look]
        out = []
        for i, f in enumerate(frames):
            if i == 0 or frames[i - 1] != f:
                out.append([f, 0])
            out[-1][1] += 1
        return " ".join(f"{f}x{n}" if n > 1 else str(f) for f, n in out)
    return " | ".join(runs(look) for look in looks)


def pace(looks):
    """Seconds per frame of the run that several looks followed, either way
    round, or None where it did not move."""
    advance = abs(sum(moves_in(looks)))
    seconds = sum(look[-1][0] - look[0][0] for look in looks if look)
    return seconds / advance if advance > 0 and seconds > 0 else None
