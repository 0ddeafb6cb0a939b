"""A long run at the fastest pace: the pointer rests on the left edge of the
frame (pace 0) while the start-up run goes on for ten minutes (--minutes).
Resident memory must stay flat; the passes per second are recorded along the
way, from the program's own pump counter (judges.pump_counter, which fails
where gdb cannot find it). At the end the run still goes, and Esc ends it
within a second.
"""

import time

import pytest

from kavtest.desktop import point
from kavtest.judges import changes, ended, pump_counter, sequence, watch

pytestmark = pytest.mark.desktops("x-openbox")

# The frame's left edge, where Delay is 0 and a pass is the pump alone.
LEFT_EDGE = (2, 300)
WARM_UP = 60                     # seconds before memory is expected to settle
GROWTH_KB = 1024
ESC_WITHIN = 1.0


def moves_on(screen, program):
    """That the run goes on at the fastest pace: different frames follow one
    another on the screen. At this pace they come faster than looks can
    follow them in order, so any three different frames will do."""
    ok, seen = watch(screen, program, lambda pairs, _: len(set(changes(pairs))) >= 3)
    pairs = [(t, f) for t, f, _ in seen]
    assert ok, f"the run does not go on with the pointer on the left edge: {sequence(pairs)[-200:]}"


def test_a_long_run_at_the_fastest_pace_keeps_memory_flat(request, desktop, screen, viewer):
    minutes, interval = request.config.getoption("--minutes"), request.config.getoption("--interval")
    point(desktop, viewer, *LEFT_EDGE)
    moves_on(screen, viewer)
    counter = pump_counter(viewer)

    seconds = minutes * 60
    started = time.monotonic()
    samples = []
    first = last = None
    print("   time    RSS kB   CPU s   passes/s", flush=True)
    while viewer.running():
        now = time.monotonic() - started
        rss, cpu, count = viewer.rss_kb(), viewer.cpu_seconds(), counter()
        rate = f"{(count - last[1]) / (now - last[0]):9.0f}" if last else ""
        last = (now, count)
        first = first or last
        samples.append((now, rss))
        print(f"{now:7.0f} s {rss:9d} {cpu:7.1f} {rate}", flush=True)
        if now >= seconds:
            break
        # The soak's length is its subject: it samples at a steady interval.
        time.sleep(min(interval, seconds - now))
    assert viewer.running(), \
        f"the program did not run for {minutes:g} minutes: exit {viewer.wait_end(1)}: {viewer.stderr()[-300:]!r}"
    if last[0] > first[0]:
        print(f"passes per second over the soak: {(last[1] - first[1]) / (last[0] - first[0]):.0f} on average",
              flush=True)
    settled = [rss for t, rss in samples if t >= min(WARM_UP, seconds / 2)]
    assert settled[-1] - settled[0] <= GROWTH_KB and max(settled) - settled[0] <= GROWTH_KB, \
        (f"resident memory grew more than {GROWTH_KB} kB after the warm-up: {settled[0]} kB -> {settled[-1]} kB, "
         f"highest {max(settled)} kB")
    moves_on(screen, viewer)
    since = viewer.moment()
    desktop.key("Escape")
    ended(viewer, 0, ESC_WITHIN, since=since)
