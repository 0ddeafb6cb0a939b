"""Set-up as a user of another distribution meets it: ./run in a PATH
without apt-get, dpkg or sudo (tools/install-deps alone: check_install_deps.py).
Run with pytest (tests/setup/conftest.py), a part at a time (-k):

- stops_before_building: ./run from a clone with scdoc or xdotool missing
  stops with 1 and the list, before it builds anything;
- run_without_apt: ./run from a clone with everything there and no display
  builds the viewer, runs it on a virtual X server and saves its screenshot;
  then, in a Wayland session without Xwayland (a headless sway), it opens the
  window natively. Compiles the viewer, so it takes minutes.

Everything is made inside the work folder (under the build tree) and removed
afterwards, but for what the user nobody must reach (the build tree's parents
may be closed to it), sway's folder, which is a temporary one, also removed.
"""

import os
import subprocess
import time

import pytest
from PIL import Image

from kavtest import source_tree
from kavtest.elsewhere import NOT_ELSEWHERE, QUIET_ENV, listed, make_path, run
from kavtest.processes import CheckFailed, wait_for

# How long ./run's viewer may take to show its window in the Wayland session.
APPEAR = 60


def no_display_env(path):
    """No DISPLAY or WAYLAND_DISPLAY: ./run takes the virtual X server."""
    return {"PATH": path, "HOME": os.environ.get("HOME", "/root")}


def size_and_colours(path, kind):
    """Width, height and number of distinct colours of an image file of the
    kind (PNG, JPEG); nothing of one that cannot be read as that."""
    try:
        with Image.open(path) as image:
            if image.format != kind:
                return 0, 0, 0
            return image.width, image.height, len(set(image.getdata()))
    except OSError:
        return 0, 0, 0


@pytest.fixture(scope="module")
def repo(source, work):
    """A copy of the source tree, as a user's clone or release tarball holds it."""
    return source_tree.copy(source, work / "clone")


# ---------------------------------------------------------- a tool missing --

@pytest.mark.parametrize("missing", ["scdoc", "xdotool"])
def test_without_a_tool_run_stops_before_building(repo, work, missing):
    path = make_path(work / f"path-no-{missing}", NOT_ELSEWHERE | {missing})
    code, out = run(["./run"], no_display_env(path), cwd=repo)
    assert code == 1 and missing in listed(out), f"./run without apt and without {missing}: exit {code}:\n{out}"
    assert not (repo / "build").exists(), f"./run without {missing} made {repo / 'build'} before stopping"


# -------------------------------------------------------- everything there --

@pytest.fixture(scope="module")
def elsewhere_path(work):
    return make_path(work / "path-elsewhere", NOT_ELSEWHERE)


@pytest.fixture(scope="module")
def first_run(repo, elsewhere_path):
    """./run from the clone with no display: it installs nothing, builds the
    viewer and shows it on the virtual X server. Its exit status and output."""
    started = time.monotonic()
    code, out = run(["./run"], no_display_env(elsewhere_path), cwd=repo, timeout=3000)
    print(f"./run took {time.monotonic() - started:.0f} s (configure, build the viewer, 3 s on the virtual X server)",
          flush=True)
    return code, out


def test_run_without_apt_builds_and_saves_a_screenshot_of_a_frame(repo, first_run):
    code, out = first_run
    assert code == 0 and "Saved build/screenshot.png" in out, \
        f"./run without apt, dpkg or sudo, everything present, no display: exit {code}:\n{out}"
    shot = repo / "build/screenshot.png"
    assert shot.is_file(), f"./run said it saved {shot}, which is not there"
    width, height, colours = size_and_colours(shot, "PNG")
    frame_w, frame_h, _ = size_and_colours(repo / "assets/frames/frame01.jpg", "JPEG")
    assert width >= frame_w > 0 and height >= frame_h > 0 and colours > 1000, \
        f"the screenshot is not the window with a frame in it: {width}x{height} with {colours} colours; " \
        f"a frame is {frame_w}x{frame_h}"


@pytest.fixture(scope="module")
def kav_app_id(request):
    app_id = request.config.getoption("--app-id")
    if not app_id:
        pytest.fail("this case needs --app-id, the desktop id the native window must carry")
    return app_id


@pytest.fixture
def sway(workdir):
    """A headless sway without Xwayland: a Wayland session with no X at all."""
    from kavtest.wayland import Sway
    opened = Sway(workdir, "wayland", xwayland=False)
    yield opened
    opened.close()


# A Wayland session of its own, which the work folder is named after.
@pytest.mark.desktops("sway-native")
def test_run_without_apt_opens_a_native_window_on_wayland(repo, elsewhere_path, first_run, sway, workdir, kav_app_id):
    code, out = first_run
    assert code == 0, f"the viewer was not built: the first ./run ended with {code}:\n{out[-2000:]}"
    session = {"WAYLAND_DISPLAY": sway.socket, "XDG_RUNTIME_DIR": sway.home, "SWAYSOCK": sway.ipc}
    log = os.path.join(workdir, "run-wayland.log")
    # ./run ends in exec, so its process becomes the viewer's, which sway's
    # teardown ends with the rest.
    viewer = sway.processes.spawn(["./run"], cwd=repo, env={**QUIET_ENV, **no_display_env(elsewhere_path), **session},
                                  stdout=open(log, "wb"), stderr=subprocess.STDOUT)

    def said():
        with open(log, errors="replace") as f:
            return f.read()[-3000:]

    def shown():
        if viewer.poll() is not None:
            raise CheckFailed(f"./run ended with {viewer.returncode} before its window showed:\n{said()}")
        return sway.view_of(viewer.pid) is not None
    wait_for(shown, "./run's window in sway's tree", APPEAR)
    node = sway.view_of(viewer.pid) or {}
    seen = {key: node.get(key) for key in ("shell", "app_id", "name")}
    assert node.get("shell") == "xdg_shell" and node.get("app_id") == kav_app_id, \
        f"./run in a Wayland session without Xwayland: sway's node {seen}, wanted a native window " \
        f"with app_id {kav_app_id}:\n{said()}"

