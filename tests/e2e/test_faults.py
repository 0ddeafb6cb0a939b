#!/usr/bin/env python3
"""Faults a desktop program meets, each injected while the animation plays,
one row of a table each: standard error closed or a pipe nobody reads, the
program stopped, the display server frozen, memory refused, the window
manager replaced, and the display lost under a standard error that cannot
take the program's line.

After a fault the program either plays on (frames follow one another on the
screen, kavtest.screens.plays_on) and ends with status 0 on Esc, or ends by
itself with status 1 and its one line on standard error, where standard error
can be read. It never hangs, dies by a signal or ends silently.

--desktop picks where: Xvfb with openbox, or a headless sway with the program
native; a row that has no meaning on a desktop (the window manager on sway)
is left out there.
"""

import errno
import os
import signal
import subprocess
import sys
import time

from kavtest.checks import main, X_TOOLS
from kavtest.desktop import start_desktop
from kavtest.processes import CheckFailed, forget, log, stop_all
from kavtest.program import expect_esc_quits, expect_no_core
from kavtest.screens import sequence, window_plays_on


# How long a fault lasts: long enough for every timer and buffer on the way to
# run out, short enough to keep the table quick.
FROZEN = 5.0
# How long the program may take to end by itself once its display is gone.
ENDS_WITHIN = 5.0

# What follows a fault.
PLAYS, ENDS, PLAYS_OR_ENDS = "plays on", "ends with status 1", "plays on or ends with status 1"

X, SWAY = "x", "sway"

# A silencing script's start: the program with standard error closed.
CLOSED = ("sh", "-c", 'exec "$0" 2>&-')
# A launcher's log: standard error the writing end of a pipe (here a named
# one, so that the program keeps its process id), whose reader goes away.
TO_PIPE = ("sh", "-c", 'exec "$1" 2>"$0"')


def standard_error(program):
    """What the program's descriptor 2 is: a file, /dev/null, or a socket
    where the display connection took its place."""
    try:
        return os.readlink(f"/proc/{program.pid}/fd/2")
    except FileNotFoundError:
        return "closed"


def signal_name(code):
    return f" ({signal.Signals(-code).name})" if code is not None and code < 0 else ""


# ------------------------------------------------------------------ starts --

class Start:
    """How a row starts the program; `readable` when its standard error is
    the work folder's file, where the program's line can be read."""

    def __init__(self, wrapper=(), unset=(), set_env=None, pipe=False):
        self.wrapper, self.unset, self.set_env, self.pipe = wrapper, unset, set_env or {}, pipe
        self.readable = not wrapper

    def launch(self, desktop, args, name):
        # A new dict: on X the desktop's tools share the old one.
        desktop.env = {k: v for k, v in desktop.env.items() if k not in self.unset} | self.set_env
        wrapper, reader = self.wrapper, None
        if self.pipe:
            path = os.path.join(desktop.workdir, "stderr.fifo")
            os.mkfifo(path)
            # Ours alone (not inherited), and open before the program's end
            # is, so that its opening does not wait.
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            wrapper = (*wrapper, path)
        program = desktop.launch(args.program, wrapper=wrapper, name=name, core_dumps=True)
        program.reader = reader
        return program


PLAIN = Start()
# Qt notes a missing runtime folder, and verbose logging rules make it write
# more as it connects: lines that must not reach the display connection.
CLOSED_AND_TALKING = Start(CLOSED, unset=("XDG_RUNTIME_DIR",), set_env={"QT_LOGGING_RULES": "qt.qpa.*=true"})
CLOSED_QUIET = Start(CLOSED)
PIPE = Start(TO_PIPE, pipe=True)


# ------------------------------------------------------------------ faults --

def lose_display(desktop, program):
    desktop.crash()


def reader_gone_then_display(desktop, program):
    """What the program wrote so far is read, then the reader goes away."""
    written = b""
    try:
        while chunk := os.read(program.reader, 65536):
            written += chunk
    except BlockingIOError:
        pass
    os.close(program.reader)
    if written:
        log(f"  (the program wrote to the pipe: {written[-300:]!r})")
    desktop.crash()


def stop_program(desktop, program):
    os.kill(program.pid, signal.SIGSTOP)
    time.sleep(FROZEN)
    os.kill(program.pid, signal.SIGCONT)


def freeze_server(desktop, program):
    """The display server (Xvfb, or sway) stops for a while: nothing of ours
    talks to it meanwhile."""
    desktop.server.send_signal(signal.SIGSTOP)
    try:
        time.sleep(FROZEN)
    finally:
        desktop.server.send_signal(signal.SIGCONT)


def refuse_memory(desktop, program):
    """The address space limited to what the program holds plus 1 MB, then
    its window hidden, shown and moved, and keys typed: each asks for memory."""
    held = program.status_kb("VmSize")
    subprocess.run(["prlimit", f"--pid={program.pid}", f"--as={(held + 1024) * 1024}"], check=True,
                   capture_output=True, timeout=30)
    log(f"  (address space limited to {held + 1024} KiB)")
    if desktop.kind.startswith("sway"):
        target = f"[pid={program.pid}]"
        steps = [lambda c=command: desktop.swaymsg(f"{target} {c}")
                 for command in ("move scratchpad", "scratchpad show", "move position 40 30")]
    else:
        window = program.window
        commands = (("windowminimize", window), ("windowactivate", window), ("windowmove", window, 40, 30))
        steps = [lambda c=command: desktop.xdotool(*c) for command in commands]
    # Hold, step, run again.
    steps.append(lambda: desktop.type("*.+"))
    for step in steps:
        # Ending by itself with its line is one of the two outcomes allowed:
        # once it has, there is no window left to act on.
        if not program.running():
            return
        try:
            step()
        except CheckFailed:
            if program.running():
                raise
            return
        time.sleep(0.5)


