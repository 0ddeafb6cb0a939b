"""kav-rezidavez on a clean, minimal Debian system of this machine's release.
Run with pytest (tests/system/conftest.py), a part at a time (its class):

    test_clean_root.py::TestPackage  --cache DIR --deb-dir DIR  (+ the e2e options)
    test_clean_root.py::TestFreshRun --cache DIR --source REPO

The system is a `debootstrap --variant=minbase` root, made once and kept as a
tarball in the cache folder; every run unpacks a new copy, so nothing one run
installs can help the next. Downloaded packages are kept in the cache too.

TestPackage:  installs the .deb with `apt-get install --no-install-recommends`,
              starts the installed program there against a virtual X server of
              the host, sees it play forward round the whole ring, quits it
              with Esc, and purges the package, which must leave none of its
              files behind.
TestFreshRun: copies the source tree into the root and runs ./run there with no
              display: exit 0, the screenshot saved, and none of the test or
              render tools installed. Prints how many packages ./run installed.

Needs root (chroot, mounts), debootstrap and unshare (tests/shared/needs); the
Debian archive and release are those this machine's apt uses
(tools/debian-mirror), so that the package built here finds the libraries it
was built against.
"""

import shutil
import subprocess
import time
from pathlib import Path

import pytest

from kavtest import debian_root, source_tree
from kavtest.constants import FRAMES
from kavtest.judges import changes, ended, plays, quit_time, sequence
from kavtest.processes import CheckFailed, log

# The installed program shows on X with a window manager; every part's work
# folder is named after that desktop.
pytestmark = pytest.mark.desktops("x-openbox")

PACKAGE = "kav-rezidavez"
# What ./run must not bring onto a user's machine: they serve the tests and
# the frame rendering only.
NOT_FOR_RUN = ("povray", "gdb", "openbox", "wmctrl", "strace", "lintian", "appstream",
               "desktop-file-utils", "debootstrap", "x11-utils")
# How long Esc may take to end the installed program, of its own time.
ESC_WITHIN = 1.0
# The emulated start of a program through unshare and chroot is slower than
# a plain one.
APPEAR = 60


def unpack_root(cache, folder):
    """A new copy of the minimal root of this machine's release, in folder.
    Its apt takes the host's mirrors and suites (updates and security
    included), so the libraries there are those the package was built
    against."""
    folder.mkdir()
    sources = Path("/etc/apt/sources.list.d/debian.sources")
    return debian_root.unpack_root(cache, folder, debian_root.debian_mirror("--suite"), debian_root.debian_mirror(),
                                   log, sources=sources.read_text() if sources.is_file() else None)


