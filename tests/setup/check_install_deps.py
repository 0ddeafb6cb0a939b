"""tools/install-deps alone, as a user of another distribution meets it, in
PATHs and pkg-config folders with something taken away: without apt it must
go on when everything is there and otherwise name what is missing and stop
with 1; on an apt system as non-root without sudo it must say what to run as
root. Takes a few seconds. Run with pytest (tests/setup/conftest.py).

Everything is made inside the work folder, but for what the user nobody must
reach (the build tree's parents may be closed to it), which goes into a
temporary folder, also removed.
"""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from kavtest.elsewhere import NOT_ELSEWHERE, listed, make_path, run


def hidden_pkg_config(work, hide):
    """A pkg-config search path with every module of this system but those in hide."""
    folder = work / "pkgconfig"
    folder.mkdir()
    out = subprocess.run(["pkg-config", "--variable", "pc_path", "pkg-config"],
                         stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    for d in out.split(":") + os.environ.get("PKG_CONFIG_PATH", "").split(":"):
        if d and os.path.isdir(d):
            for pc in Path(d).glob("*.pc"):
                if pc.stem not in hide and not (folder / pc.name).exists():
                    shutil.copy(pc, folder / pc.name)
    return str(folder)


def qt_plugins_without(work, leave_out):
    """A qtpaths6 that points at a copy of Qt's plugin folder lacking the files
    named, as when that plugin package is not installed."""
    real = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"],
                          stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    plugins = work / "qt-plugins"
    shutil.copytree(real, plugins, copy_function=os.symlink,
                    ignore=lambda _d, names: [n for n in names if n in leave_out])
    tool = work / "qtpaths-bin" / "qtpaths6"
    tool.parent.mkdir()
    tool.write_text(f"#!/bin/sh\necho {plugins}\n")
    tool.chmod(0o755)
    return str(tool.parent)


@pytest.fixture(scope="module")
def open_dir():
    folder = Path(tempfile.mkdtemp(prefix="kav-setup-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def deps(source, open_dir):
    # Run from where nobody can read it too.
    tools = open_dir / "tools"
    tools.mkdir()
    shutil.copy(source / "tools/install-deps", tools / "install-deps")
    tools.chmod(0o755)
    return str(tools / "install-deps")


@pytest.fixture(scope="module")
def elsewhere(work):
    """The environments of the cases without apt, by what they lack."""
    path = make_path(work / "path-elsewhere", NOT_ELSEWHERE)
    no_qtpaths = make_path(work / "path-no-qtpaths", NOT_ELSEWHERE | {"qtpaths6"})
    no_wayland_plugin = qt_plugins_without(work, {"libqwayland-generic.so", "libqwayland-egl.so", "libqwayland.so"})
    return {
        "nothing": {"PATH": path},
        "scdoc and xdotool": {"PATH": make_path(work / "path-no-scdoc-xdotool", NOT_ELSEWHERE | {"scdoc", "xdotool"})},
        "libturbojpeg": {"PATH": path, "PKG_CONFIG_LIBDIR": hidden_pkg_config(work, {"libturbojpeg"})},
        "the Wayland plugin": {"PATH": f"{no_wayland_plugin}:{no_qtpaths}"},
    }


EVERYTHING = ["build", "display", "wayland", "render", "test"]


# (jobs, what the system lacks, exit status, the names listed)
@pytest.mark.parametrize("jobs, lacking, status, names", [
    pytest.param(EVERYTHING, "nothing", 0, set(), id="every job's needs present: goes on"),
    pytest.param(["build", "display"], "scdoc and xdotool", 1, {"scdoc", "xdotool"},
                 id="scdoc and xdotool missing: both listed"),
    pytest.param(["render"], "scdoc and xdotool", 0, set(), id="a job that needs neither: goes on"),
    pytest.param(["build"], "libturbojpeg", 1, {"libturbojpeg0-dev"}, id="the libturbojpeg pkg-config module missing"),
    pytest.param(["build", "wayland"], "the Wayland plugin", 1, {"qt6-wayland"},
                 id="Qt's Wayland platform plugin missing"),
    pytest.param(["build", "kav-no-such-package"], "nothing", 1, {"kav-no-such-package"},
                 id="a package it knows no check for"),
])
def test_without_apt(deps, elsewhere, jobs, lacking, status, names):
    code, out = run([deps, *jobs], elsewhere[lacking])
    print(out)
    assert (code, listed(out)) == (status, names)
    if names:
        # Each listed with what to look for under another distribution's names.
        bare = [line for line in out.splitlines() if line.startswith("  ") and len(line.split()) < 2]
        assert "Debian's package name" in out and not bare


# On an apt system as an ordinary user with no sudo: nothing to do is fine;
# something to install names the command to run as root.
AS_NOBODY = os.geteuid() == 0


@pytest.fixture(scope="module")
def apt_without_sudo(open_dir):
    if not (shutil.which("apt-get") and shutil.which("dpkg-query")):
        pytest.skip("the cases on an apt system: this one has no apt-get and dpkg-query")
    return {"PATH": make_path(open_dir / "path-apt-no-sudo", {"sudo"})}


def test_with_apt_non_root_nothing_missing_is_silent(deps, apt_without_sudo):
    assert run([deps, "build"], apt_without_sudo, as_nobody=AS_NOBODY) == (0, "")


def test_with_apt_non_root_no_sudo_a_package_missing_names_the_command_to_run_as_root(deps, apt_without_sudo):
    code, out = run([deps, "build", "kav-no-such-package"], apt_without_sudo, as_nobody=AS_NOBODY)
    print(out)
    assert code == 1 and "apt-get install --no-install-recommends kav-no-such-package" in out
    assert "as root" in out.lower() and "command not found" not in out
