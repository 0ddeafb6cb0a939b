#!/usr/bin/env python3
"""kav-rezidavez built and tested from a clone on another Debian release.

    test_release_root.py --suite SUITE --cache DIR --source REPO [--tests REGEX]

A `debootstrap --variant=minbase` root of SUITE is made once and kept as a
tarball in the cache folder, next to the packages apt downloads and a
compiler cache. Every run unpacks a new copy, so that nothing one run
installs or builds can help the next but those caches, clones the repository
copies the source tree into it (kavtest.source_tree), and there, as a new
user would:

  1. tools/install-deps for the jobs the checks below need;
  2. configures the default preset (compiler warnings are errors) and builds;
  3. runs the unit and widget suites, then the end-to-end checks whose outcome
     depends on the toolkit's version: the window, quitting (losing the
     display among its cases) and the screens, on X with and without a window
     manager, and on Wayland natively and through Xwayland.

Prints how long each step took and, when a suite fails, which checks and
their reports. Needs root (chroot, mounts), debootstrap and unshare
(tests/shared/needs), and git only where the sources are a clone. The Debian archive is the one this machine's apt uses.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from kavtest import debian_root, source_tree
from kavtest.checks import Checks
from kavtest.debian_root import PATH, Failed
from kavtest.processes import log

CLONE = "/root/kav-rezidavez"
# What the checks below need: the build, a virtual X server, Qt's Wayland
# plugin, and the desktops and tools the end-to-end checks drive them with.
JOBS = ["e2e", "ccache"]
E2E_TESTS = r"^e2e_(window|quit|screens)(_no_wm|_sway|_xwayland)?$"


log = log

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
        raise Failed(f"{what}: still running after {timeout} s:\n{out[-3000:]}")
    log(f"{what}: {time.monotonic() - started:.0f} s, exit {done.returncode}")
    with open(record, "a") as kept:
        kept.write(f"==== {what} (exit {done.returncode})\n{done.stdout}\n")
    return done.returncode, done.stdout


def failed_tests(ctest_output):
    """The names ctest lists under 'The following tests FAILED'."""
    tail = ctest_output.split("The following tests FAILED:", 1)
    return re.findall(r"^\s*\d+ - (\S+)", tail[1], re.M) if len(tail) == 2 else []


def check(args, workdir, checks):
    cache = Path(args.cache).resolve()
    # Everything the steps print, kept until the next run.
    record = cache / f"last-run-{args.suite}.log"
    record.unlink(missing_ok=True)
    mirror = debian_root.debian_mirror()
    started = time.monotonic()
    root = unpack(cache, workdir, args.suite, mirror)
    log(f"{args.suite} root ready in {time.monotonic() - started:.0f} s")
    source_tree.copy(args.source, root / CLONE.lstrip("/"))

    code, out = step(root, cache, "tools/install-deps", f"tools/install-deps {' '.join(JOBS)}", 3600, record)
    if code != 0:
        raise Failed(f"tools/install-deps failed on {args.suite}:\n{out[-3000:]}")
    code, out = step(root, cache, "versions",
                     "g++ --version | head -1; dpkg-query -W -f='qt6-base-dev ${Version}\\n' qt6-base-dev", 60, record)
    log(out.strip())
    # Everything the checks need was installed: none may skip.
    code, out = step(root, cache, "configure (default preset)",
                     "cmake --preset default -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DKAV_REQUIRE_ALL_CHECKS=ON",
                     600, record)
    if code != 0:
        raise Failed(f"configuring failed on {args.suite}:\n{out[-3000:]}")
    code, out = step(root, cache, "build (default preset, warnings are errors)",
                     "cmake --build --preset default", 3600, record)
    warnings = sorted(set(re.findall(r"^\S+: (?:warning|error): .*$", out, re.M)))
    if code != 0:
        raise Failed(f"building failed on {args.suite}:\n" + "\n".join(warnings[:40]) + "\n" + out[-3000:])

    for what, selection in (("unit and widget suites", "-L '^(unit|widget)$'"),
                            ("end-to-end checks", f"-R '{args.tests}'")):
        code, out = step(root, cache, what, f"ctest --test-dir build --output-on-failure {selection}", 3600, record)
        summary = re.search(r"^\d+% tests passed.*$", out, re.M)
        log(f"  {summary.group(0) if summary else out[-300:]}")
        names = failed_tests(out) if code != 0 else []
        checks.expect(code == 0, f"the {what} pass on {args.suite}", " ".join(names))
        # Each failing check's own report.
        for report in re.split(r"^\s*Start \d+: ", out, flags=re.M)[1:]:
            if report.split(None, 1)[0] in names:
                log(report[-4000:])
    log(f"everything each step printed: {record}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--suite", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tests", default=E2E_TESTS, help="the end-to-end checks to run (ctest -R)")
    parser.add_argument("--keep", action="store_true", help="keep the root after the run")
    args = parser.parse_args()
    cache = Path(args.cache).resolve()
    cache.mkdir(parents=True, exist_ok=True)
    workdir = Path(tempfile.mkdtemp(prefix=f"{args.suite}-run-", dir=cache))
    started = time.monotonic()
    checks = Checks(f"release_root_{args.suite}")
    try:
        check(args, workdir, checks)
    except Failed as failure:
        checks.fail(f"built and tested on {args.suite}", str(failure))
    finally:
        if args.keep:
            log(f"the root is kept in {workdir}/root")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    log(f"{args.suite}: {(time.monotonic() - started) / 60:.1f} min")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
