#!/usr/bin/env python3
"""The program under an address-space limit (prlimit --as), as a user with
`ulimit -v` sees it, on an Xvfb screen with openbox.

First a roomy limit, under which it plays, and a tight one, under which it
cannot start and says so. Then the matrix: the C library speaking English,
German and French, times limits from 130,000 to 170,000 KiB, times machines of
1, 2 and 8 processors (a preloaded get_nprocs tells the program the count).
Each cell either plays (frames follow one another on the screen, and Esc ends
it with 0) or ends at once with one line of its own and status 1: never a
blank window, a flood of the toolkit's messages or a hang. The limit it needs
is the same for every processor count, give or take the one step by which a
start near it may go either way. The matrix is printed at the end.
"""

import copy
import os
import subprocess
import sys
import time

from kavtest.checks import main, X_TOOLS
from kavtest.desktop import Desktop
from kavtest.processes import CheckFailed, log, stop_all
from kavtest.program import (expect_esc_quits, expect_no_core, expect_refusal, FAIL_WITHIN, Program,
                             run_without_window, start_playing)
from kavtest.screens import expect_playing, Screen, sequence, window_plays_on


# Address-space limits (KiB) at which the program plays, and at which it
# cannot start (the program needs about 143 MiB on Debian 12 x86-64, on any
# number of processors). Near the limit it needs, a start may go either way
# from one run to the next (on Debian unstable its need lies at 150,000 KiB),
# so the processor counts may differ by one step of the matrix; a thread per
# processor would cost each one its stack (8 MiB by default) or its heap (up
# to 64 MiB), several steps on 8 processors.
ROOMY_LIMIT_KIB = 200_000
TIGHT_LIMIT_KIB = 140_000

MATRIX_LIMITS_KIB = (130_000, 140_000, 150_000, 160_000, 170_000)
PROCESSORS = (1, 2, 8)
# The C library's messages (strerror, dlerror) follow the language; the
# toolkit's stay English.
LANGUAGES = ("C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8")
# How a missing file is put in each language, to see that it took effect.
NO_SUCH_FILE = {"de_DE.UTF-8": "Datei oder Verzeichnis nicht gefunden",
                "fr_FR.UTF-8": "Aucun fichier ou dossier"}


def limited(kib):
    return ("prlimit", f"--as={kib * 1024}", "--")


def memory_limits(args, workdir, checks):
    desktop = Desktop(workdir, wm=True)
    desktop.move(0, 0)
    what = f"address space limited to {ROOMY_LIMIT_KIB} KiB"
    program = start_playing(desktop, args, wrapper=limited(ROOMY_LIMIT_KIB))
    g = program.geometry()
    expect_playing(args, desktop, g, checks, what)
    expect_esc_quits(desktop, program, checks, f"{what}: Esc ends it with exit code 0")

    what = f"address space limited to {TIGHT_LIMIT_KIB} KiB"
    code, stderr, seconds = run_without_window(args, workdir, desktop.env, wrapper=limited(TIGHT_LIMIT_KIB))
    expect_refusal(checks, what, code, stderr, r"memory|address space", seconds)
    left = desktop.program_windows()
    checks.expect(not left, f"{what}: no window is left", " ".join(map(str, left)))
    expect_no_core(checks, what, workdir)


def make_locales(workdir, checks):
    """German and French in a folder of the check's own (LOCPATH), so the
    machine's locales stay as they are; the C library's translations of its
    messages come with Debian's `locales` package."""
    folder = os.path.join(workdir, "locales")
    os.makedirs(folder, exist_ok=True)
    for language in NO_SUCH_FILE:
        name, charset = language.split(".")
        subprocess.run(["localedef", "-i", name, "-f", charset,
                        os.path.join(folder, language)], capture_output=True, timeout=120)
        out = subprocess.run(["cat", os.path.join(workdir, "nowhere")], capture_output=True, text=True,
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LOCPATH": folder,
                                  "LC_ALL": language})
        if not checks.expect(NO_SUCH_FILE[language] in out.stderr,
                             f"{language}: the C library speaks it (else its rows would test English)",
                             out.stderr.strip()):
            raise CheckFailed(f"no {language} locale; is Debian's locales package installed?")
    return folder