def root_run(root, cache, argv, timeout=1800, check=True):
    """Runs argv in the root; its exit status and output. With check, a
    failure fails the check with the end of its output."""
    environment = {"PATH": debian_root.PATH, "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
    result = subprocess.run(debian_root.in_root(root, cache) + argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=timeout, env=environment)
    if check and result.returncode != 0:
        raise CheckFailed(f"{' '.join(argv)} failed with {result.returncode} in the clean root:\n"
                          f"{result.stdout[-3000:]}")
    return result.returncode, result.stdout


def installed_packages(root, cache):
    _, out = root_run(root, cache, ["dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev}\n"])
    return {line.split()[0] for line in out.splitlines() if line.split()[1:] == ["ii"]}


# ------------------------------------------------------------- the package --

@pytest.fixture(scope="module")
def deb(deb_dir):
    debs = sorted(deb_dir.glob(f"{PACKAGE}_*.deb"))
    if len(debs) != 1:
        pytest.fail(f"expected one {PACKAGE}_*.deb in {deb_dir}, found {[str(d) for d in debs]}")
    return debs[0]


@pytest.fixture(scope="module")
def package_root(cache, workdir, deb):
    """The root with the package installed: the root, the packages the
    install added, and the files the package put there."""
    root = unpack_root(cache, Path(workdir) / "package")
    before = installed_packages(root, cache)
    shutil.copy(deb, root / "tmp")
    started = time.monotonic()
    root_run(root, cache, ["apt-get", "update", "-qq"])
    root_run(root, cache, ["apt-get", "install", "-y", "-qq", "--no-install-recommends", f"/tmp/{deb.name}"])
    added = installed_packages(root, cache) - before
    print(f"apt-get installed {len(added)} packages in {time.monotonic() - started:.0f} s", flush=True)
    _, listed = root_run(root, cache, ["dpkg", "-L", PACKAGE], check=False)
    files = [f for f in listed.split() if (root / f.lstrip("/")).is_file()]
    return root, added, files


@pytest.fixture(scope="module")
def installed_program(package_root, cache, desktop):
    """The installed program running in the root, on the host's virtual X
    server, whose abstract socket the root reaches; its home and runtime
    folder lie in the root. The desktop's teardown ends it."""
    root, _, _ = package_root
    (root / "tmp/runtime").mkdir(mode=0o700)
    desktop.env = {**desktop.env, "HOME": "/root", "XDG_RUNTIME_DIR": "/tmp/runtime"}
    program = desktop.launch(f"/usr/bin/{PACKAGE}", wrapper=debian_root.in_root(root, cache), name="root")
    program.find_window(timeout=APPEAR)
    return program


class TestPackage:
    def test_apt_installs_the_package_into_the_minimal_root(self, package_root):
        _, added, files = package_root
        assert PACKAGE in added, f"{PACKAGE} is not among the {len(added)} packages installed: {sorted(added)}"
        assert files, f"dpkg -L {PACKAGE} lists no file"

    def test_the_installed_program_plays_forward_round_the_ring(self, screen, installed_program):
        # One change more than the ring has frames: every frame has come
        # round, frame 1 among them.
        seen = plays(screen, installed_program, frames=FRAMES + 1, direction=+1)
        shown = changes([(t, f) for t, f, _ in seen])
        assert 1 in shown, f"frame 1 never showed: {sequence([(t, f) for t, f, _ in seen])}"

    def test_esc_ends_the_installed_program_with_exit_code_0(self, desktop, installed_program):
        since = installed_program.moment()
        desktop.key("Escape")
        ended(installed_program, 0, ESC_WITHIN, since=since)
        print(f"  Esc ended it in {quit_time(installed_program.own_seconds(since))}", flush=True)

    def test_purging_the_package_leaves_none_of_its_files(self, package_root, cache):
        root, _, files = package_root
        root_run(root, cache, ["apt-get", "purge", "-y", "-qq", PACKAGE])
        left = [f for f in files if (root / f.lstrip("/")).exists()]
        assert files and not left, f"{len(files)} files installed, left after the purge: {left}"


# ----------------------------------------------------------- ./run there --

@pytest.fixture(scope="module")
def fresh_run(cache, workdir, source):
    """./run in a clone copied into a fresh root: the root, its exit status
    and output, and the packages there before and after."""
    root = unpack_root(cache, Path(workdir) / "fresh-run")
    before = installed_packages(root, cache)
    source_tree.copy(source, root / "root/kav-rezidavez")
    started = time.monotonic()
    code, out = root_run(root, cache, ["sh", "-c", "cd /root/kav-rezidavez && ./run"], timeout=3600, check=False)
    print(f"./run: exit {code} after {(time.monotonic() - started) / 60:.1f} min\n{out[-1500:]}", flush=True)
    after = installed_packages(root, cache)
    print(f"./run installed {len(after - before)} packages (the minimal root had {len(before)})", flush=True)
    return root, code, out, after


class TestFreshRun:
    def test_run_exits_0_on_a_fresh_minimal_system_and_saves_the_screenshot(self, fresh_run):
        root, code, out, _ = fresh_run
        assert code == 0, f"./run ended with {code}:\n{out[-3000:]}"
        shot = root / "root/kav-rezidavez/build/screenshot.png"
        head = shot.read_bytes()[:8] if shot.is_file() else None
        assert head == b"\x89PNG\r\n\x1a\n", f"{shot}: {'missing' if head is None else f'starts {head!r}'}, no PNG"

    def test_run_installs_none_of_the_test_or_render_tools(self, fresh_run):
        _, _, _, after = fresh_run
        unwanted = [p for p in NOT_FOR_RUN if p in after]
        assert not unwanted, f"installed: {unwanted}"
