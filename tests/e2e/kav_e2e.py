"""A desktop of our own for the end-to-end checks of kav-rezidavez.

Every check starts its own X server (Xvfb, on a display number the server picks
itself) and, where the check needs one, the openbox window manager; it drives
the program only through the XTEST extension (xdotool), as a person at the
keyboard and mouse would, and reads the results from outside: window
properties (xprop, xwininfo) and screenshots (xwd), in which the frame on show
is told by comparing the window's pixels with the decoded frame files.

Nothing is left running: every process started here is killed when the check
ends, also when it fails or is interrupted, and dies with the check (parent
death signal) should the check itself be killed.
"""

import argparse
import atexit
import ctypes
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

CAPTION = ("KAV Rezidavez (stereoscopic representation)       Bore to Stroke Ratio : Unlimited"
           "                        Use: ./,+* mouse             ESC to Quit")
CLIENT_W, CLIENT_H = 904, 602
FRAME_W, FRAME_H = 900, 600
FRAME_LEFT, FRAME_TOP = 2, 2          # the frame's top-left pixel in the client area
FRAMES = 18
SCREEN = (1280, 1024)                 # a desktop's screen unless a check asks for another
DEPTH = 24

# A screenshot shows frame n when n's file matches it in all but a sliver of
# pixels and the runner-up differs in many; anything in between is a torn or
# foreign picture and is taken again. Counts for a whole unscaled frame; a
# comparison of more or fewer pixels scales them.
CLEAR_BAD = FRAME_W * FRAME_H // 500          # 0.2 % of the pixels
RUNNER_UP_BAD = 2000

# Characters no command uses and the US layout lacks: typed, they must change
# nothing. The desktops give them keys of their own (add_keys).
OUTSIDE_ASCII = "éß€жя日ü"

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent(sig, core_dumps=False, user=None):
    def hook():
        if user is not None:
            # A server that refuses to run as root (sway) runs as `user`. The
            # credentials change first: changing them clears the death signal.
            os.setgroups([])
            os.setresgid(user, user, user)
            os.setresuid(user, user, user)
        _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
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


class CheckFailed(Exception):
    pass


def log(*parts):
    print(*parts, flush=True)


# ---------------------------------------------------------------- processes --

_children = []            # every long-lived process we started, oldest first
_after_stop = []          # tidying up after them: what they leave behind


def _stop(proc, first=signal.SIGTERM, grace=2.0):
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


def stop_all():
    """Ends every process still running, newest first (the program before the
    window manager before the X server), then tidies up after them."""
    while _children:
        proc, first = _children.pop()
        try:
            _stop(proc, first)
        except Exception as error:  # keep going: the others must still end
            log(f"cleanup: could not stop pid {proc.pid}: {error}")
    while _after_stop:
        tidy = _after_stop.pop()
        try:
            tidy()
        except Exception as error:
            log(f"cleanup: {error}")


def after_stop(tidy):
    """Has stop_all call tidy() once every process has ended: for what a
    server leaves behind or starts outside our reach."""
    _after_stop.append(tidy)


def _on_signal(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


atexit.register(stop_all)
for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)


def spawn(argv, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stop_signal=signal.SIGKILL,
          death_signal=signal.SIGKILL, cwd=None, pass_fds=(), stdin=subprocess.DEVNULL, text=False,
          core_dumps=False, user=None):
    proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, text=text, stderr=stderr, cwd=cwd,
                            pass_fds=pass_fds, preexec_fn=die_with_parent(death_signal, core_dumps, user))
    _children.append((proc, stop_signal))
    return proc


def forget(proc):
    global _children
    _children = [(p, s) for p, s in _children if p is not proc]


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


