"""A pointer on a wlroots compositor's seat, for the Wayland end-to-end checks.

A Wayland client of its own, written against the wire protocol with nothing but
the standard library, that adds a virtual pointer to the seat through
zwlr_virtual_pointer_manager_v1 and drives it: absolute motion, buttons. Its
events reach the compositor as a real mouse's do, so a window keeps getting
motion while a button pressed on it is held, even outside it; and it needs no
GPU render node, unlike a VNC server's pointer.

Every request is followed by a wl_display.sync, whose answer comes only after
the compositor has handled what came before it, so the caller knows its events
were passed on.
"""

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


class VirtualPointer:
    """A connection to the compositor at `path` (a socket's full path) holding
    one virtual pointer on its first seat; it lasts as long as the object."""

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
        seat = self._bind("wl_seat", 1)
        manager = self._bind("zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self._new_id()
        self._send(manager, MANAGER_CREATE_VIRTUAL_POINTER, struct.pack("=II", seat, self.pointer))
        self.roundtrip()

    # --- the wire ---

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, target, opcode, payload=b""):
        size = 8 + len(payload)
        self.link.sendall(struct.pack("=II", target, size << 16 | opcode) + payload)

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

    # --- the pointer ---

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
        try:
            self._send(self.pointer, POINTER_DESTROY)
            self.roundtrip()
        except (OSError, WaylandError):
            pass
        self.link.close()


if __name__ == "__main__":
    # By hand: python3 wayland_pointer.py [x y width height]; moves the pointer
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
