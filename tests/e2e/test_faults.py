"""Faults a desktop program meets, each injected while the animation plays,
one row of a table each: standard error closed or a pipe nobody reads, the
program stopped, the display server frozen, memory refused, the window
manager replaced, and the display lost under a standard error that cannot
take the program's line.

After a fault the program either plays on (frames follow one another on the
screen) and ends with status 0 on Esc, or ends by itself with status 1 and
its one line on standard error, where standard error can be read. It never
hangs, dies by a signal or ends silently.

On Xvfb with openbox and on a headless sway with the program native; the
window manager's row has no meaning on sway and exists on X alone. The rows
that lose the display each have a desktop of their own; the others share the
module's, each with a program of its own.
"""

import os
import shutil
import signal
import subprocess
import time

import pytest

from kavtest.judges import DEADLINE, changes, ended, plays, watch
from kavtest.processes import CheckFailed, wait_for
from kavtest.program import expect_no_core
from kavtest.screens import Screen

pytestmark = pytest.mark.desktops("x-openbox", "sway-native")

# How long a fault lasts: long enough for every timer and buffer on the way to
# run out, short enough to keep the table quick. The time itself is the
# fault: the program, or its display server, does nothing for that long.
FROZEN = 5.0
# How long the program may take to end by itself once its display is gone,
# or once memory was refused.
ENDS_WITHIN = 5.0
# How long Esc may take to end it after a fault it came through.
QUITS_WITHIN = 5.0

# The program's line on standard error.
ITS_LINE = r"kav-rezidavez: .+"


def standard_error(program):
    """What the program's descriptor 2 is: a file, /dev/null, or a socket
    where the display connection took its place."""
    try:
        return os.readlink(f"/proc/{program.pid}/fd/2")
    except FileNotFoundError:
        return "closed"


# ------------------------------------------------------------------ starts --

class Start:
    """How a row starts the program: through `wrapper`, with standard error
    the writing end of a named pipe where `pipe`. `readable` where standard
    error is the work folder's file, where the program's line can be read."""

    def __init__(self, wrapper=(), pipe=False):
        self.wrapper, self.pipe = wrapper, pipe
        self.readable = not wrapper

    def launch(self, launch, desktop, name):
        wrapper, reader = self.wrapper, None
        if self.pipe:
            path = os.path.join(desktop.workdir, f"{name}.fifo")
            os.mkfifo(path)
            # Ours alone (not inherited), and open before the program's end
            # is, so that its opening does not wait.
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            wrapper = (*wrapper, path)
        # Core dumps allowed, so that a crash would leave its core in the
        # work folder, where the row looks.
        program = launch(wrapper=wrapper, name=name, core_dumps=True)
        program.reader = reader
        return program


# A silencing script's start: the program with standard error closed.
CLOSED = ("sh", "-c", 'exec "$0" 2>&-')
# Qt notes a missing runtime folder, and verbose logging rules make it write
# more as it connects: lines that must not reach the display connection.
# env and sh both exec, so the program keeps the process id started.
TALKING = ("env", "-u", "XDG_RUNTIME_DIR", "QT_LOGGING_RULES=qt.qpa.*=true")
# A launcher's log: standard error the writing end of a pipe (here a named
# one, so that the program keeps its process id), whose reader goes away.
TO_PIPE = ("sh", "-c", 'exec "$1" 2>"$0"')

PLAIN = Start()
CLOSED_AND_TALKING = Start((*TALKING, *CLOSED))
CLOSED_QUIET = Start(CLOSED)
PIPE = Start(TO_PIPE, pipe=True)


# ------------------------------------------------------------------ faults --

def lose_display(desktop, _screen, program):
    desktop.crash()


def reader_gone_then_display(desktop, _screen, program):
    """What the program wrote so far is read, then the reader goes away."""
    written = b""
    try:
        while chunk := os.read(program.reader, 65536):
            written += chunk
    except BlockingIOError:
        pass
    os.close(program.reader)
    if written:
        print(f"  (the program wrote to the pipe: {written[-300:]!r})", flush=True)
    desktop.crash()


def stop_program(desktop, _screen, program):
    os.kill(program.pid, signal.SIGSTOP)
    try:
        # The stretch the program does nothing is the fault itself.
        time.sleep(FROZEN)
    finally:
        os.kill(program.pid, signal.SIGCONT)


def freeze_server(desktop, screen, program):
    """The display server (Xvfb, or sway) stops for a while: nothing of ours
    talks to it meanwhile."""
    desktop.server.send_signal(signal.SIGSTOP)
    try:
        # The stretch the server answers nothing is the fault itself.
        time.sleep(FROZEN)
    finally:
        desktop.server.send_signal(signal.SIGCONT)
    # Resumed, a compositor first shows the picture it showed when it froze,
    # while the program has played on meanwhile: the fault lasts until the
    # screen changes, and the run is judged from the picture after.
    watch(screen, program, lambda pairs, _: len(changes(pairs)) >= 2)


def hidden(place, _before):
    return not place["viewable"]


def shown(place, _before):
    return place["viewable"]


def moved(place, before):
    return (place["x"], place["y"]) != (before["x"], before["y"])