def start_xvfb(workdir, size=SCREEN, depth=DEPTH, server_args=()):
    """An Xvfb server on a display number it picks itself, so there is no
    race with other servers on this machine over a free number. Returns the
    process, its display (":N") and the file in which it keeps the frame
    buffer of its first screen, which can be read while it runs; its messages
    go to xvfb.log in workdir."""
    frame_buffers = tempfile.mkdtemp(prefix="fb-", dir=workdir)
    read_end, write_end = os.pipe()
    server = spawn(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-fbdir", frame_buffers,
                    "-screen", "0", f"{size[0]}x{size[1]}x{depth}", *server_args],
                   env=dict(os.environ), stderr=open(os.path.join(workdir, "xvfb.log"), "wb"),
                   stop_signal=signal.SIGTERM, death_signal=signal.SIGTERM, pass_fds=(write_end,))
    os.close(write_end)
    # Xvfb writes the number of its display once it accepts connections.
    number = b""
    deadline = time.monotonic() + 20
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                break
            chunk = pipe.read(16)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        raise CheckFailed("Xvfb did not start: " + read_log(workdir, "xvfb.log"))
    return server, ":" + number.strip().decode(), os.path.join(frame_buffers, "Xvfb_screen0")


def remove_x_display_files(display, owners, only_once_gone=False):
    """The lock and socket of an X display whose server was killed, and so
    left them behind; only where the lock names one of our own processes
    (and, with only_once_gone, once that one has gone)."""
    number = display.lstrip(":").split(".")[0]
    lock = f"/tmp/.X{number}-lock"
    try:
        with open(lock) as f:
            owner = int(f.read().strip("\0 \n") or 0)
    except (OSError, ValueError):
        return
    if owner not in owners or (only_once_gone and alive(owner)):
        return
    for path in (lock, f"/tmp/.X11-unix/X{number}"):
        try:
            os.unlink(path)
        except OSError:
            pass


