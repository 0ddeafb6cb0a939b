"""A desktop of our own for the end-to-end checks of kav-rezidavez.

Every check starts its own X server (Xvfb, on a display number the server picks
itself, through tools/xvfb) and, where the check needs one, the openbox window
manager; it drives the program only through the XTEST extension (xdotool), as
a person at the keyboard and mouse would, and reads the results from outside:
window properties and screenshots (xwd), in which the frame on show is told by
comparing the window's pixels with the decoded frame files (kavtest.screens).
A headless sway is the Wayland desktop (kavtest.wayland).

The X requests go through python-xlib, imported at the first of them, so
that a machine without it can still import kavtest; there the desktop
skips the checks on an X desktop (missing_for).
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from kavtest.constants import WINDOW_CLASS
from kavtest.processes import CheckFailed, Processes, alive, log, program_env, read_log, wait_for
from kavtest.program import Program
from kavtest.source_tree import SOURCE


SCREEN = (1280, 1024)                 # a desktop's screen unless a check asks for another
DEPTH = 24


# Characters no command uses and the US layout lacks: typed, they must change
# nothing. The desktops give them keys of their own (add_keys).
OUTSIDE_ASCII = "éß€жя日ü"


def start_xvfb(processes, workdir, size=SCREEN, depth=DEPTH, server_args=()):
    """An Xvfb server started by tools/xvfb. Returns the process, its display
    (":N") and the file in which it keeps the frame buffer of its first
    screen; its messages go to xvfb.log in workdir."""
    frame_buffers = tempfile.mkdtemp(prefix="fb-", dir=workdir)
    server = processes.spawn([str(SOURCE / "tools" / "xvfb"), frame_buffers, f"{size[0]}x{size[1]}x{depth}", *server_args],
                   env=dict(os.environ), stdout=subprocess.PIPE, stderr=open(os.path.join(workdir, "xvfb.log"), "wb"),
                   stop_signal=signal.SIGTERM, death_signal=signal.SIGTERM)
    # The number of its display comes once it accepts connections.
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([server.stdout], [], [], left)[0]:
            break
        chunk = os.read(server.stdout.fileno(), 16)
        if not chunk:
            break
        number += chunk
    server.stdout.close()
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


class BaseDesktop:
    """What every desktop has, X or Wayland: its work folder and logs, its
    processes (ended by close()), running its tools, and starting the
    program. A desktop sets tools_env (where its tools find it), appear
    (seconds a window may take to show), frame_buffer (the file where its
    screen can be read as it is drawn, or None), arrival_reports (whether the
    pointer's arrival in a window reports its place), and says where the
    program's window is: window_of(program) (None until it shows) and
    geometry(program)."""

    appear = 20
    look_every = 0.02
    frame_buffer = None
    arrival_reports = True

    def close(self):
        """Ends everything the desktop started, newest first."""
        self.processes.stop_all()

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

    def __init__(self, workdir, wm, size=SCREEN, depth=DEPTH, server_args=()):
        self.workdir = workdir
        self.processes = Processes()
        self.wm = None
        self.kind = "x-openbox" if wm else "x-no-wm"
        self.size = tuple(size)
        self.depth = depth
        self.connection = None
        try:
            self.server, self.display, self.frame_buffer = start_xvfb(self.processes, workdir, self.size, depth,
                                                                      server_args)
            self.env = program_env(workdir, "xcb", DISPLAY=self.display)
            # The X tools reach the server as the program does.
            self.tools_env = self.env
            if wm:
                self.start_wm()
        except BaseException:
            self.close()
            raise
        log(f"desktop {self.display}: Xvfb pid {self.server.pid}" + (f", openbox pid {self.wm.pid}" if wm else ""))

    def add_keys(self, characters):
        """Gives characters outside the US layout keys of their own, as a
        person whose keyboard has them would have. Without them xdotool would
        borrow a spare key for each character and give it back at once, and a
        program busy counting when the key arrives would look it up after the
        key had lost its meaning."""
        x = self.x()
        low, high = x.display.info.min_keycode, x.display.info.max_keycode
        mapping = x.get_keyboard_mapping(low, high - low + 1)
        unused = [low + i for i, symbols in enumerate(mapping) if not any(symbols)]
        # The lowest unused keycode stays free: xdotool borrows it for
        # anything still missing.
        unused = unused[1:]
        if len(unused) < len(characters):
            raise CheckFailed(f"only {len(unused)} unused keys for {len(characters)} characters")
        for code, char in zip(unused, characters):
            point = ord(char)
            keysym = point if point <= 0xFF else 0x1000000 + point
            x.change_keyboard_mapping(code, [(keysym, keysym)])
        x.sync()

    def crash(self):
        """The X server dies at once, as in a crash: no goodbye to its clients."""
        self.server.send_signal(signal.SIGKILL)
        self.server.wait(timeout=5)
        self.processes.forget(self.server)
        remove_x_display_files(self.display, (self.server.pid,))

    def start_wm(self):
        self.wm = self.processes.spawn(["openbox", "--sm-disable"], env=self.env,
                        stdout=open(os.path.join(self.workdir, "openbox.log"), "wb"), stderr=subprocess.STDOUT,
                        stop_signal=signal.SIGTERM)
        # openbox announces itself on the root window once it manages the screen.
        def managing():
            if self.wm.poll() is not None:
                raise CheckFailed("openbox ended: " + self.read_log("openbox.log"))
            return bool(self.property(self.x().screen().root.id, "_NET_SUPPORTING_WM_CHECK"))
        wait_for(managing, "openbox to manage the screen", 15)

    def __str__(self):
        return "Xvfb with openbox" if self.wm else "Xvfb without a window manager"

    def program_windows(self, only_visible=False):
        """The program's windows on the desktop, told by their class."""
        visible = ["--onlyvisible"] if only_visible else []
        found = self.run(["xdotool", "search", *visible, "--classname", WINDOW_CLASS], check=False).stdout.split()
        return [int(window) for window in found]

    def window_of(self, program):
        """The program's visible top-level window (its client window)."""
        found = self.program_windows(only_visible=True)
        return found[0] if found else None

    def geometry(self, program):
        return self.window_geometry(program.window)

    def x(self):
        """The check's own connection to the server, for the requests that
        xprop and xwininfo would make; opened at the first of them."""
        if self.connection is None:
            from Xlib import display
            self.connection = display.Display(self.display)
        return self.connection

    def ask(self, window, request, *arguments):
        """A request about a window, its failure (the window gone, say) a
        CheckFailed."""
        from Xlib import error
        try:
            return request(self.x().create_resource_object("window", window), *arguments)
        except error.XError as failure:
            raise CheckFailed(f"{request.__name__} of window {window:#x}: {failure}")

    def window_geometry(self, window):
        from Xlib import X
        from Xlib.xobject.drawable import Window

        def position_on_screen(it):
            return self.x().screen().root.translate_coords(it, 0, 0)

        size = self.ask(window, Window.get_geometry)
        origin = self.ask(window, position_on_screen)
        viewable = self.ask(window, Window.get_attributes).map_state == X.IsViewable
        return dict(x=origin.x, y=origin.y, w=size.width, h=size.height, viewable=viewable)

    def property(self, window, name):
        """A window property: text as a string, else a list of numbers;
        None where the window lacks it."""
        from Xlib import X
        from Xlib.xobject.drawable import Window
        found = self.ask(window, Window.get_full_property, self.x().intern_atom(name), X.AnyPropertyType)
        if found is None:
            return None
        if found.format == 8:
            return found.value.decode(errors="replace") if isinstance(found.value, bytes) else found.value
        return list(found.value)

    def size_hints(self, window):
        """The smallest and largest size the window asks for, each None where
        it names none."""
        from Xlib import Xutil
        from Xlib.xobject.drawable import Window
        hints = self.ask(window, Window.get_wm_normal_hints)
        if hints is None:
            return None, None
        smallest = (hints.min_width, hints.min_height) if hints.flags & Xutil.PMinSize else None
        largest = (hints.max_width, hints.max_height) if hints.flags & Xutil.PMaxSize else None
        return smallest, largest

    def wm_state(self, window):
        """The window manager's state of the window: Normal, Iconic,
        Withdrawn, or None."""
        from Xlib import Xutil
        from Xlib.xobject.drawable import Window
        state = self.ask(window, Window.get_wm_state)
        names = {Xutil.NormalState: "Normal", Xutil.IconicState: "Iconic", Xutil.WithdrawnState: "Withdrawn"}
        return names.get(state.state) if state else None

    def net_wm_state(self, window):
        """The names of the window's _NET_WM_STATE atoms."""
        return [self.x().get_atom_name(atom) for atom in self.property(window, "_NET_WM_STATE") or []]

    # --- the window as the desktop shows it ---

    def titles(self, program):
        """The window's title wherever the desktop keeps it: both X
        properties, and the title the window manager lists."""
        found = [(name, self.property(program.window, name)) for name in ("_NET_WM_NAME", "WM_NAME")]
        if self.wm:
            listed = self.run(["wmctrl", "-l"]).stdout
            rows = [line.split(None, 3) for line in listed.splitlines()]
            titles = [row[3] if len(row) > 3 else "" for row in rows if row and int(row[0], 16) == program.window]
            found.append(("the title openbox lists (wmctrl -l)", titles[0] if titles else None))
        return found

    def window_class(self, program):
        names = (self.property(program.window, "WM_CLASS") or "").split("\0")
        return names[1] if len(names) > 1 else None

    def focused(self, program):
        """Whether the program's window has the keyboard focus; None where no
        window manager hands it out."""
        if not self.wm:
            return None
        return self.run(["xdotool", "getwindowfocus"], check=False).stdout.strip() == str(program.window)

    def windows_left(self, program):
        """What is left of the program's window on the desktop, or ""."""
        try:
            window = self.window_geometry(program.window)
        except CheckFailed:
            window = None
        left = self.program_windows()
        if window is None and not left:
            return ""
        return f"{window} {left}"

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


X_TOOLS = ("Xvfb", "openbox", "xdotool", "xwd", "xlogo", "wmctrl", "strace")


def missing_for(kind):
    """What a desktop of this kind needs and this machine lacks: its tools,
    Qt's platform plugin for the program there, and on X python-xlib."""
    if kind.startswith("sway-"):
        from kavtest.wayland import TOOLS as tools
    else:
        tools = X_TOOLS
    missing = [tool for tool in tools if shutil.which(tool) is None]
    # Qt 6.10 and later have one Wayland plugin, earlier ones a plugin per way of drawing.
    plugins = (("platforms/libqwayland-generic.so", "platforms/libqwayland.so") if kind == "sway-native"
               else ("platforms/libqxcb.so",))
    try:
        folder = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"], capture_output=True, text=True,
                                timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        folder = ""
    if folder and not any(os.path.exists(os.path.join(folder, plugin)) for plugin in plugins):
        missing.append("Qt's " + " or ".join(plugins))
    if not kind.startswith("sway-"):
        try:
            import Xlib.display  # noqa: F401
        except ImportError:
            missing.append(f"python-xlib (python3-xlib) for {sys.executable}")
    return missing


def open_desktop(kind, workdir, **screen):
    """A desktop of the kind (DESKTOPS): Xvfb with or without openbox, or a
    headless sway running the program natively or through Xwayland; with the
    pointer resting at the screen's top-left corner, off where the window
    will be."""
    if kind.startswith("sway-"):
        from kavtest.wayland import Sway
        desktop = Sway(workdir, "wayland" if kind == "sway-native" else "xcb", **screen)
    else:
        desktop = Desktop(workdir, wm=kind == "x-openbox", **screen)
    desktop.move(0, 0)
    return desktop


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
    desktop.move(x, y)
