"""kav-rezidavez built and tested from a clone on another Debian release. Run
with pytest (tests/system/conftest.py):

    test_release_root.py --suite SUITE --cache DIR --source REPO [--tests REGEX] [--keep]

A `debootstrap --variant=minbase` root of SUITE is made once and kept as a
tarball in the cache folder, next to the packages apt downloads and a
compiler cache. Every run unpacks a new copy, so that nothing one run
installs or builds can help the next but those caches, copies the source
tree into it (kavtest.source_tree), and there, as a new user would:

  1. tools/install-deps for the jobs the checks below need;
  2. configures the default preset (compiler warnings are errors) and builds;
  3. runs the unit and widget suites, then the end-to-end checks whose outcome
     depends on the toolkit's version: the window, quitting (losing the
     display among its cases) and the screens, on X with and without a window
     manager, and on Wayland natively and through Xwayland.

Prints how long each step took and, when a suite fails, which checks and
their reports. Needs root (chroot, mounts), debootstrap and unshare
(tests/shared/needs), and git only where the sources are a clone. The Debian
archive is the one this machine's apt uses.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

import pytest

from kavtest import debian_root, source_tree
from kavtest.debian_root import PATH
from kavtest.processes import CheckFailed, log

CLONE = "/root/kav-rezidavez"
# What the checks below need: the build, a virtual X server, Qt's Wayland
# plugin, and the desktops and tools the end-to-end checks drive them with.
JOBS = ["e2e", "ccache"]
E2E_TESTS = r"^e2e_(window|quit|screens)(_no_wm|_sway|_xwayland)?$"

# The compiler's cache, kept between runs like apt's downloads.
KEPT = {"ccache": "/var/cache/kav-ccache"}


def unpack(cache, workdir, suite, mirror):
    # The suite and, where the release has them, its updates.
    suites = suite if debian_root.is_unstable(suite) else f"{suite} {suite}-updates"
    sources = (f"Types: deb\nURIs: {mirror}\nSuites: {suites}\nComponents: main\n"
               "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
    return debian_root.unpack_root(cache, workdir, suite, mirror, log, sources=sources, kept=KEPT)


def in_root(root, cache):
    return debian_root.in_root(root, cache, kept=KEPT, with_sys=True)


def step(root, cache, what, script, timeout, record):
    """Runs a shell script in the clone inside the root; returns its exit
    status and output, which is also added to the record file."""
    env = {"PATH": PATH, "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive",
           "CCACHE_DIR": "/var/cache/kav-ccache", "CCACHE_BASEDIR": CLONE,
           "CMAKE_BUILD_PARALLEL_LEVEL": str(os.cpu_count() or 2)}
    started = time.monotonic()
    try:
        done = subprocess.run(in_root(root, cache) + ["bash", "-c", f"cd {CLONE} && {script}"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                              timeout=timeout)
    except subprocess.TimeoutExpired as gone:
        out = gone.stdout.decode(errors="replace") if isinstance(gone.stdout, bytes) else gone.stdout or ""
        raise CheckFailed(f"{what}: still running after {timeout} s:\n{out[-3000:]}")
    log(f"{what}: {time.monotonic() - started:.0f} s, exit {done.returncode}")
    with open(record, "a") as kept:
        kept.write(f"==== {what} (exit {done.returncode})\n{done.stdout}\n")
    return done.returncode, done.stdout


def failed_tests(ctest_output):
    """The names ctest lists under 'The following tests FAILED'."""
    tail = ctest_output.split("The following tests FAILED:", 1)
    return re.findall(r"^\s*\d+ - (\S+)", tail[1], re.M) if len(tail) == 2 else []


@pytest.fixture(scope="module")
def run_folder(request, cache, suite):
    """A folder of this run's own in the cache, removed afterwards unless
    --keep."""
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix=f"{suite}-run-", dir=cache)
    yield folder
    if request.config.getoption("--keep"):
        log(f"the root is kept in {folder}/root")
    else:
        shutil.rmtree(folder, ignore_errors=True)
    log(f"{suite}: {(time.monotonic() - started) / 60:.1f} min")


@pytest.fixture(scope="module")
def record(cache, suite):
    """Everything the steps print, kept until the next run."""
    path = cache / f"last-run-{suite}.log"
    path.unlink(missing_ok=True)
    yield path
    log(f"everything each step printed: {path}")


@pytest.fixture(scope="module")
def built(cache, suite, source, run_folder, record):
    """The root with the clone in it, its dependencies installed, configured
    with the default preset and built; each step that fails fails the check
    with its output. The root."""
    started = time.monotonic()
    root = unpack(cache, run_folder, suite, debian_root.debian_mirror())
    log(f"{suite} root ready in {time.monotonic() - started:.0f} s")
    source_tree.copy(source, root / CLONE.lstrip("/"))

    code, out = step(root, cache, "tools/install-deps", f"tools/install-deps {' '.join(JOBS)}", 3600, record)
    if code != 0:
        raise CheckFailed(f"tools/install-deps failed on {suite}:\n{out[-3000:]}")
    _, out = step(root, cache, "versions",
                  "g++ --version | head -1; dpkg-query -W -f='qt6-base-dev ${Version}\\n' qt6-base-dev", 60, record)
    log(out.strip())
    # Everything the checks need was installed: none may skip.
    code, out = step(root, cache, "configure (default preset)",
                     "cmake --preset default -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKAV_REQUIRE_ALL_CHECKS=ON",
                     600, record)
    if code != 0:
        raise CheckFailed(f"configuring failed on {suite}:\n{out[-3000:]}")
    code, out = step(root, cache, "build (default preset, warnings are errors)",
                     "cmake --build --preset default", 3600, record)
    if code != 0:
        warnings = sorted(set(re.findall(r"^\S+: (?:warning|error): .*$", out, re.M)))
        raise CheckFailed(f"building failed on {suite}:\n" + "\n".join(warnings[:40]) + "\n" + out[-3000:])
    return root


@pytest.mark.parametrize("selection", [
    pytest.param("-L '^(unit|widget)$'", id="unit and widget suites"),
    pytest.param(None, id="end-to-end checks"),
])
def test_the_suites_pass_on_the_release(request, built, cache, suite, record, selection):
    what = request.node.callspec.id
    selection = selection or f"-R '{request.config.getoption('--tests') or E2E_TESTS}'"
    code, out = step(built, cache, what, f"ctest --test-dir build --output-on-failure {selection}", 3600, record)
    summary = re.search(r"^\d+% tests passed.*$", out, re.M)
    log(f"  {summary.group(0) if summary else out[-300:]}")
    names = failed_tests(out) if code != 0 else []
    # Each failing check's own report.
    for report in re.split(r"^\s*Start \d+: ", out, flags=re.M)[1:]:
        if report.split(None, 1)[0] in names:
            log(report[-4000:])
    assert code == 0, f"the {what} fail on {suite} (ctest exit {code}): {' '.join(names) or out[-1500:]}"
