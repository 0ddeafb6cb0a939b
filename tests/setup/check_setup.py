#!/usr/bin/env python3
"""Set-up as a user of another distribution meets it: tools/install-deps and
./run in a PATH without apt-get, dpkg or sudo.

    check_setup.py install-deps --source REPO --work DIR
    check_setup.py run-missing  --source REPO --work DIR
    check_setup.py run          --source REPO --work DIR

install-deps: the script alone, against PATHs and pkg-config folders with
              something taken away: without apt it must go on when everything
              is there and otherwise name what is missing and stop with 1; on
              an apt system as non-root without sudo it must say what to run
              as root. Takes about a second.
run-missing:  ./run from a clone with scdoc or xdotool missing stops with 1
              and the list, before it builds anything.
run:          ./run from a clone with everything there and no display builds
              the viewer, runs it on a virtual X server and saves its
              screenshot; then, in a Wayland session without Xwayland (a
              headless sway), it opens the window natively. Compiles the
              viewer, so it takes minutes.

Everything is made inside DIR (under the build tree) and removed afterwards,
but for what the user nobody must reach (the build tree's parents may be
closed to it), which goes into a temporary folder, also removed; nothing else
changes. Prints one line per case and exits 1 if any failed.
"""

import argparse
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

from kavtest import source_tree
from kavtest.checks import Checks
from kavtest.processes import CheckFailed, stop_all

