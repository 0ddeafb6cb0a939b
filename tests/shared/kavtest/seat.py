"""A pointer and a keyboard on a wlroots compositor's seat, and copies of its
screen, for the Wayland end-to-end checks.

Clients of their own, written against the wire protocol with nothing but the
standard library: Debian 12 has no pywayland, and grim's copies carry no
moment of presentation. The pointer comes through zwlr_virtual_pointer_manager_v1
(absolute motion, buttons): its events reach the compositor as a real mouse's
do, so a window keeps getting motion while a button pressed on it is held,
even outside it; and it needs no GPU render node, unlike a VNC server's
pointer. The keyboard comes through zwp_virtual_keyboard_manager_v1 with the
US layout's own key codes and keymap, plus keys of their own for characters
outside it: a key means the same whether or not a client applies the keymap
the keyboard brings (Xwayland under sway 1.12 keeps its own, so a typing tool
that numbers its keys afresh, as wtype does, is read as Escape there).

Every request is followed by a wl_display.sync, whose answer comes only after
the compositor has handled what came before it, so the caller knows its events
were passed on.
"""

import mmap
import os
import socket
import struct
import time

WL_DISPLAY = 1
# Requests and events by opcode.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
DISPLAY_ERROR, DISPLAY_DELETE_ID = 0, 1
REGISTRY_BIND = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0
MANAGER_CREATE_VIRTUAL_POINTER = 0
POINTER_MOTION_ABSOLUTE, POINTER_BUTTON, POINTER_FRAME, POINTER_DESTROY = 1, 2, 4, 8
MANAGER_CREATE_VIRTUAL_KEYBOARD = 0
KEYBOARD_KEYMAP, KEYBOARD_KEY, KEYBOARD_MODIFIERS, KEYBOARD_DESTROY = 0, 1, 2, 3
KEYMAP_FORMAT_XKB_V1 = 1

# Linux input codes of the buttons, by X's numbering (1 left, 2 middle, 3 right).
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}
PRESSED, RELEASED = 1, 0


class WaylandError(Exception):
    pass


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _read_string(payload, offset):
    (length,) = struct.unpack_from("=I", payload, offset)
    text = payload[offset + 4:offset + 4 + length - 1].decode(errors="replace")
    return text, offset + 4 + length + (-length % 4)


class SeatClient:
    """A connection to the compositor at `path` (a socket's full path), bound
    to its first seat."""

    def __init__(self, path, timeout=30):
        self.timeout = timeout
        self.link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.link.settimeout(timeout)
        self.link.connect(path)
        self.received = b""
        self.next_id = WL_DISPLAY + 1
        self.globals = {}
        self.start = time.monotonic()

        registry = self._new_id()
        self._send(WL_DISPLAY, DISPLAY_GET_REGISTRY, struct.pack("=I", registry))
        self.registry = registry
        self.roundtrip()
        self.seat = self._bind("wl_seat", 1)

    # --- the wire ---

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, target, opcode, payload=b"", fds=()):
        size = 8 + len(payload)
        message = struct.pack("=II", target, size << 16 | opcode) + payload
        if fds:
            socket.send_fds(self.link, [message], list(fds))
        else:
            self.link.sendall(message)

    def _receive(self):
        """One event: (object, opcode, payload)."""
        while True:
            if len(self.received) >= 8:
                target, word = struct.unpack_from("=II", self.received)
                size = word >> 16
                if size < 8:
                    raise WaylandError(f"a message of {size} bytes from the compositor")
                if len(self.received) >= size:
                    payload = self.received[8:size]
                    self.received = self.received[size:]
                    return target, word & 0xFFFF, payload
            chunk = self.link.recv(4096)
            if not chunk:
                raise WaylandError("the compositor closed the connection")
            self.received += chunk

    def _handle(self, target, opcode, payload):
        if target == WL_DISPLAY and opcode == DISPLAY_ERROR:
            culprit, code = struct.unpack_from("=II", payload)
            message, _ = _read_string(payload, 8)
            raise WaylandError(f"protocol error {code} on object {culprit}: {message}")
        if target == self.registry and opcode == REGISTRY_GLOBAL:
            (name,) = struct.unpack_from("=I", payload)
            interface, offset = _read_string(payload, 4)
            (version,) = struct.unpack_from("=I", payload, offset)
            self.globals.setdefault(interface, (name, version))

    def roundtrip(self):
        """Returns once the compositor has handled every request sent so far."""
        callback = self._new_id()
        self._send(WL_DISPLAY, DISPLAY_SYNC, struct.pack("=I", callback))
        while True:
            target, opcode, payload = self._receive()
            if target == callback and opcode == CALLBACK_DONE:
                return
            self._handle(target, opcode, payload)

    def _bind(self, interface, version):
        if interface not in self.globals:
            raise WaylandError(f"the compositor offers no {interface} (it offers {', '.join(sorted(self.globals))})")
        name, offered = self.globals[interface]
        new = self._new_id()
        self._send(self.registry, REGISTRY_BIND,
                   struct.pack("=I", name) + _string(interface) + struct.pack("=II", min(version, offered), new))
        return new

    def _now(self):
        return int((time.monotonic() - self.start) * 1000) & 0xFFFFFFFF

    def _close(self, target, opcode):
        try:
            self._send(target, opcode)
            self.roundtrip()
        except (OSError, WaylandError):
            pass
        self.link.close()


