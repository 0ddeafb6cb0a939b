#!/usr/bin/env python3
"""kav-rezidavez on a clean, minimal Debian system of this machine's release.

    test_clean_root.py package   --cache DIR --deb-dir DIR  (+ the e2e arguments)
    test_clean_root.py fresh-run --cache DIR --source REPO

The system is a `debootstrap --variant=minbase` root, made once and kept as a
tarball in the cache folder; every run unpacks a new copy, so nothing one run
installs can help the next. Downloaded packages are kept in the cache too.

package:   installs the .deb with `apt-get install --no-install-recommends`,
           starts the installed program there against a virtual X server of
           the host, sees it play from frame 1 round the whole cycle, quits it
           with Esc, and purges the package, which must leave none of its
           files behind.
fresh-run: copies the source tree into the root and runs ./run there with no
           display: exit 0, the screenshot saved, and none of the test or
           render tools installed. Prints how many packages ./run installed.

Needs root (chroot, mounts), debootstrap and unshare (tests/shared/needs); the Debian archive and release
are those this machine's apt uses (tools/debian-mirror), so that the package
built here finds the libraries it was built against.
"""

import shutil
import subprocess
import sys
import time
from pathlib import Path

from kavtest import debian_root, source_tree
from kavtest.checks import main as run_check
from kavtest.desktop import Desktop
from kavtest.processes import CheckFailed, log
from kavtest.program import expect_esc_quits, Program
from kavtest.ring import moves
from kavtest.screens import Screen, sequence, window_plays_on

PACKAGE = "kav-rezidavez"
# What ./run must not bring onto a user's machine: they serve the tests and
# the frame rendering only.
NOT_FOR_RUN = ("povray", "gdb", "openbox", "wmctrl", "strace", "lintian", "appstream",
               "desktop-file-utils", "debootstrap", "x11-utils")
SUITE = debian_root.debian_mirror("--suite")


def unpack_root(cache, workdir):
    # The host's mirrors and suites (updates and security included), so the
    # libraries there are those the package was built against.
    sources = Path("/etc/apt/sources.list.d/debian.sources")
    return debian_root.unpack_root(cache, Path(workdir), SUITE, debian_root.debian_mirror(), log,
                                   sources=sources.read_text() if sources.is_file() else None)


in_root = debian_root.in_root


def root_run(root, cache, argv, timeout=1800):
    environment = {"PATH": debian_root.PATH,
                   "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
    result = subprocess.run(in_root(root, cache) + argv, capture_output=True, text=True,
                            timeout=timeout, env=environment)
    if result.returncode != 0:
        detail = (result.stdout + result.stderr)[-3000:]
        raise CheckFailed(f"{' '.join(argv)} failed with {result.returncode} in the clean root:\n{detail}")
    return result.stdout


def installed_packages(root, cache):
    out = root_run(root, cache, ["dpkg-query", "-W", "-f", "${Package} ${db:Status-Abbrev}\n"])
    return {line.split()[0] for line in out.splitlines() if line.split()[1:] == ["ii"]}


def check_package(args, workdir, checks):
    cache = Path(args.cache)
    debs = sorted(Path(args.deb_dir).glob(f"{PACKAGE}_*.deb"))
    if len(debs) != 1:
        raise CheckFailed(f"expected one {PACKAGE}_*.deb in {args.deb_dir}, found {debs}")
    root = unpack_root(cache, workdir)
    before = installed_packages(root, cache)
    shutil.copy(debs[0], root / "tmp")
    started = time.monotonic()
    root_run(root, cache, ["apt-get", "update", "-qq"])
    root_run(root, cache, ["apt-get", "install", "-y", "-qq", "--no-install-recommends", f"/tmp/{debs[0].name}"])
    added = installed_packages(root, cache) - before
    checks.expect(PACKAGE in added, "apt-get installs the package into the minimal root",
                  f"{len(added)} packages in {time.monotonic() - started:.0f} s")
    files = [f for f in root_run(root, cache, ["dpkg", "-L", PACKAGE]).split()
             if (root / f.lstrip("/")).is_file()]

    desktop = Desktop(workdir, wm=True)
    desktop.move(0, 0)
    # The program lives in the root: its home and runtime folder are there too.
    (root / "tmp/runtime").mkdir(mode=0o700)
    desktop.env.update(HOME="/root", XDG_RUNTIME_DIR="/tmp/runtime")
    screen = Screen(desktop, args.helper, args.frames_dir)
    # The X server's abstract socket is reachable from inside the root.
    program = Program(desktop, f"/usr/bin/{PACKAGE}", wrapper=in_root(root, cache), name="root")
    program.find_window(timeout=60)
    # At the start pace a cycle takes a few seconds on a quiet machine; a busy
    # one slows the run, so the look goes on until frame 1 has come round and
    # half the ring has been seen (or two minutes have passed).
    ok, seen = window_plays_on(screen, program.window, 120, frames=9, showing=1)
    checks.expect(ok and all(m in (0, 1, 2) for m in moves(seen)),
                  "the installed program plays forward and shows frame 1", f"frames seen: {sequence(seen)}")
    expect_esc_quits(desktop, program, checks, "Esc ends the installed program with exit code 0", within=1.0)

    root_run(root, cache, ["apt-get", "purge", "-y", "-qq", PACKAGE])
    left = [f for f in files if (root / f.lstrip("/")).exists()]
    checks.expect(files and not left, "purging the package leaves none of its files",
                  f"{len(files)} files installed, left: {left}")


def check_fresh_run(args, workdir, checks):
    cache = Path(args.cache)
    root = unpack_root(cache, workdir)
    before = installed_packages(root, cache)
    clone = root / "root/kav-rezidavez"
    source_tree.copy(args.source, clone)
    started = time.monotonic()
    out = root_run(root, cache, ["sh", "-c", "cd /root/kav-rezidavez && ./run"], timeout=3600)
    minutes = (time.monotonic() - started) / 60
    log(out[-1500:])
    shot = clone / "build/screenshot.png"
    checks.expect(shot.is_file() and shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n",
                  "./run exits 0 on a fresh minimal system and saves the screenshot", f"{minutes:.1f} min")
    after = installed_packages(root, cache)
    added = sorted(after - before)
    log(f"./run installed {len(added)} packages (the minimal root had {len(before)})")
    unwanted = [p for p in NOT_FOR_RUN if p in after]
    checks.expect(not unwanted, "./run installs none of the test or render tools", f"installed: {unwanted}")


def main():
    mode = sys.argv.pop(1) if len(sys.argv) > 1 else ""
    if mode == "package":
        def extra(parser):
            parser.add_argument("--cache", required=True)
            parser.add_argument("--deb-dir", required=True)
        return run_check("clean_root_package", check_package, extra)
    if mode == "fresh-run":
        def extra(parser):
            parser.add_argument("--cache", required=True)
            parser.add_argument("--source", required=True)
        return run_check("clean_root_fresh_run", check_fresh_run, extra)
    log(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
