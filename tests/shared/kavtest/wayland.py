"""A Wayland desktop of our own for the end-to-end checks of kav-rezidavez.

Each check starts a headless sway (wlroots) with one 1280 x 1024 output and
Xwayland, and runs the program on it either natively (Qt's wayland platform)
or through Xwayland (Qt's xcb platform). It is driven only through the
compositor's seat, as a person at the keyboard and mouse would: a virtual
keyboard and a virtual pointer of our own (kavtest.seat) type, move and click.
The results are read from outside: sway's window tree (title, app_id, size,
place) and copies of the screen (kavtest.seat too), whose frame is told by the
same helper and the same rules as on X (kavtest.screens).

sway will not run as root, so under root it runs as nobody in a folder of its
own; everything else runs as the check's user and reaches it through full
socket paths.
Nothing is left running: sway and the helpers die with the check (parent death
signal) and are ended when it ends; Xwayland, which sway starts out of our
reach, dies with sway, and the lock and socket that a killed sway leaves for
Xwayland's display are removed.
"""

import glob
import json
import os
import signal
import subprocess
import time

from kavtest import seat
from kavtest.desktop import OUTSIDE_ASCII, SCREEN, BaseDesktop, remove_x_display_files
from kavtest.processes import CheckFailed, Processes, alive, log, program_env, wait_for

NOBODY = 65534
# A generous wait for things to appear: the program keeps one core busy, and
# the machine may be building at the same time.
APPEAR = 60

PLATFORMS = {
    "wayland": "natively on Wayland",
    "xcb": "through Xwayland",
}

SWAY_CONFIG = """\
output HEADLESS-1 resolution {width}x{height} position 0 0 scale {scale}
xwayland {xwayland}
default_border none
default_floating_border none
focus_follows_mouse no
"""


class View:
    """The program's window as sway shows it: the client area's place and size
    on the output, in the output's pixels."""

    def __init__(self, node):
        self.node = node
        self.id = node["id"]
        rect, inner = node["rect"], node["window_rect"]
        self.x, self.y = rect["x"] + inner["x"], rect["y"] + inner["y"]
        self.w, self.h = inner["width"], inner["height"]

    def __repr__(self):
        return f"view {self.id} at {self.x},{self.y} {self.w}x{self.h}"


def views(tree):
    """Every window in a sway tree, floating or tiled."""
    found = []
    stack = [tree]
    while stack:
        node = stack.pop()
        if node.get("pid") and node.get("type") in ("con", "floating_con"):
            found.append(node)
        stack.extend(node.get("nodes", []))
        stack.extend(node.get("floating_nodes", []))
    return found


