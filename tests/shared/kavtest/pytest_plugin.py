"""The checks' pytest plugin, loaded with -p kavtest.pytest_plugin: the
fixtures every end-to-end check stands on, and the project's conventions for
a run's outcome.

Fixtures (see docs/testing.md):
- kav: the built program, the frame helper and the frames it compares with;
- workdir: a folder of the module's own, kept where a case failed (or --keep);
- desktop: one of the four desktops, a parameter of every case that uses it
  (ids x-openbox, x-no-wm, sway-native, sway-xwayland; a module narrows them
  with pytest.mark.desktops(...)), shared by the module's cases;
- screen: screenshots of the desktop and the frames they show;
- viewer: the program started there, its window found and its start-up run
  seen playing, ended by the teardown whatever the case did;
- launch: more programs on the desktop, each ended by the teardown;
- new_desktop: a desktop of the case's own (another screen, or one the case
  breaks), closed by the teardown.

Outcomes: a run whose cases passed but for some that were skipped is a check
that cannot run here: it says why in a line "skipped: REASON" and exits with
KAV_SKIPPED, which ctest reports as skipped and ./test (which installs
everything and sets KAV_REQUIRE_ALL_CHECKS) fails. A run that collected no
case at all fails.

Each process a fixture starts also dies with pytest (parent death signal),
so a run that ctest's timeout kills outright leaves nothing behind; a SIGTERM
or SIGHUP ends the run as Ctrl+C does, through every teardown.
"""

import os
import shutil
import signal
import tempfile
import types

import pytest

# The exit status of a check that cannot run here, as ctest's SKIP_RETURN_CODE;
# outside ctest, a check that cannot run fails.
SKIPPED = int(os.environ.get("KAV_SKIPPED", 1))

DESKTOPS = ("x-openbox", "x-no-wm", "sway-native", "sway-xwayland")


def pytest_addoption(parser):
    group = parser.getgroup("kav", "kav-rezidavez's end-to-end checks")
    group.addoption("--program", help="the built program")
    group.addoption("--helper", help="the frame helper, kav_e2e_frames")
    group.addoption("--frames-dir", help="the frame files the program carries")
    group.addoption("--app-id", help="the desktop id a native Wayland window must carry")
    group.addoption("--processor-shim", help="the library that tells the program how many processors to see")
    group.addoption("--keep", action="store_true", help="keep the work folders for a look afterwards")


def _interrupted(signum, _frame):
    raise KeyboardInterrupt(f"stopped by {signal.Signals(signum).name}")


def pytest_configure(config):
    config.addinivalue_line("markers", "desktops(*kinds): the desktops a module's cases run on")
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _interrupted)


def pytest_generate_tests(metafunc):
    if "desktop_kind" in metafunc.fixturenames:
        marker = metafunc.definition.get_closest_marker("desktops")
        # pytest tells a module-scoped parameter's value from the one before
        # by identity: each kind is DESKTOPS' own string, so that cases
        # narrowed by the mark and cases that are not share one desktop.
        kinds = tuple(DESKTOPS[DESKTOPS.index(kind)] for kind in marker.args) if marker else DESKTOPS
        metafunc.parametrize("desktop_kind", kinds, scope="module")


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("\nFAIL no case collected: nothing was checked", flush=True)
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
        return
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    skipped = reporter.stats.get("skipped", []) if reporter else []
    if exitstatus == pytest.ExitCode.OK and skipped:
        # A skip's report is (file, line, "Skipped: REASON").
        reasons = sorted({report.longrepr[2].removeprefix("Skipped: ") for report in skipped})
        print(f"\nskipped: {'; '.join(reasons)}", flush=True)
        session.exitstatus = SKIPPED


def given(request, option):
    """The value of a command-line option a folder's checks cannot do
    without; the run fails, naming it, where it is missing."""
    value = request.config.getoption(option)
    if not value:
        pytest.fail(f"these checks need {option}")
    return value


# ---------------------------------------------------------------- fixtures --

@pytest.fixture(scope="session")
def kav(request):
    """The built things the checks are handed: program, helper, frames_dir,
    app_id, processor_shim."""
    option = request.config.getoption
    missing = [name for name in ("--program", "--helper", "--frames-dir") if not option(name)]
    if missing:
        pytest.fail(f"the end-to-end checks need {', '.join(missing)}")
    def path(name):
        # Programs start in work folders of their own: paths given relative
        # to where pytest was started must still lead there.
        return os.path.abspath(option(name)) if option(name) else None
    return types.SimpleNamespace(program=path("--program"), helper=path("--helper"), frames_dir=path("--frames-dir"),
                                 app_id=option("--app-id"), processor_shim=path("--processor-shim"))


def _work_folder(request, name):
    folder = tempfile.mkdtemp(prefix=f"kav-{name}-")
    yield folder
    if request.config.getoption("--keep") or request.session.testsfailed:
        print(f"\nwork folder kept: {folder}", flush=True)
    else:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def workdir(request, desktop_kind):
    yield from _work_folder(request, f"{request.module.__name__.removeprefix('test_')}-{desktop_kind}")


@pytest.fixture
def case_workdir(request):
    yield from _work_folder(request, request.node.name.split("[")[0].removeprefix("test_"))


def _needs(kind):
    from kavtest.desktop import missing_for
    missing = missing_for(kind)
    if missing:
        pytest.skip(f"missing here: {', '.join(missing)} (tools/install-deps test installs them)")


@pytest.fixture(scope="module")
def desktop(desktop_kind, workdir):
    from kavtest.desktop import open_desktop
    _needs(desktop_kind)
    opened = open_desktop(desktop_kind, workdir)
    yield opened
    opened.close()


@pytest.fixture(scope="module")
def screen(desktop, kav):
    from kavtest.screens import Screen
    return Screen(desktop, kav.helper, kav.frames_dir)


@pytest.fixture
def launch(desktop, kav):
    """launch(**options) starts the program on the module's desktop (see
    Program); every one still running is ended by the teardown."""
    started = []

    def start(exe=None, **options):
        program = desktop.launch(exe or kav.program, **options)
        started.append(program)
        return program
    yield start
    for program in reversed(started):
        program.kill()


@pytest.fixture(scope="module")
def start_pass(desktop, screen, kav):
    """The processor time a pass takes at the start pace, the same for
    every program on the desktop: measured once, on a start-up run of its
    own."""
    from kavtest.judges import start_pass_seconds
    desktop.move(0, 0)
    program = desktop.launch(kav.program, name="start-pace")
    try:
        program.find_window()
        return start_pass_seconds(screen, program)
    finally:
        program.kill()


@pytest.fixture
def viewer(desktop, screen, launch, start_pass):
    """The program on the desktop, with the pointer off its window: its
    window found and its start-up run playing forward on the screen (so
    the loop has begun, and a key now acts on the run). Its start_pass is
    the processor time a pass takes at the start pace."""
    from kavtest.judges import plays
    desktop.move(0, 0)
    program = launch()
    program.find_window()
    plays(screen, program, frames=2, direction=+1)
    program.start_pass = start_pass
    return program


@pytest.fixture
def new_desktop(desktop_kind, case_workdir):
    """new_desktop(kind=None, **screen): a desktop of the case's own, of the
    module's kind unless given, closed by the teardown."""
    from kavtest.desktop import open_desktop
    opened = []

    def start(kind=None, **screen):
        _needs(kind or desktop_kind)
        opened.append(open_desktop(kind or desktop_kind, case_workdir, **screen))
        return opened[-1]
    yield start
    for one in reversed(opened):
        one.close()