class VirtualPointer(SeatClient):
    """One virtual pointer on the seat; it lasts as long as the object."""

    def __init__(self, path, timeout=30):
        super().__init__(path, timeout)
        manager = self._bind("zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self._new_id()
        self._send(manager, MANAGER_CREATE_VIRTUAL_POINTER, struct.pack("=II", self.seat, self.pointer))
        self.roundtrip()

    def move(self, x, y, width, height):
        """To pixel (x, y) of a width x height layout."""
        self._send(self.pointer, POINTER_MOTION_ABSOLUTE,
                   struct.pack("=IIIII", self._now(), max(0, x), max(0, y), width, height))
        self._send(self.pointer, POINTER_FRAME)
        self.roundtrip()

    def button(self, button, pressed):
        self._send(self.pointer, POINTER_BUTTON,
                   struct.pack("=III", self._now(), BUTTONS[button], PRESSED if pressed else RELEASED))
        self._send(self.pointer, POINTER_FRAME)
        self.roundtrip()

    def close(self):
        self._close(self.pointer, POINTER_DESTROY)


# Linux input codes of the US layout's keys: each character with whether
# Shift is held for it.
_ROWS = (("1234567890-=", "!@#$%^&*()_+", 2), ("qwertyuiop[]", "QWERTYUIOP{}", 16),
         ("asdfghjkl;'`", 'ASDFGHJKL:"~', 30), ("\\zxcvbnm,./", "|ZXCVBNM<>?", 43))
US_CHARACTERS = {" ": (57, False)}
for _plain, _shifted, _first in _ROWS:
    for _i, (_p, _s) in enumerate(zip(_plain, _shifted)):
        US_CHARACTERS[_p] = (_first + _i, False)
        US_CHARACTERS[_s] = (_first + _i, True)
US_KEYS = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "KP_Multiply": 55, "KP_Subtract": 74,
           "KP_Add": 78, "KP_Divide": 98, "F4": 62}
# The modifiers by name: the key's code and its bit in the keymap's mask.
MODIFIERS = {"shift": (42, 1), "ctrl": (29, 4), "alt": (56, 8)}
# Free keys (F13 onwards) that carry the characters outside the layout, and
# their names in the evdev key codes.
SPARE_CODES = range(183, 195)


def keymap(extra):
    """The US layout's keymap, with the characters of `extra` on spare keys."""
    symbols = "".join(f'    key <FK{13 + i:02d}> {{ [ U{ord(c):04X} ] }};\n' for i, c in enumerate(extra))
    return ('xkb_keymap {\n  xkb_keycodes { include "evdev+aliases(qwerty)" };\n'
            '  xkb_types { include "complete" };\n  xkb_compat { include "complete" };\n'
            '  xkb_symbols "kav" {\n    include "pc+us+inet(evdev)"\n' + symbols + '  };\n};\n')


