"""The program under an address-space limit (prlimit --as), as a user with
`ulimit -v` sees it, on an Xvfb screen with openbox.

First a roomy limit, under which it plays, and a tight one, under which it
cannot start and says so. Then the matrix, a case a language: the C library
speaking English, German and French, times limits from 130,000 to 170,000
KiB, times machines of 1, 2 and 8 processors (a preloaded get_nprocs tells
the program the count). Each cell either plays (frames follow one another on
the screen, and Esc ends it with 0) or ends at once with one line of its own
and status 1: never a blank window, a flood of the toolkit's messages or a
hang. The limit it needs is the same for every processor count, give or take
the one step by which a start near it may go either way. Each language's
matrix is printed.
"""

import copy
import os
import shutil
import subprocess

import pytest

from kavtest.judges import ended, plays, showing
from kavtest.processes import wait_for
from kavtest.program import FAIL_WITHIN, Program, expect_no_core, expect_refusal, run_without_window

pytestmark = pytest.mark.desktops("x-openbox")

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

# How long Esc may take to end the program, in its own time: ending quickly is
# test_quit's subject; here it is that Esc still ends it under the limit.
ESC_WITHIN = 5.0


@pytest.fixture(scope="module", autouse=True)
def needed_tools():
    missing = [tool for tool in ("prlimit", "localedef") if shutil.which(tool) is None]
    if missing:
        pytest.skip(f"missing here: {', '.join(missing)} (tools/install-deps test installs them)")


def limited(kib):
    return ("prlimit", f"--as={kib * 1024}", "--")


def esc_ends(desktop, program):
    """Esc ends it with status 0; its standard error."""
    since = program.moment()
    desktop.key("Escape")
    return ended(program, 0, ESC_WITHIN, since=since)


def test_under_a_roomy_limit_it_plays(desktop, screen, launch):
    program = launch(wrapper=limited(ROOMY_LIMIT_KIB))
    program.find_window()
    showing(screen, program)
    plays(screen, program, frames=3, direction=+1)
    esc_ends(desktop, program)


def test_under_a_tight_limit_it_cannot_start_and_says_so(desktop, kav, case_workdir):
    code, stderr, seconds = run_without_window(kav.program, case_workdir, desktop.env,
                                               wrapper=limited(TIGHT_LIMIT_KIB))
    expect_refusal(code, stderr, r"memory|address space", seconds)
    left = desktop.program_windows()
    assert not left, f"windows left: {' '.join(map(str, left))}"
    expect_no_core(case_workdir)


def locale_folder(workdir, language):
    """The language in a folder of the case's own (LOCPATH), so the machine's
    locales stay as they are; the C library's translations of its messages
    come with Debian's `locales` package. None for C, which needs none."""
    if language not in NO_SUCH_FILE:
        return None
    folder = os.path.join(workdir, "locales")
    os.makedirs(folder, exist_ok=True)
    name, charset = language.split(".")
    made = subprocess.run(["localedef", "-i", name, "-f", charset, os.path.join(folder, language)],
                          capture_output=True, text=True, timeout=120)
    out = subprocess.run(["cat", os.path.join(workdir, "nowhere")], capture_output=True, text=True,
                         env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LOCPATH": folder,
                              "LC_ALL": language})
    # Else its cells would test English.
    assert NO_SUCH_FILE[language] in out.stderr, \
        (f"the C library does not speak {language} (is Debian's locales package installed?): "
         f"{out.stderr.strip()!r}; localedef said {made.stderr.strip()[-300:]!r}")
    return folder


def cell(desktop, screen, kav, language, locales, kib, processors):
    """One run: "plays" (frames follow one another, Esc ends it with 0,
    nothing said) or "stops" (status 1 at once with one line of its own, no
    window left, no core); anything else fails the case, naming the cell."""
    what = f"{language}, {processors} processor{'s' if processors > 1 else ''}, {kib} KiB"
    variant = copy.copy(desktop)
    variant.env = {**desktop.env, "LANG": language, "LC_ALL": language, "LD_PRELOAD": kav.processor_shim,
                   "KAV_PROCESSORS": str(processors), **({"LOCPATH": locales} if locales else {})}
    program = Program(variant, kav.program, wrapper=limited(kib), name=f"{language}-{processors}-{kib}",
                      core_dumps=True)
    try:
        return outcome(desktop, screen, program)
    except AssertionError as failure:
        raise AssertionError(f"{what}: {failure}") from None
    finally:
        program.kill()


def outcome(desktop, screen, program):
    """The cell's outcome, from its window or its end, whichever comes first."""
    def shown_or_ended():
        if not program.running():
            return True
        program.window = desktop.window_of(program)
        return program.window is not None
    wait_for(shown_or_ended, "its window or its end", FAIL_WITHIN)
    if program.window is None:
        code = program.wait_end(FAIL_WITHIN)
        expect_refusal(code, program.stderr(), r"memory|address space|thread", program.ended_at - program.started)
        left = desktop.program_windows()
        assert not left, f"windows left: {' '.join(map(str, left))}"
        expect_no_core(desktop.workdir)
        return "stops"
    try:
        # Frames follow one another: a window that paints nothing shows none.
        plays(screen, program, frames=3, direction=+1)
    except AssertionError:
        if program.running():
            raise
        code = program.wait_end(FAIL_WITHIN)
        raise AssertionError(f"it ended with {code} once its window showed: {program.stderr()[-300:]!r}") from None
    said = esc_ends(desktop, program)
    ours = [line for line in said.splitlines() if line.startswith("kav-rezidavez: ")]
    assert not ours, f"a failure reported while it plays: {ours!r}"
    return "plays"


@pytest.mark.parametrize("language", LANGUAGES)
def test_the_limit_it_needs_is_the_same_on_1_2_and_8_processors(desktop, screen, kav, case_workdir, language):
    assert kav.processor_shim, "this check needs --processor-shim"
    locales = locale_folder(case_workdir, language)
    print(f"  the memory matrix (plays: frames on the screen and exit 0 on Esc; stops: one line and exit 1 at once):"
          f"\n  {'language':12s} {'cpus':>4s} " + " ".join(f"{kib:>8d}" for kib in MATRIX_LIMITS_KIB), flush=True)
    rows = {}
    for processors in PROCESSORS:
        rows[processors] = [cell(desktop, screen, kav, language, locales, kib, processors)
                            for kib in MATRIX_LIMITS_KIB]
        print(f"  {language:12s} {processors:4d} " + " ".join(f"{o:>8s}" for o in rows[processors]), flush=True)
    matrix = "; ".join(f"{p}: {' '.join(row)}" for p, row in rows.items())
    firsts = {p: row.index("plays") if "plays" in row else len(row) for p, row in rows.items()}
    for p, row in rows.items():
        assert all(o == "plays" for o in row[firsts[p]:]), f"{language}, {p} processors: more room stopped it: {matrix}"
    assert max(firsts.values()) - min(firsts.values()) <= 1, \
        f"{language}: the limit it needs differs by more than a step between 1, 2 and 8 processors: {matrix}"