# What another distribution lacks; sudo too, so that nothing can ask for root.
NOT_ELSEWHERE = {"apt", "apt-get", "apt-cache", "dpkg", "dpkg-query", "sudo"}
# Nothing in the cases may wait for a person.
QUIET_ENV = {"DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}


def make_path(folder, leave_out):
    """A folder of links to every command on this PATH but those left out,
    readable by anyone (one case runs as nobody)."""
    folder.mkdir(parents=True)
    dirs = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"]
    for d in dirs:
        if not d or not os.path.isdir(d):
            continue
        for entry in os.scandir(d):
            link = folder / entry.name
            if entry.name in leave_out or os.path.lexists(link):
                continue
            try:
                if entry.is_file() and os.access(entry.path, os.X_OK):
                    link.symlink_to(entry.path)
            except OSError:
                continue
    folder.chmod(0o755)
    return str(folder)


def run(argv, env, cwd=None, timeout=60, as_nobody=False):
    """Runs argv with exactly env (plus the quiet settings); returns the exit
    status and everything it printed."""
    if as_nobody:
        argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"] + argv
    proc = subprocess.run(argv, env={**QUIET_ENV, **env}, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace")


def listed(output):
    """The Debian names in install-deps' list of what is missing."""
    return {line.split()[0] for line in output.splitlines() if line.startswith("  ") and line.strip()}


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


def check_install_deps(args, work, results):
    # Run from where nobody can read it too.
    tools = args.open_dir / "tools"
    tools.mkdir()
    shutil.copy(Path(args.source) / "tools/install-deps", tools / "install-deps")
    tools.chmod(0o755)
    deps = str(tools / "install-deps")
    everything = ["build", "display", "wayland", "render", "test"]

    elsewhere = make_path(work / "path-elsewhere", NOT_ELSEWHERE)
    no_tools = make_path(work / "path-no-scdoc-xdotool", NOT_ELSEWHERE | {"scdoc", "xdotool"})
    no_qtpaths = make_path(work / "path-no-qtpaths", NOT_ELSEWHERE | {"qtpaths6"})
    pc_without_turbojpeg = hidden_pkg_config(work, {"libturbojpeg"})
    no_wayland_plugin = qt_plugins_without(work, {"libqwayland-generic.so", "libqwayland-egl.so", "libqwayland.so"})

    # (what, jobs, PATH, extra environment, exit status, the names listed)
    cases = [
        ("every job's needs present: goes on", everything, elsewhere, {}, 0, set()),
        ("scdoc and xdotool missing: both listed", ["build", "display"], no_tools, {}, 1, {"scdoc", "xdotool"}),
        ("a job that needs neither: goes on", ["render"], no_tools, {}, 0, set()),
        ("the libturbojpeg pkg-config module missing", ["build"], elsewhere,
         {"PKG_CONFIG_LIBDIR": pc_without_turbojpeg}, 1, {"libturbojpeg0-dev"}),
        ("Qt's Wayland platform plugin missing", ["build", "wayland"], f"{no_wayland_plugin}:{no_qtpaths}", {},
         1, {"qt6-wayland"}),
        ("a package it knows no check for", ["build", "kav-no-such-package"], elsewhere, {}, 1,
         {"kav-no-such-package"}),
    ]
    for what, jobs, path, extra, status, names in cases:
        code, out = run([deps] + jobs, {"PATH": path, **extra})
        results.expect(code == status and listed(out) == names,
                       f"without apt, {what}: exit {status}, listed {sorted(names) or 'nothing'}",
                       f"exit {code}, listed {sorted(listed(out))}:\n{out}")
        if names:
            bare = [line for line in out.splitlines() if line.startswith("  ") and len(line.split()) < 2]
            results.expect("Debian's package name" in out and not bare,
                           f"without apt, {what}: says what to look for elsewhere", out)

    # On an apt system as an ordinary user with no sudo: nothing to do is
    # fine; something to install names the command to run as root.
    if not (shutil.which("apt-get") and shutil.which("dpkg-query")):
        print("skip  the cases on an apt system: this one has no apt-get and dpkg-query", flush=True)
        return
    with_apt = make_path(args.open_dir / "path-apt-no-sudo", {"sudo"})
    as_nobody = os.geteuid() == 0
    code, out = run([deps, "build"], {"PATH": with_apt}, as_nobody=as_nobody)
    results.expect(code == 0 and not out.strip(), "with apt, non-root, nothing missing: exit 0 and silent",
                   f"exit {code}:\n{out}")
    code, out = run([deps, "build", "kav-no-such-package"], {"PATH": with_apt}, as_nobody=as_nobody)
    results.expect(code == 1 and "apt-get install --no-install-recommends kav-no-such-package" in out
                   and "as root" in out.lower() and "command not found" not in out,
                   "with apt, non-root, no sudo, a package missing: exit 1 and the command to run as root",
                   f"exit {code}:\n{out}")


def clone(args, work):
    """A copy of the source tree, as a user's clone or release tarball holds it."""
    return source_tree.copy(args.source, work / "clone")


def no_display_env(path):
    """No DISPLAY or WAYLAND_DISPLAY: ./run takes the virtual X server."""
    return {"PATH": path, "HOME": os.environ.get("HOME", "/root")}


def check_run_missing(args, work, results):
    repo = clone(args, work)
    for missing in ("scdoc", "xdotool"):
        path = make_path(work / f"path-no-{missing}", NOT_ELSEWHERE | {missing})
        code, out = run(["./run"], no_display_env(path), cwd=repo)
        results.expect(code == 1 and missing in listed(out),
                       f"./run without apt and without {missing}: exit 1, {missing} listed",
                       f"exit {code}:\n{out}")
        results.expect(not (repo / "build").exists(), f"./run without {missing}: stopped before building")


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


def check_run(args, work, results):
    repo = clone(args, work)
    path = make_path(work / "path-elsewhere", NOT_ELSEWHERE)
    started = time.monotonic()
    code, out = run(["./run"], no_display_env(path), cwd=repo, timeout=3000)
    seconds = time.monotonic() - started
    print(f"./run took {seconds:.0f} s (configure, build the viewer, 3 s on the virtual X server)", flush=True)
    shot = repo / "build/screenshot.png"
    results.expect(code == 0 and "Saved build/screenshot.png" in out,
                   "./run without apt, dpkg or sudo, everything present, no display: exit 0",
                   f"exit {code}:\n{out}")
    if not results.expect(shot.is_file(), "./run saved build/screenshot.png"):
        return
    width, height, colours = size_and_colours(shot, "PNG")
    frame_w, frame_h, _ = size_and_colours(repo / "assets/frames/frame01.jpg", "JPEG")
    results.expect(width >= frame_w > 0 and height >= frame_h > 0 and colours > 1000,
                   "the screenshot is the window with a frame in it",
                   f"{width}x{height} with {colours} colours; a frame is {frame_w}x{frame_h}")
    check_run_on_wayland(args, work, repo, path, results)


def start_sway(args):
    """A headless sway without Xwayland, in a folder the user nobody (whom
    sway runs as under root) can reach. Returns it and the environment of a
    session on it, or None and why not."""
    from kavtest.wayland import Sway
    try:
        sway = Sway(str(args.open_dir), "wayland", xwayland=False)
    except CheckFailed as error:
        return None, str(error)
    return sway, {"WAYLAND_DISPLAY": sway.socket, "XDG_RUNTIME_DIR": sway.home, "SWAYSOCK": sway.ipc}


def check_run_on_wayland(args, work, repo, path, results):
    sway, session = start_sway(args)
    try:
        if not results.expect(sway is not None, "a headless sway started for the Wayland session",
                              "" if sway else session + "\n"):
            return
        out_path = work / "run-wayland.log"
        with open(out_path, "wb") as out:
            # ./run ends in exec, so its process becomes the viewer's.
            viewer = subprocess.Popen(["./run"], cwd=repo, env={**QUIET_ENV, **no_display_env(path), **session},
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        node, deadline = None, time.monotonic() + 60
        while node is None and time.monotonic() < deadline and viewer.poll() is None:
            time.sleep(0.2)
            node = sway.view_of(viewer.pid)
        results.expect(node is not None and node.get("shell") == "xdg_shell" and node.get("app_id") == args.app_id,
                       "./run in a Wayland session without Xwayland: a native window with the desktop id",
                       f"sway's node: {node and {k: node.get(k) for k in ('shell', 'app_id', 'name')}}, "
                       f"./run {'ended with ' + str(viewer.returncode) if viewer.poll() is not None else 'running'}:\n"
                       + out_path.read_text(errors="replace"))
        if viewer.poll() is None:
            viewer.send_signal(signal.SIGTERM)
        viewer.wait(timeout=30)
    finally:
        stop_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["install-deps", "run-missing", "run"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--app-id", help="the Wayland app_id the window must have (run)")
    args = parser.parse_args()

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    args.open_dir = Path(tempfile.mkdtemp(prefix="kav-setup-"))
    args.open_dir.chmod(0o755)
    results = Checks(args.mode)
    try:
        if args.mode == "install-deps":
            check_install_deps(args, work, results)
        elif args.mode == "run-missing":
            check_run_missing(args, work, results)
        else:
            check_run(args, work, results)
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(args.open_dir, ignore_errors=True)
    return results.finish()


if __name__ == "__main__":
    sys.exit(main())