def window_or_end(program, within):
    """The program's visible window, or None once the program has ended."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        if not program.running():
            return None
        program.window = program.desktop.window_of(program)
        if program.window is not None:
            return program.window
        time.sleep(0.05)
    return None


def cell(args, desktop, screen, checks, locales, shim, language, kib, processors):
    """One run: 'plays', 'stops', or what went wrong."""
    what = f"{language}, {processors} processor{'s' if processors > 1 else ''}, {kib} KiB"
    variant = copy.copy(desktop)
    variant.env = {**desktop.env, "LANG": language, "LC_ALL": language, "LOCPATH": locales,
                   "LD_PRELOAD": shim, "KAV_PROCESSORS": str(processors)}
    name = f"{language}-{processors}-{kib}"
    program = Program(variant, args.program, wrapper=limited(kib), name=name, core_dumps=True)
    window = window_or_end(program, FAIL_WITHIN)
    if window is None:
        code = program.wait_end(FAIL_WITHIN)
        if code is None:
            program.kill()
            checks.fail(f"{what}: it plays or says why", "no window and still running")
            return "hangs"
        seconds = program.ended_at - program.started
        expect_refusal(checks, what, code, program.stderr(), r"memory|address space|thread", seconds)
        left = desktop.program_windows()
        checks.expect(not left, f"{what}: no window is left", " ".join(map(str, left)))
        expect_no_core(checks, what, desktop.workdir)
        return "stops" if code == 1 else f"exit {code}"
    # Frames follow one another: a window that paints nothing shows none.
    playing, seen = window_plays_on(screen, window, alive=program.running)
    if not program.running():
        code = program.wait_end(1)
        checks.fail(f"{what}: once its window is shown it plays on", f"exit {code}: {program.stderr()[-300:]!r}")
        return f"ends {code} after its window"
    checks.expect(playing, f"{what}: the animation plays", "frames " + " ".join(map(str, sequence(seen))))
    expect_esc_quits(variant, program, checks, f"{what}: Esc ends it with exit code 0")
    ours = [line for line in program.stderr().splitlines() if line.startswith("kav-rezidavez: ")]
    checks.expect(not ours, f"{what}: no failure reported while it plays", repr(ours))
    return "plays" if playing and program.proc.returncode == 0 else "blank"


def matrix(args, workdir, checks):
    locales = make_locales(workdir, checks)
    desktop = Desktop(workdir, wm=True)
    desktop.move(0, 0)
    screen = Screen(desktop, args.helper, args.frames_dir)
    outcomes = {}
    for language in LANGUAGES:
        for processors in PROCESSORS:
            for kib in MATRIX_LIMITS_KIB:
                outcomes[language, processors, kib] = cell(args, desktop, screen, checks, locales,
                                                           args.processor_shim, language, kib, processors)
    for language in LANGUAGES:
        rows = {p: [outcomes[language, p, kib] for kib in MATRIX_LIMITS_KIB] for p in PROCESSORS}
        firsts = {p: row.index("plays") if "plays" in row else len(row) for p, row in rows.items()}
        checks.expect(max(firsts.values()) - min(firsts.values()) <= 1,
                      f"{language}: the limit it needs is the same for 1, 2 and 8 processors, "
                      f"give or take one step",
                      "; ".join(f"{p}: {' '.join(row)}" for p, row in rows.items()))
        for p, row in rows.items():
            checks.expect(all(outcome == "plays" for outcome in row[firsts[p]:]),
                          f"{language}, {p} processors: more room never stops it", " ".join(row))
    log("the memory matrix (plays: frames on the screen and exit 0 on Esc; "
        "stops: one line and exit 1 at once):")
    log(f"  {'language':12s} {'cpus':>4s} " + " ".join(f"{kib:>8d}" for kib in MATRIX_LIMITS_KIB))
    for language in LANGUAGES:
        for p in PROCESSORS:
            cells = " ".join(f"{outcomes[language, p, kib]:>8s}" for kib in MATRIX_LIMITS_KIB)
            log(f"  {language:12s} {p:4d} {cells}")


ROWS = (
    ("a roomy and a tight limit", memory_limits),
    ("languages x limits x processors", matrix),
)


def body(args, workdir, checks):
    for name, row in ROWS:
        log(f"-- {name}")
        folder = os.path.join(workdir, name.replace(" ", "-"))
        os.makedirs(folder, exist_ok=True)
        try:
            row(args, folder, checks)
        except CheckFailed as error:
            checks.fail(f"{name}: the row could not go on", str(error))
        finally:
            stop_all()


def extra(parser):
    parser.add_argument("--processor-shim", required=True,
                        help="the library that, preloaded, reports KAV_PROCESSORS processors")


if __name__ == "__main__":
    sys.exit(main("memory", body, extra=extra, tools=X_TOOLS + ("prlimit", "localedef")))