class VirtualKeyboard(SeatClient):
    """One virtual keyboard on the seat with the US layout, and the characters
    of `extra` on keys of their own; it lasts as long as the object."""

    def __init__(self, path, extra="", timeout=30):
        super().__init__(path, timeout)
        if len(extra) > len(SPARE_CODES):
            raise WaylandError(f"more characters than spare keys: {extra!r}")
        self.characters = dict(US_CHARACTERS)
        self.characters.update({c: (SPARE_CODES[i], False) for i, c in enumerate(extra)})
        manager = self._bind("zwp_virtual_keyboard_manager_v1", 1)
        self.keyboard = self._new_id()
        self._send(manager, MANAGER_CREATE_VIRTUAL_KEYBOARD, struct.pack("=II", self.seat, self.keyboard))
        text = keymap(extra).encode() + b"\0"
        fd = os.memfd_create("kav-keymap")
        try:
            os.write(fd, text)
            os.lseek(fd, 0, os.SEEK_SET)
            self._send(self.keyboard, KEYBOARD_KEYMAP, struct.pack("=II", KEYMAP_FORMAT_XKB_V1, len(text)), fds=[fd])
            self.roundtrip()
        finally:
            os.close(fd)

    def _key(self, code, pressed):
        self._send(self.keyboard, KEYBOARD_KEY, struct.pack("=III", self._now(), code,
                                                            PRESSED if pressed else RELEASED))

    def _modifiers(self, mask):
        self._send(self.keyboard, KEYBOARD_MODIFIERS, struct.pack("=IIII", mask, 0, 0, 0))

    def stroke(self, code, modifiers=()):
        """One key pressed and released with the modifiers named held."""
        mask = 0
        for name in modifiers:
            mod_code, bit = MODIFIERS[name]
            self._key(mod_code, True)
            mask |= bit
            self._modifiers(mask)
        self._key(code, True)
        self._key(code, False)
        for name in reversed(modifiers):
            mod_code, bit = MODIFIERS[name]
            self._key(mod_code, False)
            mask &= ~bit
            self._modifiers(mask)
        self.roundtrip()

    def key(self, name):
        """A key by its X name, with modifiers as in "alt+F4"."""
        *modifiers, last = name.split("+")
        if last in US_KEYS:
            code, shifted = US_KEYS[last], False
        elif last in self.characters:
            code, shifted = self.characters[last]
        else:
            raise WaylandError(f"no key {last!r} on this keyboard")
        self.stroke(code, [m.lower() for m in modifiers] + (["shift"] if shifted else []))

    def type(self, text, delay=0.012):
        for i, character in enumerate(text):
            if character not in self.characters:
                raise WaylandError(f"no key for {character!r} on this keyboard")
            if i:
                time.sleep(delay)
            code, shifted = self.characters[character]
            self.stroke(code, ["shift"] if shifted else [])


# The screen copy's requests and events, and wl_shm's, by opcode.
SHM_CREATE_POOL = 0
POOL_CREATE_BUFFER, POOL_DESTROY = 0, 1
BUFFER_DESTROY = 0
MANAGER_CAPTURE_OUTPUT_REGION = 1
FRAME_COPY, FRAME_DESTROY = 0, 1
FRAME_BUFFER, FRAME_FLAGS, FRAME_READY, FRAME_FAILED = 0, 1, 2, 3
FLAG_Y_INVERT = 1
# Where red, green and blue lie in each 4-byte pixel of the wl_shm formats a
# compositor offers for a copy: ARGB8888 and XRGB8888 (0 and 1), ABGR8888
# and XBGR8888 (by their four-character codes).
CHANNELS = {0: (2, 1, 0), 1: (2, 1, 0), 0x34324241: (0, 1, 2), 0x34324258: (0, 1, 2)}


