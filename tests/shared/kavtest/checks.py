"""The outcome of a check script, and the one way a check says it cannot run
here: a line "skipped: REASON" and the exit status ctest hands every check as
KAV_SKIPPED."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from kavtest.desktop import DESKTOPS
from kavtest.processes import CheckFailed, log, stop_all

# The exit status of a check that cannot run here, as ctest's SKIP_RETURN_CODE;
# outside ctest, a check that cannot run fails.
SKIPPED = int(os.environ.get("KAV_SKIPPED", 1))


def skip(reason):
    """Says why the check cannot run here; its exit status."""
    log(f"skipped: {reason}")
    return SKIPPED


class Checks:
    """Collects the outcome of named checks; a check that fails is reported
    and the others go on where they still make sense."""

    def __init__(self, name):
        self.name = name
        self.failed = []
        self.passed = 0

    def expect(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
        if "\n" in detail:
            # A program's output: its last lines under a failure, to see why.
            log(f"{'ok  ' if ok else 'FAIL'} {what}")
            for line in detail.rstrip().splitlines()[-30:] if not ok else ():
                log("      | " + line)
        else:
            log(f"{'ok  ' if ok else 'FAIL'} {what}" + (f"  [{detail}]" if detail else ""))
        return ok

    def fail(self, what, detail=""):
        return self.expect(False, what, detail)

    def finish(self):
        log(f"{self.name}: {self.passed} passed, {len(self.failed)} failed")
        for what in self.failed:
            log(f"  failed: {what}")
        return 1 if self.failed else 0


def arguments(extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--frames-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the work folder for a look afterwards")
    parser.add_argument("--desktop", choices=DESKTOPS, default="x-openbox")
    parser.add_argument("--app-id", help="the desktop id a native Wayland window must carry")
    if extra:
        extra(parser)
    return parser.parse_args()


X_TOOLS = ("Xvfb", "openbox", "xdotool", "xwd", "xlogo", "wmctrl", "strace")


def missing_platform(desktop):
    """Qt's platform plugin for the program on this desktop, if Qt does not
    have it (it is a package of its own); nothing where qtpaths6 cannot say."""
    # Qt 6.10 and later have one Wayland plugin, earlier ones a plugin per way of drawing.
    plugins = (("platforms/libqwayland-generic.so", "platforms/libqwayland.so") if desktop == "sway-native"
               else ("platforms/libqxcb.so",))
    try:
        folder = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"], capture_output=True, text=True,
                                timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return []
    if folder and not any(os.path.exists(os.path.join(folder, plugin)) for plugin in plugins):
        return ["Qt's " + " or ".join(plugins)]
    return []


def missing_modules(desktop):
    """The Python modules that the checks on this desktop need and this
    Python lacks: an X desktop is asked about its windows through
    python-xlib (kavtest.desktop imports it only then)."""
    if desktop.startswith("sway-"):
        return []
    try:
        import Xlib.display  # noqa: F401
    except ImportError:
        return [f"python-xlib (python3-xlib) for {sys.executable}"]
    return []


def main(name, body, extra=None, tools=X_TOOLS):
    """Runs one check script: a fresh work folder, the checks, the cleanup.
    On a sway desktop the tools are sway's."""
    args = arguments(extra)
    if args.desktop.startswith("sway-"):
        from kavtest.wayland import TOOLS as tools
    missing = ([tool for tool in tools if shutil.which(tool) is None] + missing_platform(args.desktop)
               + missing_modules(args.desktop))
    if missing:
        # Not a fault of the program: ctest reports the check as skipped
        # (SKIP_RETURN_CODE), and ./test, which installs everything, fails on it.
        return skip(f"missing here: {', '.join(missing)} (tools/install-deps test installs them)")
    workdir = tempfile.mkdtemp(prefix=f"kav-e2e-{name}-")
    checks = Checks(name)
    try:
        body(args, workdir, checks)
    except CheckFailed as error:
        checks.fail("the check could not go on", str(error))
    finally:
        stop_all()
        if args.keep or checks.failed:
            log(f"work folder kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return checks.finish()