def alive(pid):
    """Whether process pid runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


# ------------------------------------------------------------------ desktop --

class BaseDesktop:
    """What every desktop has, X or Wayland: its work folder and logs, running
    its tools, and starting the program. A desktop sets tools_env (where its
    tools find it), appear (seconds a window may take to show), and says
    where the program's window is: window_of(program) (None until it shows)
    and geometry(program)."""

    appear = 20
    look_every = 0.02

    def read_log(self, name):
        return read_log(self.workdir, name)

    def run(self, argv, check=True, timeout=30, input=None):
        result = subprocess.run(argv, env=self.tools_env, capture_output=True, text=True, timeout=timeout,
                                input=input)
        if check and result.returncode != 0:
            raise CheckFailed(f"{' '.join(argv[:6])} failed ({result.returncode}): "
                              f"{(result.stderr or result.stdout).strip()[:500]}")
        return result

    def launch(self, exe, **options):
        return Program(self, exe, **options)


class Desktop(BaseDesktop):
    """An Xvfb screen, 1280 x 1024 at 24 bits unless `size` and `depth` say
    otherwise, with or without openbox. server_args go to Xvfb as they are
    (more screens, no MIT-SHM, ...)."""

    shot_suffix = ".xwd"
    platform = "xcb"
    # XTEST reaches the program straight away: a key needs only a pass or two
    # of the animation, and a run shows itself within a second and a half.
    key_settle = 0.3
    run_look = (1.5, 6)
    # The pointer's arrival in a window reports its place to the program.
    arrival_reports = True

    def __init__(self, workdir, wm, size=SCREEN, depth=DEPTH, server_args=()):
        self.workdir = workdir
        self.wm = None
        self.kind = "x-openbox" if wm else "x-no-wm"
        self.size = tuple(size)
        self.depth = depth
        self.server, self.display, self.frame_buffer = start_xvfb(workdir, self.size, depth, server_args)
        self.env = program_env(workdir, "xcb", DISPLAY=self.display)
        # The X tools reach the server as the program does.
        self.tools_env = self.env
        if wm:
            self.start_wm()
        log(f"desktop {self.display}: Xvfb pid {self.server.pid}" + (f", openbox pid {self.wm.pid}" if wm else ""))

    def add_keys(self, characters):
        """Gives characters outside the US layout keys of their own, as a
        person whose keyboard has them would have. Without them xdotool would
        borrow a spare key for each character and give it back at once, and a
        program busy counting when the key arrives would look it up after the
        key had lost its meaning."""
        xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        xlib.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        xlib.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_int)]
        xlib.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = xlib.XOpenDisplay(self.display.encode())
        if not display:
            raise CheckFailed("cannot open the display to change the keyboard map")
        try:
            low, high = ctypes.c_int(), ctypes.c_int()
            xlib.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
            per = ctypes.c_int()
            count = high.value - low.value + 1
            syms = xlib.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
            unused = [low.value + i for i in range(count)
                      if all(syms[i * per.value + j] == 0 for j in range(per.value))]
            xlib.XFree(syms)
            # The lowest unused keycode stays free: xdotool borrows it for
            # anything still missing.
            unused = unused[1:]
            if len(unused) < len(characters):
                raise CheckFailed(f"only {len(unused)} unused keys for {len(characters)} characters")
            for code, char in zip(unused, characters):
                point = ord(char)
                keysym = point if point <= 0xFF else 0x1000000 + point
                pair = (ctypes.c_ulong * 2)(keysym, keysym)
                xlib.XChangeKeyboardMapping(display, code, 2, pair, 1)
            xlib.XSync(display, 0)
        finally:
            xlib.XCloseDisplay(display)

    def crash(self):
        """The X server dies at once, as in a crash: no goodbye to its clients."""
        self.server.send_signal(signal.SIGKILL)
        self.server.wait(timeout=5)
        forget(self.server)
        remove_x_display_files(self.display, (self.server.pid,))

    def start_wm(self):
        self.wm = spawn(["openbox", "--sm-disable"], env=self.env,
                        stdout=open(os.path.join(self.workdir, "openbox.log"), "wb"), stderr=subprocess.STDOUT,
                        stop_signal=signal.SIGTERM)
        # openbox announces itself on the root window once it manages the screen.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
            if "window id #" in out:
                return
            if self.wm.poll() is not None:
                break
            time.sleep(0.05)
        raise CheckFailed("openbox did not start: " + self.read_log("openbox.log"))

    def __str__(self):
        return "Xvfb with openbox" if self.wm else "Xvfb without a window manager"

    def window_of(self, program):
        """The program's visible top-level window (its client window)."""
        found = self.run(["xdotool", "search", "--onlyvisible", "--classname", "kav-rezidavez"],
                         check=False).stdout.split()
        return int(found[0]) if found else None

    def geometry(self, program):
        return self.window_geometry(program.window)

    def window_geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        values = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("w", "Width"), ("h", "Height")):
            match = re.search(rf"^\s*{name}:\s*(-?\d+)", out, re.M)
            values[key] = int(match.group(1))
        values["viewable"] = "IsViewable" in out
        return values

    def xprop(self, window, name):
        return self.run(["xprop", "-id", str(window), name]).stdout

    # --- the window as the desktop shows it ---

    def titles(self, program):
        """The window's title wherever the desktop keeps it: both X
        properties, and the title the window manager lists."""
        found = [(name, quoted_value(self.xprop(program.window, name))) for name in ("_NET_WM_NAME", "WM_NAME")]
        if self.wm:
            listed = self.run(["wmctrl", "-l"]).stdout
            rows = [line.split(None, 3) for line in listed.splitlines()]
            titles = [row[3] if len(row) > 3 else "" for row in rows if row and int(row[0], 16) == program.window]
            found.append(("the title openbox lists (wmctrl -l)", titles[0] if titles else None))
        return found

    def window_class(self, program):
        match = re.search(r'=\s*"([^"]*)",\s*"([^"]*)"', self.xprop(program.window, "WM_CLASS"))
        return match.group(2) if match else None

    def focused(self, program):
        """Whether the program's window has the keyboard focus; None where no
        window manager hands it out."""
        if not self.wm:
            return None
        return self.run(["xdotool", "getwindowfocus"], check=False).stdout.strip() == str(program.window)

    def windows_left(self, program):
        """What is left of the program's window on the desktop, or ""."""
        visible = self.run(["xwininfo", "-id", str(program.window)], check=False)
        left = self.run(["xdotool", "search", "--classname", "kav-rezidavez"], check=False).stdout.split()
        if visible.returncode != 0 and not left:
            return ""
        return f"{visible.stdout.strip()[:200]} {left}"

    def close_requests(self):
        """The desktop's own ways to close a window, each (name, action on a
        program): a window manager's close request and its Alt+F4."""
        if not self.wm:
            return []
        return [("wmctrl -c", lambda program: self.run(["wmctrl", "-i", "-c", hex(program.window)])),
                ("Alt+F4", lambda program: self.key("alt+F4"))]

    def screenshot(self, window, path):
        self.run(["xwd", "-silent", "-id", str(window), "-out", path])

    def xdotool(self, *args, timeout=120):
        return self.run(["xdotool", *map(str, args)], timeout=timeout).stdout

    # --- the person at the keyboard and mouse (XTEST only) ---

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text, delay_ms=12):
        self.xdotool("type", "--delay", delay_ms, text)

    def move(self, x, y):
        """Moves the pointer to a screen position."""
        self.xdotool("mousemove", x, y)

    def click(self, button=1, repeat=1, delay_ms=100):
        self.xdotool("click", "--repeat", repeat, "--delay", delay_ms, button)

    def press(self, button=1):
        self.xdotool("mousedown", button)

    def release(self, button=1):
        self.xdotool("mouseup", button)

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])


