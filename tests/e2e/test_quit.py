#!/usr/bin/env python3
"""Every way the program ends, each timed from the person's action to the end
of the process: Esc, a double-click, the window manager's close (wmctrl -c),
Alt+F4, and Esc typed the moment the window appears. Each must end the process
within one second with exit code 0 and leave no window behind.

Last, the X server itself goes away under the running program: it must end
within one second, say why, and exit non-zero without dumping core.

With --no-wm the program's own ways out and the loss of the X server are tried
on a bare X server.
"""

import os
import signal
import sys
import time

import kav_e2e as e2e

LIMIT = 1.0


def running_program(desktop, args, screen, name, core_dumps=False):
    program = e2e.Program(desktop, args.program, name=name, core_dumps=core_dumps)
    program.find_window()
    # Playing, not just mapped: a frame on show and the loop past its loading.
    screen.frame(program.window)
    time.sleep(0.5)
    return program


def windows_left(desktop):
    return desktop.run(["xdotool", "search", "--classname", "kav-rezidavez"], check=False).stdout.split()


def ended(program, checks, what, started, figures):
    """Waits for the program to end within the limit and notes how long it
    took; returns its exit code, or None when it did not end at all."""
    code = program.wait_end(LIMIT + 4)
    if code is None:
        checks.fail(f"{what}: the program ends", "still running 5 s later")
        program.kill()
        return None
    seconds = program.ended_at - started
    figures.append((what, seconds))
    checks.expect(seconds <= LIMIT, f"{what}: the program ends within one second", f"{seconds * 1000:.0f} ms")
    return code


def judge(desktop, program, checks, what, started, figures):
    code = ended(program, checks, what, started, figures)
    if code is None:
        return
    checks.expect(code == 0, f"{what}: exit code 0", f"exit {code}; stderr: {program.stderr()[-300:]!r}")
    time.sleep(0.2)
    visible = desktop.run(["xwininfo", "-id", str(program.window)], check=False)
    left = windows_left(desktop)
    checks.expect(visible.returncode != 0 and not left, f"{what}: no window is left",
                  "" if visible.returncode != 0 and not left else f"{visible.stdout.strip()[:200]} {left}")


def quit_by_esc(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "esc")
    started = time.monotonic()
    desktop.key("Escape")
    judge(desktop, program, checks, "Esc", started, figures)


def quit_by_double_click(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "double-click")
    x, y = program.to_screen(450, 300)
    desktop.move(x, y)
    time.sleep(0.3)
    started = time.monotonic()
    desktop.click(1, repeat=2, delay_ms=60)
    judge(desktop, program, checks, "double-click", started, figures)
    desktop.move(0, 0)


def quit_by_wmctrl(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "wmctrl")
    started = time.monotonic()
    desktop.run(["wmctrl", "-i", "-c", hex(program.window)])
    judge(desktop, program, checks, "wmctrl -c", started, figures)


def quit_by_alt_f4(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "alt-f4")
    started = time.monotonic()
    desktop.key("alt+F4")
    judge(desktop, program, checks, "Alt+F4", started, figures)


def quit_at_once(desktop, args, screen, checks, figures):
    program = e2e.Program(desktop, args.program, name="at-once")
    program.find_window()
    started = time.monotonic()
    desktop.key("Escape")
    judge(desktop, program, checks, "Esc as soon as the window appears", started, figures)
    e2e.log(f"  (the window appeared {started - program.started:.2f} s after start)")


def lose_x_server(desktop, args, screen, checks, figures):
    program = running_program(desktop, args, screen, "x-loss", core_dumps=True)
    started = time.monotonic()
    desktop.crash()
    code = ended(program, checks, "X server gone", started, figures)
    if code is None:
        return
    message = program.stderr().strip()
    checks.expect(code > 0, "X server gone: a non-zero exit code, not a signal", f"exit {code}")
    if code < 0:
        checks.expect(signal.Signals(-code) not in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE),
                      "X server gone: no crash", signal.Signals(-code).name)
    cores = [n for n in os.listdir(desktop.workdir) if n.startswith("core")]
    checks.expect(not cores, "X server gone: no core dump", " ".join(cores))
    checks.expect(bool(message), "X server gone: the program says why", repr(message[-300:]))


def body(args, workdir, checks):
    desktop = e2e.Desktop(workdir, wm=not args.no_wm)
    desktop.move(0, 0)
    screen = e2e.Screen(desktop, args.helper, args.frames_dir)
    figures = []
    quit_by_esc(desktop, args, screen, checks, figures)
    quit_by_double_click(desktop, args, screen, checks, figures)
    if not args.no_wm:
        quit_by_wmctrl(desktop, args, screen, checks, figures)
        quit_by_alt_f4(desktop, args, screen, checks, figures)
    quit_at_once(desktop, args, screen, checks, figures)
    lose_x_server(desktop, args, screen, checks, figures)
    e2e.log("time to quit:")
    for what, seconds in figures:
        e2e.log(f"  {what:36s} {seconds * 1000:6.0f} ms")


if __name__ == "__main__":
    sys.exit(e2e.main("quit", body, lambda p: p.add_argument("--no-wm", action="store_true")))