class Sway(BaseDesktop):
    """A headless sway with a pointer and a keyboard on its seat, and the
    environment that runs the program on it on `platform` (wayland or xcb).
    Without xwayland, a session with no X at all."""

    shot_suffix = ".ppm"
    appear = APPEAR
    look_every = 0.05

    def __init__(self, workdir, platform, size=SCREEN, xwayland=True, scale=1):
        self.workdir = workdir
        self.processes = Processes()
        self.platform = platform
        self.kind = "sway-native" if platform == "wayland" else "sway-xwayland"
        # Xwayland turns the pointer's arrival into an X crossing event with
        # its place; a native window learns only that the pointer entered.
        self.arrival_reports = platform == "xcb"
        # The output's size in the layout's (logical) pixels, in which sway's
        # tree, the pointer and the screen copy place things; at a scale of 2
        # the output has twice as many pixels each way.
        self.size = tuple(size)
        self.scale = scale
        self.xdisplay = None
        self.xwayland_pid = None
        self.lost = False
        try:
            # sway refuses to run as root: then it runs as nobody, which must
            # reach a folder of its own inside our work folder.
            user = NOBODY if os.geteuid() == 0 else None
            self.home = os.path.join(workdir, "sway")
            os.makedirs(self.home, mode=0o700)
            if user is not None:
                os.chmod(workdir, 0o711)
                os.chown(self.home, user, user)
            config = os.path.join(self.home, "config")
            with open(config, "w") as f:
                f.write(SWAY_CONFIG.format(width=self.size[0] * scale, height=self.size[1] * scale, scale=scale,
                                           xwayland="enable" if xwayland else "disable"))
            self.server = self.processes.spawn(
                ["sway", "-c", config],
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": self.home,
                     "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "LANG": "C.UTF-8",
                     # wlroots composites with GL on llvmpipe here by default, whose
                     # every picture (and every screen copy) costs the processor time
                     # the program under test needs; pixman draws the same shm buffers.
                     "WLR_RENDERER": "pixman"},
                cwd=self.home, stderr=open(os.path.join(workdir, "sway.log"), "wb"), user=user,
                stop_signal=signal.SIGTERM, death_signal=signal.SIGKILL)
            self.processes.after_stop(self._tidy_x_display)
            self._wait_for_sockets()
            self.tools_env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": self.home,
                "XDG_RUNTIME_DIR": self.home,
                "WAYLAND_DISPLAY": self.socket,
                "SWAYSOCK": self.ipc,
                "LANG": "C.UTF-8",
            }
            self._wait(lambda: self.run(["swaymsg", "-t", "get_version"], check=False).returncode == 0,
                       "sway to answer on its socket")
            # A keyboard and a pointer: virtual ones of our own on the seat, there
            # from the start, so the program binds them as it starts.
            self.keyboard_link = self._connect(seat.VirtualKeyboard, "virtual keyboard", OUTSIDE_ASCII)
            self.pointer_link = self._connect(seat.VirtualPointer, "virtual pointer")
            # Looks through a screen copy of our own, which tells the moment the
            # compositor showed what it copied.
            self.screen_link = self._connect(seat.ScreenCopy, "screen copy")
            self._wait(self._seat_ready, "a pointer and a keyboard on the seat")
            self.cursor = (0, 0)
            self.move(0, 0)

            # As on X, except that the program finds the compositor only by the
            # socket's full path, or Xwayland's display.
            if platform == "wayland":
                self.env = program_env(workdir, platform, WAYLAND_DISPLAY=self.socket)
            else:
                self._start_xwayland()
                self.env = program_env(workdir, platform, DISPLAY=self.xdisplay)
            log(f"sway pid {self.server.pid} on {self.socket}"
                + (f", Xwayland {self.xdisplay} pid {self.xwayland_pid}" if self.xdisplay else ""))
        except BaseException:
            self.close()
            raise

    # --- start-up ---

    def _wait(self, ready, what, timeout=APPEAR):
        def up_and_ready():
            if self.server.poll() is not None:
                raise CheckFailed(f"sway ended (exit {self.server.returncode}): " + self.read_log("sway.log"))
            return ready()
        try:
            wait_for(up_and_ready, what, timeout)
        except CheckFailed as failure:
            if self.server.poll() is not None:
                raise
            raise CheckFailed(f"{failure}: " + self.read_log("sway.log")) from None

    def _wait_for_sockets(self):
        def found():
            sockets = [p for p in glob.glob(os.path.join(self.home, "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(self.home, "sway-ipc.*.sock"))
            if sockets and ipc:
                self.socket, self.ipc = sockets[0], ipc[0]
                return True
            return False
        self._wait(found, "sway's sockets")

    def _seat_ready(self):
        out = self.run(["swaymsg", "-r", "-t", "get_seats"], check=False).stdout
        try:
            kinds = {d["type"] for seat in json.loads(out) for d in seat["devices"]}
        except (ValueError, KeyError, TypeError):
            return False
        return {"pointer", "keyboard"} <= kinds

    def _connect(self, device, what, *args):
        """A client of ours on the compositor's socket. A virtual device's
        events reach sway as a real device's do: a window keeps getting motion
        while a button pressed on it is held, which sway's own seat commands
        do not give."""
        try:
            return device(self.socket, *args, timeout=APPEAR)
        except (OSError, seat.WaylandError) as error:
            raise CheckFailed(f"no {what} on sway: {error}: " + self.read_log("sway.log"))

    def _pointer_event(self, button=None, pressed=False):
        """The pointer to self.cursor, or a button's change; returns once sway
        has passed it on."""
        try:
            if button is None:
                self.pointer_link.move(*self.cursor, *self.size)
            else:
                self.pointer_link.button(button, pressed)
        except (OSError, seat.WaylandError) as error:
            raise CheckFailed(f"the virtual pointer failed: {error}")

    def _start_xwayland(self):
        """Xwayland starts with its first X client; sway's own user lets root's
        clients in, and tells which display it is."""
        display_file = os.path.join(self.home, "display")
        self.swaymsg(f"exec 'echo \"$DISPLAY\" > {display_file}; xhost +si:localuser:root'")

        def known():
            try:
                with open(display_file) as f:
                    value = f.read().strip()
            except OSError:
                return False
            self.xdisplay = value or None
            return bool(value)
        self._wait(known, "sway's X display")
        env = dict(self.tools_env, DISPLAY=self.xdisplay)
        self._wait(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                          capture_output=True, timeout=30).returncode == 0,
                   "Xwayland to let root's clients in")
        number = self.xdisplay.lstrip(":").split(".")[0]
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if os.path.basename(argv[0]) == b"Xwayland" and argv[1:2] == [f":{number}".encode()]:
                self.xwayland_pid = int(pid)

    def _tidy_x_display(self):
        """After sway: an Xwayland still running is ended, and the lock and
        socket of its display, which a killed sway leaves behind, go."""
        if self.xwayland_pid:
            try:
                wait_for(lambda: not alive(self.xwayland_pid), "Xwayland to end with sway", 5)
            except CheckFailed:
                os.kill(self.xwayland_pid, signal.SIGKILL)
        if self.xdisplay:
            remove_x_display_files(self.xdisplay, (self.server.pid, self.xwayland_pid), only_once_gone=True)

    def __str__(self):
        return f"sway, the program {PLATFORMS[self.platform]}"

    def window_of(self, program):
        """The program's window once sway shows it, as a View."""
        node = self.view_of(program.pid)
        if node and node.get("visible") and node["window_rect"]["width"] > 0:
            return View(node)
        return None

    # --- the window as the desktop shows it ---

    def titles(self, program):
        node = self.view_of(program.pid) or {}
        return [("the title in sway's tree", node.get("name"))]

    def window_class(self, program):
        node = self.view_of(program.pid) or {}
        return (node.get("window_properties") or {}).get("class")

    def focused(self, program):
        node = self.view_of(program.pid) or {}
        return bool(node.get("focused"))

    def windows_left(self, program):
        left = self.view_of(program.pid)
        return "" if left is None else repr(View(left))

    def close_requests(self):
        return [("the compositor's close (swaymsg kill)",
                 lambda program: self.swaymsg(f"[pid={program.pid}] kill"))]

    def add_keys(self, characters):
        """The virtual keyboard has keys of their own for the characters
        outside the US layout (kav_OUTSIDE_ASCII); anything else is a
        fault of the check."""
        missing = [c for c in characters if c not in self.keyboard_link.characters]
        if missing:
            raise CheckFailed(f"the virtual keyboard has no keys for {''.join(missing)!r}")

    # --- the compositor ---

    def swaymsg(self, command, check=True):
        return self.run(["swaymsg", command], check=check)

    def views(self):
        return views(json.loads(self.run(["swaymsg", "-r", "-t", "get_tree"]).stdout))

    def view_of(self, pid):
        """The node of the window of process pid, or None."""
        for node in self.views():
            if node["pid"] == pid:
                return node
        return None

    def geometry(self, program):
        node = self.view_of(program.pid)
        if node is None:
            raise CheckFailed("the program's window is no longer in sway's tree")
        view = View(node)
        return {"x": view.x, "y": view.y, "w": view.w, "h": view.h, "viewable": bool(node.get("visible"))}

    def screenshot(self, view, path):
        """Writes the view's picture to path (PPM); returns the moment sway
        showed it."""
        try:
            moment, width, height, rgb = self.screen_link.copy(view.x, view.y, view.w, view.h)
        except (OSError, seat.WaylandError) as error:
            raise CheckFailed(f"the screen copy failed: {error}")
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)
        return moment

    def crash(self):
        """The compositor dies at once, as in a crash: no goodbye to its
        clients."""
        self.server.send_signal(signal.SIGKILL)
        self.server.wait(timeout=5)
        self.processes.forget(self.server)
        self.lost = True

    # --- the person at the keyboard and mouse (the seat only) ---

    def key(self, *keys):
        try:
            for name in keys:
                self.keyboard_link.key(name)
        except (OSError, seat.WaylandError) as error:
            raise CheckFailed(f"the virtual keyboard failed: {error}")

    def type(self, text, delay_ms=12):
        try:
            self.keyboard_link.type(text, delay_ms / 1000)
        except (OSError, seat.WaylandError) as error:
            raise CheckFailed(f"the virtual keyboard failed: {error}")

    def move(self, x, y):
        """Moves the pointer to a position on the output."""
        self.cursor = (x, y)
        self._pointer_event()

    def click(self, button=1, repeat=1, delay_ms=100):
        for i in range(repeat):
            if i:
                time.sleep(delay_ms / 1000)
            self.press(button)
            self.release(button)

    def press(self, button=1):
        self._pointer_event(button, True)

    def release(self, button=1):
        self._pointer_event(button, False)


TOOLS = ("sway", "swaymsg", "xhost", "xprop")
