"""One run of the program on a desktop, and what the checks expect of a run:
its window, its end with Esc, its refusal where it cannot run."""

import fnmatch
import os
import re
import signal
import subprocess
import threading
import time

from kavtest.processes import CheckFailed, die_with_parent, stop_process, wait_for


class Program:
    """One run of kav-rezidavez on a desktop."""

    def __init__(self, desktop, exe, wrapper=(), name="app", core_dumps=False):
        self.desktop = desktop
        self.out_path = os.path.join(desktop.workdir, name + ".out")
        self.err_path = os.path.join(desktop.workdir, name + ".err")
        self.started = time.monotonic()
        self.proc = desktop.processes.spawn([*wrapper, exe], env=desktop.env, cwd=desktop.workdir,
                          stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"), core_dumps=core_dumps)
        self.pid = self.proc.pid
        self.window = None
        self._cpu = 0.0
        self.ended_at = None
        self.waited_at_end = None
        self._ended = threading.Event()
        # A waiter of its own notes the moment the process ends, so a time to
        # quit is measured to the millisecond, not to a polling interval.
        threading.Thread(target=self._wait, daemon=True).start()

    def _wait(self):
        # Ended but not yet reaped, its scheduling figures can still be read.
        try:
            os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            pass
        self.ended_at = time.monotonic()
        self.waited_at_end = self.waited()
        self.proc.wait()
        self._ended.set()

    def waited(self):
        """Seconds the program's main thread has spent ready to run but
        waiting for a processor that other work held (None once it has
        gone). Its own work, sleeps and waits for events are not in it."""
        try:
            with open(f"/proc/{self.pid}/schedstat") as f:
                return int(f.read().split()[1]) / 1e9
        except (OSError, ValueError, IndexError):
            return None

    def moment(self):
        """Now, for own_seconds."""
        return time.monotonic(), self.waited()

    def own_seconds(self, since):
        """How long the program took, from `since` (a moment) to its end, by
        its own doing: the time it spent waiting for a processor held by other
        work is left out, so a busy machine does not count against it, while
        everything it did, slept or waited for in that time still counts.
        Also the whole time and the time left out. None until it has ended."""
        if self.ended_at is None:
            return None
        start, waited = since
        whole = self.ended_at - start
        # Where a figure cannot be read, nothing is left out.
        left_out = (self.waited_at_end - waited) if waited is not None and self.waited_at_end is not None else 0.0
        return whole - left_out, whole, left_out

    def running(self):
        return not self._ended.is_set()

    def wait_end(self, timeout):
        """Returns the exit code, or None if the process is still running."""
        if self._ended.wait(timeout):
            self.desktop.processes.forget(self.proc)
            return self.proc.returncode
        return None

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def find_window(self, timeout=None):
        """The program's window as its desktop knows it, once it shows."""
        def shown():
            if not self.running():
                raise CheckFailed(f"the program ended before showing its window (exit {self.proc.returncode}): "
                                  + self.stderr()[-1000:])
            self.window = self.desktop.window_of(self)
            return self.window is not None
        wait_for(shown, f"the program's window on {self.desktop}", timeout or self.desktop.appear,
                 every=self.desktop.look_every)
        return self.window

    def geometry(self):
        """The client area's place on the screen and size, and whether it shows."""
        return self.desktop.geometry(self)

    def to_screen(self, cx, cy):
        """The screen position of a pixel of the client area."""
        g = self.geometry()
        return g["x"] + cx, g["y"] + cy

    def status_kb(self, field):
        """One of the kernel's memory figures for the program (VmRSS, VmHWM,
        VmSize, ...), in KiB."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(f"{field}:"):
                    return int(line.split()[1])
        raise CheckFailed(f"no {field} for the program")

    def rss_kb(self):
        return self.status_kb("VmRSS")

    def cpu_seconds(self):
        """Seconds the program's main thread (the one that runs the busy
        count) has spent on a processor, to the nanosecond; once the
        program has gone, the last figure read."""
        try:
            with open(f"/proc/{self.pid}/schedstat") as f:
                self._cpu = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
        return self._cpu

    def kill(self):
        stop_process(self.proc, signal.SIGKILL)
        self.desktop.processes.forget(self.proc)


def expect_no_core(folder):
    """No core file in the folder the program ran in."""
    cores = [n for n in os.listdir(folder) if n.startswith("core")]
    assert not cores, f"core dumps: {' '.join(cores)}"


# How long a program that cannot run may take to say so.
FAIL_WITHIN = 10


def run_without_window(exe, workdir, env, wrapper=()):
    """Runs the program where it cannot open its window; cores would land in
    the work folder. Its exit status (None where it had to be killed), its
    standard error and the seconds it took."""
    started = time.monotonic()
    try:
        proc = subprocess.run([*wrapper, exe], env=env, cwd=workdir, capture_output=True, text=True,
                              timeout=FAIL_WITHIN + 5,
                              preexec_fn=die_with_parent(signal.SIGKILL, core_dumps=True))
    except subprocess.TimeoutExpired as running:
        # Still running: killed, and judged as a program that never said why.
        stderr = running.stderr.decode(errors="replace") if running.stderr else ""
        return None, stderr, time.monotonic() - started
    return proc.returncode, proc.stderr, time.monotonic() - started


def expect_refusal(code, stderr, pattern, seconds):
    """Exit status 1 (not a signal), soon, the last line the program's own
    and matching `pattern`, and no line of Qt's."""
    lines = [line for line in stderr.splitlines() if line.strip()]
    last = lines[-1] if lines else ""
    name = f" ({signal.Signals(-code).name})" if code is not None and code < 0 else ""
    assert code == 1, f"exit {code}{name} after {seconds:.1f} s, wanted status 1: {stderr[-400:]!r}"
    assert seconds <= FAIL_WITHIN, f"it took {seconds:.1f} s to say so, wanted within {FAIL_WITHIN} s"
    assert last.startswith("kav-rezidavez: ") and re.search(pattern, last), \
        f"last line {last!r}, wanted one of the program's matching {pattern!r}"
    ours = [line for line in lines if line.startswith("kav-rezidavez: ")]
    assert len(ours) == 1 and not any("Qt platform plugin" in line for line in lines), \
        f"wanted only that line of the program's and none of Qt's: {lines!r}"


# Mesa's GL drivers (the DRI and gallium ones, its EGL and GLX) and the LLVM
# they compile shaders with: tens of megabytes a program that paints into
# shared memory never uses. The end-to-end checks and the benchmark ask alike.
GL_DRIVER_FOLDER = "/dri/"
GL_DRIVER_NAMES = ("*_dri.so", "*_dri.so.*", "libgallium*", "libLLVM*", "libEGL_mesa*", "libGLX_mesa*")


def gl_drivers(pid):
    """The GL driver libraries mapped into process pid, by file."""
    with open(f"/proc/{pid}/maps") as f:
        files = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
    return sorted(path for path in files if GL_DRIVER_FOLDER in path
                  or any(fnmatch.fnmatch(os.path.basename(path), name) for name in GL_DRIVER_NAMES))