# --------------------------------------------------------------- the program --

class Program:
    """One run of kav-rezidavez on a desktop."""

    def __init__(self, desktop, exe, wrapper=(), name="app", core_dumps=False):
        self.desktop = desktop
        self.out_path = os.path.join(desktop.workdir, name + ".out")
        self.err_path = os.path.join(desktop.workdir, name + ".err")
        self.started = time.monotonic()
        self.proc = spawn([*wrapper, exe], env=desktop.env, cwd=desktop.workdir,
                          stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"), core_dumps=core_dumps)
        self.pid = self.proc.pid
        self.window = None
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
            forget(self.proc)
            return self.proc.returncode
        return None

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def find_window(self, timeout=None):
        """The program's window as its desktop knows it, once it shows."""
        timeout = timeout or self.desktop.appear
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise CheckFailed(f"the program ended before showing its window (exit {self.proc.returncode}): "
                                  + self.stderr()[-1000:])
            window = self.desktop.window_of(self)
            if window is not None:
                self.window = window
                return window
            time.sleep(self.desktop.look_every)
        raise CheckFailed(f"the program's window did not appear on {self.desktop} within {timeout} s")

    def geometry(self):
        """The client area's place on the screen and size, and whether it shows."""
        return self.desktop.geometry(self)

    def to_screen(self, cx, cy):
        """The screen position of a pixel of the client area."""
        g = self.geometry()
        return g["x"] + cx, g["y"] + cy

    def rss_kb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise CheckFailed("no VmRSS for the program")

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def kill(self):
        _stop(self.proc, signal.SIGKILL)
        forget(self.proc)


# ------------------------------------------------------------------ screens --

class Screen:
    """Screenshots of the program's client area and the frames they show.
    The desktop takes them (its screenshot() and shot_suffix), so the same
    frame identification serves X and Wayland alike."""

    def __init__(self, desktop, helper, frames_dir):
        self.desktop = desktop
        self.helper = helper
        self.frames_dir = frames_dir
        self.count = 0
        self.rate = None          # looks per second of the last series
        self.shots = os.path.join(desktop.workdir, "shots")
        os.makedirs(self.shots, exist_ok=True)
        # One helper for the whole check, so the frames are decoded only once.
        self.server = spawn([helper, "serve", frames_dir, str(FRAME_LEFT), str(FRAME_TOP)], env=dict(os.environ),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=None, text=True)
        if self.server.stdout.readline().strip() != "ready":
            raise CheckFailed("the frame identification helper did not start")

    def shoot(self, window):
        self.count += 1
        path = os.path.join(self.shots, f"{self.count:05d}{self.desktop.shot_suffix}")
        # A desktop that knows when its picture was shown says so; else the
        # look is stamped when the screenshot is done.
        moment = self.desktop.screenshot(window, path)
        return moment or time.monotonic(), path

    def identify(self, paths):
        for path in paths:
            self.ask(path)
        return [self.answer(path) for path in paths]

    def ask(self, path):
        """Hands a screenshot to the helper, which tells it while we go on."""
        self.server.stdin.write(path + "\n")
        self.server.stdin.flush()

    def answer(self, path):
        """The helper's match for the next screenshot asked about."""
        line = self.server.stdout.readline()
        if not line:
            raise CheckFailed("the frame identification helper failed on " + path)
        _, best, mad, bad, second, second_mad, second_bad = line.rsplit(" ", 6)
        return dict(frame=int(best), mad=float(mad), bad=int(bad), second=int(second),
                    second_mad=float(second_mad), second_bad=int(second_bad))

    def look(self, window, attempts=3):
        """The helper's match for the window now: the first clear one of a
        few screenshots (a repaint may tear one), else the last, whose
        screenshot is kept (match["path"])."""
        for _ in range(attempts):
            _, path = self.shoot(window)
            match = self.identify([path])[0]
            if clear(match):
                os.unlink(path)
                return match
        return {**match, "path": path}

    def frame(self, window, attempts=3):
        """The frame (1..18) shown now, clearly told from every other."""
        match = self.look(window, attempts)
        if not clear(match):
            raise CheckFailed(f"the window shows no clear frame: best frame {match['frame']} with "
                              f"{match['bad']} differing pixels, next frame {match['second']} with "
                              f"{match['second_bad']} (kept: {match['path']})")
        return match["frame"]

    def series(self, window, seconds):
        """Looks at the window for a while, as fast as they come; the frames
        seen, each with its moment, in order. Where the desktop's frame
        buffer can be read as it is drawn (Xvfb) a look is a read of memory;
        elsewhere a screenshot each."""
        if getattr(self.desktop, "frame_buffer", None):
            return self.watch(window, seconds)
        # Each screenshot is told while the next is taken, so that the next
        # series can follow this one at once.
        taken = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            taken.append(self.shoot(window))
            self.ask(taken[-1][1])
        self.rate = len(taken) / seconds
        matches = [self.answer(path) for _, path in taken]
        frames = []
        for (t, path), match in zip(taken, matches):
            if clear(match):
                frames.append((t, match["frame"]))
                os.unlink(path)
            else:
                log(f"  (unclear screenshot kept: {path}: {match})")
        return frames

    def watch(self, window, seconds):
        g = self.desktop.window_geometry(window)
        self.server.stdin.write(f"watch {self.desktop.frame_buffer} {g['x'] + FRAME_LEFT} {g['y'] + FRAME_TOP} "
                                f"{seconds}\n")
        self.server.stdin.flush()
        frames, unclear = [], 0
        for line in self.server.stdout:
            if line.strip() == "end":
                break
            t, best, mad, bad, second, second_mad, second_bad, compared = line.split()
            if clear(dict(bad=int(bad), second_bad=int(second_bad), compared=int(compared))):
                frames.append((float(t), int(best)))
            else:
                unclear += 1
        else:
            raise CheckFailed("the frame identification helper failed watching the screen")
        self.rate = (len(frames) + unclear) / seconds
        if unclear:
            log(f"  ({unclear} of {len(frames) + unclear} looks caught a repaint)")
        return frames

    def pixels(self, window, left, top, width, height):
        """A region of the client area as rows of (r, g, b)."""
        _, path = self.shoot(window)
        out = subprocess.run([self.helper, "ppm", path, str(left), str(top), str(width), str(height)],
                             capture_output=True, timeout=60)
        if out.returncode != 0:
            raise CheckFailed("cannot cut the screenshot: " + out.stderr.decode(errors="replace"))
        data = out.stdout
        header_end = 0
        for _ in range(3):                      # "P6\n", "W H\n", "255\n"
            header_end = data.index(b"\n", header_end) + 1
        body = data[header_end:]
        rows = []
        for y in range(height):
            line = body[y * width * 3:(y + 1) * width * 3]
            rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        return rows


def clear(match):
    """Whether a match (the helper's pixel counts: bad for the nearest frame,
    second_bad for the runner-up, over `compared` pixels, a whole frame
    unless given) clearly shows one frame."""
    share = match.get("compared", FRAME_W * FRAME_H) / (FRAME_W * FRAME_H)
    return (match["bad"] <= CLEAR_BAD * share
            and match["second_bad"] >= max(RUNNER_UP_BAD * share, 5 * match["bad"]))


def quoted_value(text):
    """The string value of an xprop line, with xprop's escapes undone."""
    match = re.search(r'=\s*"(.*)"\s*$', text, re.S)
    if not match:
        return None
    return re.sub(r'\\(.)', r'\1', match.group(1))


DESKTOPS = ("x-openbox", "x-no-wm", "sway-native", "sway-xwayland")


def open_desktop(args, workdir, **screen):
    """The desktop that --desktop names: Xvfb with or without openbox, or a
    headless sway running the program natively or through Xwayland."""
    if args.desktop.startswith("sway-"):
        import kav_wayland
        return kav_wayland.Sway(workdir, "wayland" if args.desktop == "sway-native" else "xcb", **screen)
    return Desktop(workdir, wm=args.desktop == "x-openbox", **screen)


def point(desktop, program, cx, cy):
    """Brings the pointer from outside to a pixel of the client area with one
    report of its place to the program, as a hand's arrival gives. On X the
    arrival itself reports it. Wayland tells a window only that the pointer
    entered it, and only motion reports a place: there the pointer arrives a
    pixel away and then moves (so natively on Wayland; Xwayland passes the
    arrival on as X's crossing event)."""
    x, y = program.to_screen(cx, cy)
    if not desktop.arrival_reports:
        desktop.move(x + 1, y + 1)
        time.sleep(0.05)
    desktop.move(x, y)


def start_desktop(args, workdir, own_keys=""):
    """The desktop --desktop names with the pointer resting off where the
    window will be, and its screenshots. own_keys get keys of their own first
    (see add_keys)."""
    desktop = open_desktop(args, workdir)
    if own_keys:
        desktop.add_keys(own_keys)
    desktop.move(0, 0)
    return desktop, Screen(desktop, args.helper, args.frames_dir)


def start_viewer(args, workdir, own_keys=""):
    """start_desktop, and the program up on it, its window found."""
    desktop, screen = start_desktop(args, workdir, own_keys)
    program = desktop.launch(args.program)
    program.find_window()
    return desktop, screen, program


def expect_esc_quits(desktop, program, checks, what, within=None):
    """Types Esc and expects exit code 0, within `within` seconds if given:
    the program's own time from then (Program.own_seconds)."""
    since = program.moment()
    desktop.key("Escape")
    code = program.wait_end(5)
    seconds = program.own_seconds(since)
    in_time = within is None or (seconds is not None and seconds[0] <= within)
    checks.expect(code == 0 and in_time, what, f"exit {code} after " + quit_time(seconds))


def quit_time(seconds):
    """own_seconds for a message."""
    if seconds is None:
        return "no end"
    own, whole, left_out = seconds
    return f"{own * 1000:.0f} ms ({whole * 1000:.0f} ms, {left_out * 1000:.0f} ms of them waiting for a processor)"


def expect_no_core(checks, what, folder):
    """No core file in the folder the program ran in."""
    cores = [n for n in os.listdir(folder) if n.startswith("core")]
    checks.expect(not cores, f"{what}: no core dump", " ".join(cores))


def ring(frame, move=1):
    """The frame `move` places on from `frame` (1..18) round the ring."""
    return (frame - 1 + move) % FRAMES + 1


def step(a, b):
    """The move from frame a to frame b round the ring of 18, in -8..9."""
    d = (b - a) % FRAMES
    return d - FRAMES if d > FRAMES // 2 else d


def moves(frames):
    return [step(a, b) for (_, a), (_, b) in zip(frames, frames[1:])]


def moves_in(looks):
    """The moves seen within each of several looks (series), none across the
    gap between two looks, in which their screenshots were being told."""
    return [m for look in looks for m in moves(look)]


def shown(looks):
    """The frames of several looks, for a check's message: a frame seen in
    several looks in a row is written once, with their number."""
    def runs(look):
        frames = [f for _, f in look]
        out = []
        for i, f in enumerate(frames):
            if i == 0 or frames[i - 1] != f:
                out.append([f, 0])
            out[-1][1] += 1
        return " ".join(f"{f}x{n}" if n > 1 else str(f) for f, n in out)
    return " | ".join(runs(look) for look in looks)


def pace(looks):
    """Seconds per frame of the run that several looks followed, either way
    round, or None where it did not move."""
    advance = abs(sum(moves_in(looks)))
    seconds = sum(look[-1][0] - look[0][0] for look in looks if look)
    return seconds / advance if advance > 0 and seconds > 0 else None


def start_pace(screen, program, seconds, longest=60.0):
    """A first look at the run the program starts with, `seconds` long and on
    until the run has moved two frames, so that the pace is measured, not
    guessed, however slow a busy machine makes it (up to `longest` seconds):
    the look and the seconds per frame (None where it did not move)."""
    started = time.monotonic()
    look = screen.series(program.window, seconds)
    while sum(moves(look)) < 2 and time.monotonic() - started < longest:
        look += screen.series(program.window, seconds)
    period = pace([look])
    if period:
        log(f"start pace: {1 / period:.1f} frames/s")
    return look, period


def held(screen, program, seconds, tries=1):
    """The frame on show if it stays put for `seconds`, else None; and the two
    frames seen. With more tries, a frame that moved gets another look, for a
    key that took a pass longer than planned to act; an animation that goes
    on moving fails them all."""
    for _ in range(tries):
        first = screen.frame(program.window)
        time.sleep(seconds)
        second = screen.frame(program.window)
        if first == second:
            return first, (first, second)
    return None, (first, second)


def running(screen, program):
    """Whether the animation runs: eight screenshots in a row show at least
    three frames. Also the frames seen."""
    frames = [screen.frame(program.window) for _ in range(8)]
    return len(set(frames)) >= 3, frames


# ------------------------------------------------------ the whole screen --
# The program judged by what the whole screen shows, and where it cannot run
# (the screens users have, and limits on its memory).

# How long a program that cannot run may take to say so.
FAIL_WITHIN = 10


def match_frame(args, desktop, geometry, scale):
    """The frame on the screen, judged by the window's visible part in a shot
    of the whole screen: (frame, nearest MAD, bilinear MAD, second MAD, and
    the pixel counts that clear judges)."""
    path = os.path.join(desktop.workdir, f"screen-{time.monotonic_ns()}.xwd")
    desktop.run(["xwd", "-root", "-silent", "-out", path])
    edge = round(2 * scale)
    out = subprocess.run([args.helper, "match", args.frames_dir, path, str(geometry["x"] + edge),
                          str(geometry["y"] + edge), str(scale)], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise CheckFailed("cannot judge the screen: " + out.stderr.strip())
    best, nearest, bilinear, compared, second, second_mad, bad, second_bad = out.stdout.split()
    os.unlink(path)
    return (int(best), float(nearest), float(bilinear), float(second_mad),
            dict(bad=int(bad), second_bad=int(second_bad), compared=int(compared)))


def clear_frame(args, desktop, geometry, scale, attempts=3):
    """A shot that clearly shows one frame; a shot taken while the window was
    being repainted shows two at once and is taken again."""
    for _ in range(attempts):
        frame, nearest, bilinear, second, counts = match_frame(args, desktop, geometry, scale)
        if clear(counts):
            break
    log(f"  (frame {frame}: {counts})")
    return clear(counts), frame, nearest, bilinear, second


def expect_frame_shown(args, desktop, geometry, checks, what, scale=1.0):
    clear, frame, nearest, bilinear, second = clear_frame(args, desktop, geometry, scale)
    checks.expect(clear, f"{what}: a frame is shown on the screen",
                  f"frame {frame}, difference {min(nearest, bilinear):.2f}, next frame {second:.2f}")
    return frame, nearest, bilinear


def expect_playing(args, desktop, geometry, checks, what, within=3.0):
    """Frames follow one another on the screen: shots until one shows a
    frame other than the first."""
    first, *_ = expect_frame_shown(args, desktop, geometry, checks, what)
    seen = [first]
    deadline = time.monotonic() + within
    while time.monotonic() < deadline and seen[-1] == first:
        time.sleep(0.2)
        clear, frame, *_ = clear_frame(args, desktop, geometry, 1.0)
        if clear:
            seen.append(frame)
    checks.expect(seen[-1] != first, f"{what}: the animation plays", "frames " + " ".join(map(str, seen)))


def start_playing(desktop, args, wrapper=()):
    program = Program(desktop, args.program, wrapper=wrapper)
    program.find_window()
    # Past the loading: the first pass has shown a frame.
    time.sleep(1.0)
    return program


def windows_left(desktop):
    return desktop.run(["xdotool", "search", "--classname", "kav-rezidavez"], check=False).stdout.split()


def expect_refusal(checks, what, code, stderr, pattern, seconds):
    """Exit status 1 (not a signal), the last line the program's own and
    matching `pattern`, soon."""
    lines = [line for line in stderr.splitlines() if line.strip()]
    last = lines[-1] if lines else ""
    name = signal.Signals(-code).name if code is not None and code < 0 else None
    checks.expect(code == 1, f"{what}: exit status 1, no signal",
                  f"exit {code}" + (f" ({name})" if name else "") + f" after {seconds:.1f} s")
    checks.expect(seconds <= FAIL_WITHIN, f"{what}: it says so within {FAIL_WITHIN} s", f"{seconds:.1f} s")
    checks.expect(last.startswith("kav-rezidavez: ") and re.search(pattern, last) is not None,
                  f"{what}: one line says why", repr(stderr[-400:]))
    ours = [line for line in lines if line.startswith("kav-rezidavez: ")]
    checks.expect(len(ours) == 1 and not any("Qt platform plugin" in line for line in lines),
                  f"{what}: only that line of the program's, none of the toolkit's", repr(lines))


def run_without_window(args, workdir, env, wrapper=()):
    """Runs the program where it cannot open its window; cores would land in
    the work folder."""
    started = time.monotonic()
    try:
        proc = subprocess.run([*wrapper, args.program], env=env, cwd=workdir, capture_output=True, text=True,
                              timeout=FAIL_WITHIN + 5,
                              preexec_fn=die_with_parent(signal.SIGKILL, core_dumps=True))
    except subprocess.TimeoutExpired as running:
        # Still running: killed, and judged as a program that never said why.
        stderr = running.stderr.decode(errors="replace") if running.stderr else ""
        return None, stderr, time.monotonic() - started
    return proc.returncode, proc.stderr, time.monotonic() - started


# ------------------------------------------------------------------- checks --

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


# The exit status of a check that cannot run here, as ctest's SKIP_RETURN_CODE.
SKIPPED = int(os.environ.get("KAV_SKIPPED", 1))  # outside ctest, a check that cannot run fails

X_TOOLS = ("Xvfb", "openbox", "xdotool", "xwd", "xprop", "xwininfo", "xlogo", "wmctrl", "strace")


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


def tool_table(name, body):
    """A set-up check of a tool against a table of made-up cases:
    body(source, work, checks) runs them, with the source tree and a work
    folder of its own, which is removed when every case passed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    checks = Checks(name)
    body(Path(args.source), work, checks)
    if not checks.failed:
        shutil.rmtree(work, ignore_errors=True)
    return checks.finish()


def main(name, body, extra=None, tools=X_TOOLS):
    """Runs one check script: a fresh work folder, the checks, the cleanup.
    On a sway desktop the tools are sway's."""
    args = arguments(extra)
    if args.desktop.startswith("sway-"):
        import kav_wayland
        tools = kav_wayland.TOOLS
    missing = [tool for tool in tools if shutil.which(tool) is None] + missing_platform(args.desktop)
    if missing:
        # Not a fault of the program: ctest reports the check as skipped
        # (SKIP_RETURN_CODE), and ./test, which installs everything, fails on it.
        log(f"skipped: missing here: {', '.join(missing)} (tools/install-deps test installs them)")
        return SKIPPED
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


def xvfb_for_bash():
    """tools/xvfb: `kav_e2e.py xvfb WORK [WIDTHxHEIGHTxDEPTH]` starts a server,
    prints its display once it accepts connections, and keeps it until this
    process is ended, or the script that started it ends."""
    parser = argparse.ArgumentParser(prog="kav_e2e.py xvfb")
    parser.add_argument("work")
    parser.add_argument("screen", nargs="?", default=f"{SCREEN[0]}x{SCREEN[1]}x{DEPTH}")
    args = parser.parse_args(sys.argv[2:])
    _libc.prctl(PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)
    width, height, depth = (int(n) for n in args.screen.split("x"))
    try:
        server, display, _ = start_xvfb(args.work, (width, height), depth)
    except CheckFailed as error:
        print(f"kav_e2e.py xvfb: {error}", file=sys.stderr)
        return 1
    print(display, flush=True)
    return server.wait()


if __name__ == "__main__" and sys.argv[1:2] == ["xvfb"]:
    sys.exit(xvfb_for_bash())
