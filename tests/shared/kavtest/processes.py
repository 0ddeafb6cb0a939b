"""The checks' own processes: started so that each dies with the test process
(parent death signal) and ends with the fixture that started it (Processes),
newest first, with whatever a server leaves behind tidied up after it."""

import ctypes
import os
import resource
import signal
import subprocess
import time

# prctl(2) straight from the C library: one call, so that a machine without
# python-prctl can still run every check.
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def set_death_signal(sig):
    """The signal this process gets when its parent ends."""
    if _libc.prctl(PR_SET_PDEATHSIG, ctypes.c_ulong(int(sig)), 0, 0, 0) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"prctl(PR_SET_PDEATHSIG): {os.strerror(error)}")


def die_with_parent(sig, core_dumps=False, user=None):
    def hook():
        if user is not None:
            # A server that refuses to run as root (sway) runs as `user`. The
            # credentials change first: changing them clears the death signal.
            os.setgroups([])
            os.setresgid(user, user, user)
            os.setresuid(user, user, user)
        set_death_signal(sig)
        if core_dumps:
            # So that a crash would leave its core where the check looks.
            try:
                resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            except (ValueError, OSError):
                pass
        # Our own process group, so that a terminal's Ctrl+C reaches only us
        # and we can end each helper on its own.
        os.setpgid(0, 0)
    return hook


class CheckFailed(AssertionError):
    """A check cannot go on: what it saw. pytest reports it as the test's
    failure, with this message."""


def log(*parts):
    print(*parts, flush=True)


def stop_process(proc, first=signal.SIGTERM, grace=2.0):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, first)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=5)


class Processes:
    """The long-lived processes one fixture started, ended by its teardown
    (stop_all), newest first: the program before the window manager before
    the display server. Each also dies with the test process (parent death
    signal), so a test killed outright, as ctest's timeout does, leaves none
    running either."""

    def __init__(self):
        self._children = []          # (process, the signal that ends it), oldest first
        self._after_stop = []        # tidying up after them: what they leave behind

    def spawn(self, argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stop_signal=signal.SIGKILL,
              death_signal=signal.SIGKILL, cwd=None, pass_fds=(), stdin=subprocess.DEVNULL, text=False,
              core_dumps=False, user=None):
        proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, text=text, stderr=stderr, cwd=cwd,
                                pass_fds=pass_fds, preexec_fn=die_with_parent(death_signal, core_dumps, user))
        self._children.append((proc, stop_signal))
        return proc

    def forget(self, proc):
        """proc has ended, or is ended by its owner: no longer ours to stop."""
        self._children = [(p, s) for p, s in self._children if p is not proc]

    def after_stop(self, tidy):
        """Has stop_all call tidy() once every process has ended: for what a
        server leaves behind or starts outside our reach."""
        self._after_stop.append(tidy)

    def stop_all(self):
        """Ends every process still running, newest first, then tidies up
        after them; a failure to stop one does not keep the others running."""
        errors = []
        while self._children:
            proc, first = self._children.pop()
            try:
                stop_process(proc, first)
            except Exception as error:
                errors.append(f"could not stop pid {proc.pid}: {error}")
        while self._after_stop:
            tidy = self._after_stop.pop()
            try:
                tidy()
            except Exception as error:
                errors.append(str(error))
        for error in errors:
            log(f"cleanup: {error}")


def wait_for(ready, what, within, every=0.05):
    """Polls ready() until it holds; fails, naming what was awaited, once
    `within` seconds have passed. The one polling loop of the checks: every
    wait for a condition goes through it."""
    deadline = time.monotonic() + within
    while not ready():
        if time.monotonic() >= deadline:
            raise CheckFailed(f"waited {within:.0f} s in vain for {what}")
        # The interval between two looks at the condition, not a wait for time.
        time.sleep(every)


def read_log(workdir, name):
    """The end of a log file of the work folder, for a failure's message."""
    try:
        with open(os.path.join(workdir, name), errors="replace") as f:
            return f.read()[-2000:]
    except OSError:
        return ""


def program_env(workdir, platform, **display):
    """A clean environment for the program: nothing from the caller's desktop
    (scaling, styles, an offscreen platform) may change what it shows, and it
    finds its display only by what `display` names. Home and runtime folders
    of its own lie in the work folder; sanitizer settings pass through."""
    home = os.path.join(workdir, "home")
    runtime = os.path.join(workdir, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "LANG": "C.UTF-8",
        "QT_QPA_PLATFORM": platform,
        **display,
    }
    for name, value in os.environ.items():
        if name.startswith(("ASAN_", "UBSAN_", "LSAN_", "TSAN_")):
            env[name] = value
    return env


def alive(pid):
    """Whether process pid runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False