def replace_wm(desktop, program):
    desktop.wm.send_signal(signal.SIGKILL)
    desktop.wm.wait(timeout=5)
    forget(desktop.wm)
    desktop.start_wm()


# ------------------------------------------------------------------- table --

BOTH = (X, SWAY)

ROWS = (
    # what, where, how it starts, the fault while it plays (None: the start is it), what follows
    ("standard error closed at start, a toolkit line forced", BOTH, CLOSED_AND_TALKING, None, PLAYS),
    ("standard error closed when the display goes", BOTH, CLOSED_QUIET, lose_display, ENDS),
    ("standard error a pipe with no reader when the display goes", BOTH, PIPE, reader_gone_then_display, ENDS),
    (f"the program stopped for {FROZEN:g} s and resumed", BOTH, PLAIN, stop_program, PLAYS),
    (f"the display server frozen for {FROZEN:g} s and resumed", BOTH, PLAIN, freeze_server, PLAYS),
    ("memory refused mid-play", BOTH, PLAIN, refuse_memory, PLAYS_OR_ENDS),
    ("the window manager killed and another started", (X,), PLAIN, replace_wm, PLAYS),
)


# ------------------------------------------------------------------- judge --

def expect_ends(program, checks, what, readable):
    code = program.wait_end(ENDS_WITHIN)
    if code is None:
        checks.fail(f"{what}: it ends by itself", f"still running {ENDS_WITHIN:g} s later")
        program.kill()
        return
    checks.expect(code == 1, f"{what}: it ends with status 1, not by a signal", f"exit {code}{signal_name(code)}")
    if readable:
        lines = [line for line in program.stderr().splitlines() if line.strip()]
        checks.expect(len(lines) == 1 and lines[0].startswith("kav-rezidavez: "),
                      f"{what}: its one line on standard error says why", repr(lines[-5:]))


def expect_plays_on(desktop, screen, program, checks, what, readable, may_end):
    ok, seen = False, []
    if program.running():
        try:
            # Found again: a window that was moved or shown anew has a new place.
            program.find_window()
            ok, seen = window_plays_on(screen, program.window, alive=program.running)
        except CheckFailed as error:
            if program.running():
                checks.fail(f"{what}: it plays on", str(error))
                return
    if not program.running():
        if may_end:
            expect_ends(program, checks, what, readable)
        else:
            code = program.wait_end(1)
            checks.fail(f"{what}: it plays on", f"it ended: exit {code}{signal_name(code)}"
                        + (f"; {program.stderr()[-300:]!r}" if readable else ""))
        return
    checks.expect(ok, f"{what}: it plays on", f"frames {' '.join(map(str, sequence(seen)))}; "
                  f"its standard error: {standard_error(program)}")
    expect_esc_quits(desktop, program, checks, f"{what}: Esc ends it with status 0")
    if readable:
        ours = [line for line in program.stderr().splitlines() if line.startswith("kav-rezidavez: ")]
        checks.expect(not ours, f"{what}: no failure reported", repr(ours))


def row(args, folder, checks, what, start, fault, after):
    desktop, screen = start_desktop(args, folder)
    program = start.launch(desktop, args, "program")
    if fault is not None:
        program.find_window()
        ok, seen = window_plays_on(screen, program.window)
        if not ok:
            raise CheckFailed(f"it does not play before the fault: frames {sequence(seen)}")
        log(f"  (playing before the fault: frames {' '.join(map(str, sequence(seen)))})")
        fault(desktop, program)
    if after == ENDS:
        expect_ends(program, checks, what, start.readable)
    else:
        expect_plays_on(desktop, screen, program, checks, what, start.readable, after == PLAYS_OR_ENDS)
    expect_no_core(checks, what, folder)


def body(args, workdir, checks):
    here = SWAY if args.desktop.startswith("sway-") else X
    # Each row's desktop lives in a folder of its own in here, which sway,
    # running as nobody under root, must be able to pass through.
    os.chmod(workdir, 0o711)
    for number, (what, where, start, fault, after) in enumerate(ROWS, 1):
        if here not in where:
            continue
        log(f"-- {what}: {after}")
        # Short: sway's sockets are made in it.
        folder = os.path.join(workdir, f"row{number}")
        os.makedirs(folder)
        started = time.monotonic()
        try:
            row(args, folder, checks, what, start, fault, after)
        except CheckFailed as error:
            checks.fail(f"{what}: the row could not go on", str(error))
        except OSError as error:
            if error.errno != errno.ESRCH:
                raise
            checks.fail(f"{what}: the program is there to take the fault", str(error))
        finally:
            stop_all()
        log(f"  ({time.monotonic() - started:.1f} s)")


if __name__ == "__main__":
    sys.exit(main("faults", body, tools=X_TOOLS + ("prlimit",)))