def refuse_memory(desktop, _screen, program):
    """The address space limited to what the program holds plus 1 MB, then
    its window hidden, shown and moved, and keys typed: each asks for memory.
    Each step is taken once the one before shows on the desktop."""
    if shutil.which("prlimit") is None:
        pytest.skip("missing here: prlimit (tools/install-deps test installs it)")
    held = program.status_kb("VmSize")
    subprocess.run(["prlimit", f"--pid={program.pid}", f"--as={(held + 1024) * 1024}"], check=True,
                   capture_output=True, timeout=30)
    print(f"  (address space limited to {held + 1024} KiB)", flush=True)
    if desktop.kind.startswith("sway"):
        target = f"[pid={program.pid}]"
        steps = [(lambda c=command: desktop.swaymsg(f"{target} {c}"), effect)
                 for command, effect in (("move scratchpad", hidden), ("scratchpad show", shown),
                                         ("move position 40 30", moved))]
    else:
        window = program.window
        steps = [(lambda c=command: desktop.xdotool(*c), effect)
                 for command, effect in ((("windowminimize", window), hidden), (("windowactivate", window), shown),
                                         (("windowmove", window, 40, 30), moved))]
    # Hold, step, run again: what follows is judged on the screen.
    steps.append((lambda: desktop.type("*.+"), None))
    for (step, effect), name in zip(steps, ("hide", "show", "move", "keys")):
        # Ending by itself with its line is one of the two outcomes allowed:
        # once it has, there is no window left to act on.
        if not program.running():
            return
        try:
            before = program.geometry()
            step()
            if effect is not None:
                wait_for(lambda: not program.running() or effect(program.geometry(), before),
                         f"the window's {name} to show on the desktop, or the program to end", DEADLINE)
        except CheckFailed:
            if program.running():
                raise
            return


def replace_wm(desktop, _screen, program):
    desktop.wm.send_signal(signal.SIGKILL)
    desktop.wm.wait(timeout=5)
    desktop.processes.forget(desktop.wm)
    desktop.start_wm()


# ------------------------------------------------------------------- judge --

def ends(program, start, since):
    """Status 1 soon after `since`, and where standard error can be read its
    one line there, the program's."""
    said = ended(program, 1, ENDS_WITHIN, line=ITS_LINE if start.readable else None, since=since)
    if start.readable:
        lines = [line for line in said.splitlines() if line.strip()]
        assert len(lines) == 1, f"more than its one line on standard error: {lines[-5:]!r}"


def plays_on(desktop, screen, program, start, may_end, since):
    """It plays on and ends with status 0 on Esc, having reported no failure;
    or, where `may_end`, it ends by itself (ends)."""
    try:
        # Found again: a window that was moved or shown anew has a new place.
        program.find_window()
        plays(screen, program)
    except (AssertionError, OSError) as failure:
        # A judge looking at a program that has just ended finds its window,
        # or its entry in /proc, gone.
        code = program.wait_end(1.0)
        if code is None:
            if isinstance(failure, OSError):
                raise
            raise AssertionError(f"{failure}; its standard error: {standard_error(program)}") from None
        if not may_end:
            name = f" ({signal.Signals(-code).name})" if code < 0 else ""
            raise AssertionError(f"it ended: exit {code}{name}"
                                 + (f"; {program.stderr()[-300:]!r}" if start.readable else "")) from None
        ends(program, start, since)
        print("  (it ended by itself with status 1)", flush=True)
        return
    quit_at = program.moment()
    desktop.key("Escape")
    said = ended(program, 0, QUITS_WITHIN, since=quit_at)
    if start.readable:
        ours = [line for line in said.splitlines() if line.startswith("kav-rezidavez: ")]
        assert not ours, f"a failure reported: {ours!r}"


def play_then(screen, program, fault, desktop):
    """Sees it play, then injects the fault; the moment after it."""
    program.find_window()
    seen = plays(screen, program)
    print(f"  (playing before the fault: {len(seen)} looks)", flush=True)
    fault(desktop, screen, program)
    return program.moment()


def plays_on_after(desktop, screen, launch, start, fault, may_end):
    program = start.launch(launch, desktop, fault.__name__ if fault else "closed_at_start")
    since = play_then(screen, program, fault, desktop) if fault else program.moment()
    plays_on(desktop, screen, program, start, may_end, since)
    expect_no_core(desktop.workdir)


# ------------------------------------------------------------------- table --

@pytest.mark.parametrize("start, fault, may_end", [
    pytest.param(CLOSED_AND_TALKING, None, False, id="standard error closed at start, a toolkit line forced"),
    pytest.param(PLAIN, stop_program, False, id=f"the program stopped for {FROZEN:g} s and resumed"),
    pytest.param(PLAIN, freeze_server, False, id=f"the display server frozen for {FROZEN:g} s and resumed"),
    pytest.param(PLAIN, refuse_memory, True, id="memory refused mid-play"),
])
def test_after_the_fault_it_plays_on_or_ends(desktop, screen, launch, start, fault, may_end):
    plays_on_after(desktop, screen, launch, start, fault, may_end)


@pytest.mark.desktops("x-openbox")
@pytest.mark.parametrize("start, fault, may_end", [
    pytest.param(PLAIN, replace_wm, False, id="the window manager killed and another started"),
])
def test_after_the_window_manager_fault_it_plays_on(desktop, screen, launch, start, fault, may_end):
    plays_on_after(desktop, screen, launch, start, fault, may_end)


@pytest.mark.parametrize("start, fault", [
    pytest.param(CLOSED_QUIET, lose_display, id="standard error closed when the display goes"),
    pytest.param(PIPE, reader_gone_then_display, id="standard error a pipe with no reader when the display goes"),
])
def test_display_lost_ends_it(new_desktop, kav, start, fault):
    desktop = new_desktop()
    screen = Screen(desktop, kav.helper, kav.frames_dir)
    program = start.launch(lambda **options: desktop.launch(kav.program, **options), desktop, "program")
    since = play_then(screen, program, fault, desktop)
    ends(program, start, since)
    expect_no_core(desktop.workdir)