class ScreenCopy(SeatClient):
    """Copies of part of the compositor's first output
    (zwlr_screencopy_manager_v1), each with the moment the compositor put
    that picture on the output: the frame a look saw and exactly when, where
    a screenshot tool tells only that it was taken some time while it ran."""

    def __init__(self, path, timeout=30):
        super().__init__(path, timeout)
        self.output = self._bind("wl_output", 1)
        self.shm = self._bind("wl_shm", 1)
        self.manager = self._bind("zwlr_screencopy_manager_v1", 1)
        self.roundtrip()
        self.shape = None      # (format, width, height, stride) of the buffer
        self.buffer = None
        self.pixels = None

    def copy(self, x, y, width, height):
        """The picture in that rectangle of the output: (moment on the
        monotonic clock, width, height, RGB bytes row by row)."""
        frame = self._new_id()
        self._send(self.manager, MANAGER_CAPTURE_OUTPUT_REGION,
                   struct.pack("=IiIiiii", frame, 0, self.output, x, y, width, height))
        flags = 0
        while True:
            target, opcode, payload = self._receive()
            if target != frame:
                self._handle(target, opcode, payload)
            elif opcode == FRAME_BUFFER:
                self._send(frame, FRAME_COPY, struct.pack("=I", self._buffer(*struct.unpack("=IIII", payload))))
            elif opcode == FRAME_FLAGS:
                (flags,) = struct.unpack("=I", payload)
            elif opcode == FRAME_READY:
                high, low, nanoseconds = struct.unpack("=III", payload)
                moment = (high << 32 | low) + nanoseconds / 1e9
                break
            elif opcode == FRAME_FAILED:
                raise WaylandError("the compositor could not copy the output")
        self._send(frame, FRAME_DESTROY)
        return (moment,) + self._rgb(flags & FLAG_Y_INVERT)

    def _buffer(self, form, width, height, stride):
        """A shared-memory buffer of the shape the compositor asks for, made
        once and used again while the shape stays."""
        if form not in CHANNELS:
            raise WaylandError(f"the compositor copies in pixel format {form:#x}, not one of ours")
        if self.shape != (form, width, height, stride):
            self._free()
            fd = os.memfd_create("kav-screen-copy")
            try:
                os.ftruncate(fd, stride * height)
                self.pixels = mmap.mmap(fd, stride * height)
                pool = self._new_id()
                self._send(self.shm, SHM_CREATE_POOL, struct.pack("=Ii", pool, stride * height), fds=[fd])
            finally:
                os.close(fd)
            self.buffer = self._new_id()
            self._send(pool, POOL_CREATE_BUFFER, struct.pack("=Iiiiii", self.buffer, 0, width, height, stride, form))
            self._send(pool, POOL_DESTROY)
            self.shape = (form, width, height, stride)
        return self.buffer

    def _rgb(self, upside_down):
        form, width, height, stride = self.shape
        rows = [self.pixels[r * stride:r * stride + width * 4] for r in range(height)]
        data = b"".join(reversed(rows) if upside_down else rows)
        rgb = bytearray(width * height * 3)
        for i, channel in enumerate(CHANNELS[form]):
            rgb[i::3] = data[channel::4]
        return width, height, bytes(rgb)

    def _free(self):
        if self.buffer is not None:
            self._send(self.buffer, BUFFER_DESTROY)
            self.pixels.close()
            self.buffer = self.pixels = self.shape = None


if __name__ == "__main__":
    # By hand: python3 -m kavtest.seat [x y width height]; moves the pointer
    # on the compositor of $WAYLAND_DISPLAY and clicks.
    import sys
    display = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
    if not display.startswith("/"):
        display = os.path.join(os.environ["XDG_RUNTIME_DIR"], display)
    pointer = VirtualPointer(display)
    x, y, w, h = (int(v) for v in (sys.argv[1:5] or (10, 10, 1280, 1024)))
    pointer.move(x, y, w, h)
    pointer.button(1, True)
    pointer.button(1, False)
    pointer.close()
