#!/usr/bin/env python3
"""Draws the program's icon and writes it as .ico, .png and .svg.

The icon is a window leaning to the right: a white body with a black frame,
a cyan title bar under a black rule, and a grey shadow below and to the right.
Every image comes from one drawing, a handful of rectangles in a sheared
coordinate system, so the three bitmaps and the SVG cannot drift apart.

    make_icon.py [--out DIR]     write the files (default: assets/icon)
    make_icon.py --check [DIR]   exit 1 if the files in DIR differ from what
                                 this script draws now: the PNGs in their
                                 pixels, the others byte for byte

Needs Pillow (python3-pil) for the PNGs.
"""

import argparse
import pathlib
import struct
import sys
from fractions import Fraction

from PIL import Image

NAME = "kav-rezidavez"

# The classic 16-colour palette, in its usual order, so the 4-bit images look
# the same in any viewer that still maps them to the system palette.
VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREY, CYAN, WHITE = 0, 8, 14, 15

MONO = [(0x00, 0x00, 0x00), (0xFF, 0xFF, 0xFF)]

# Roles a pixel can take. None means transparent.
SHADOW, FRAME, BODY, TITLE = "shadow", "frame", "body", "title"
ROLE_TO_VGA = {SHADOW: GREY, FRAME: BLACK, BODY: WHITE, TITLE: CYAN}

# Horizontal shift per row, leftwards going down: one pixel every three rows
# reads as a clear slant at 16x16 without breaking the frame into dashes.
SHEAR = Fraction(1, 3)


class Layout:
    """The window in one pixel size, in unsheared coordinates (u, v).

    A pixel centre (x, y) maps to u = x + SHEAR * (y - top), v = y, so the top
    edge sits where it is given and lower rows move left. Rectangles are
    half-open: [u0, u1) x [v0, v1).
    """

    def __init__(self, size, left, top, width, height, title_rows, shadow):
        self.size = size
        self.left, self.top = left, top
        self.width, self.height = width, height
        self.title_rows = title_rows
        self.shadow = shadow  # (dx, dy) in screen pixels

    def layers(self):
        """Rectangles to paint, back to front, as (role, u0, v0, u1, v1)."""
        l, t = Fraction(self.left), Fraction(self.top)
        r, b = l + self.width, t + self.height
        dx, dy = self.shadow
        # A screen offset of (dx, dy) is (dx + SHEAR*dy, dy) once sheared.
        su = dx + SHEAR * dy
        title_end = t + 1 + self.title_rows
        return [
            (SHADOW, l + su, t + dy, r + su, b + dy),
            (FRAME, l, t, r, b),
            (BODY, l + 1, t + 1, r - 1, b - 1),
            (TITLE, l + 1, t + 1, r - 1, title_end),
            (FRAME, l + 1, title_end, r - 1, title_end + 1),
        ]

    def roles(self):
        """The role of every pixel, row by row from the top."""
        layers = self.layers()
        grid = []
        for y in range(self.size):
            row = []
            for x in range(self.size):
                cy = Fraction(2 * y + 1, 2)
                cu = Fraction(2 * x + 1, 2) + SHEAR * (cy - self.top)
                role = None
                for name, u0, v0, u1, v1 in layers:
                    if u0 <= cu < u1 and v0 <= cy < v1:
                        role = name
                row.append(role)
            grid.append(row)
        return grid


LAYOUT_32 = Layout(32, left=8, top=4, width=21, height=21, title_rows=4, shadow=(2, 3))
LAYOUT_16 = Layout(16, left=5, top=2, width=10, height=11, title_rows=2, shadow=(1, 1))


def vga_image(layout):
    """Palette indices and an opacity mask for the 16-colour images."""
    roles = layout.roles()
    pixels = [[ROLE_TO_VGA.get(r, BLACK) for r in row] for row in roles]
    opaque = [[r is not None for r in row] for row in roles]
    return pixels, opaque


def mono_image(layout):
    """Indices into MONO and an opacity mask for the 2-colour image.

    With no grey to hand, the shadow is a checkerboard of black and white,
    which reads as grey at a normal viewing distance on any background; the
    title bar goes black, as title bars did on monochrome screens.
    """
    roles = layout.roles()
    pixels, opaque = [], []
    for y, row in enumerate(roles):
        prow, orow = [], []
        for x, r in enumerate(row):
            if r == SHADOW:
                prow.append((x + y) % 2)
            elif r == BODY:
                prow.append(1)
            else:
                prow.append(0)
            orow.append(r is not None)
        pixels.append(prow)
        opaque.append(orow)
    return pixels, opaque


def pack_rows(rows, bits):
    """Bottom-up rows of `bits`-per-pixel values, each padded to 32 bits, as BMP wants."""
    out = bytearray()
    per_byte = 8 // bits
    for row in reversed(rows):
        line = bytearray()
        for i in range(0, len(row), per_byte):
            byte = 0
            for j in range(per_byte):
                v = row[i + j] if i + j < len(row) else 0
                byte |= v << (8 - bits * (j + 1))
            line.append(byte)
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def ico_entry_data(pixels, opaque, palette, bits):
    size = len(pixels)
    xor = pack_rows(pixels, bits)
    # The AND mask is 1 where the background shows through.
    and_mask = pack_rows([[0 if o else 1 for o in row] for row in opaque], 1)
    header = struct.pack(
        "<IiiHHIIiiII",
        40, size, 2 * size,  # height counts the XOR and AND halves
        1, bits, 0, len(xor) + len(and_mask), 0, 0, len(palette), 0,
    )
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + pal + xor + and_mask


# By hand: Pillow writes an icon's images as PNG or 32-bit BMP, not the 1- and 4-bit ones with masks.
def make_ico():
    images = []
    px, op = mono_image(LAYOUT_32)
    images.append((32, len(MONO), 1, ico_entry_data(px, op, MONO, 1)))
    for layout in (LAYOUT_32, LAYOUT_16):
        px, op = vga_image(layout)
        images.append((layout.size, len(VGA16), 4, ico_entry_data(px, op, VGA16, 4)))

    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, colours, bits, data in images:
        # A colour count of 16 or fewer goes in the byte; 256 and up are 0.
        entries += struct.pack(
            "<BBBBHHII", size, size, colours if colours < 256 else 0, 0, 1, bits,
            len(data), offset,
        )
        blobs += data
        offset += len(data)
    return head + entries + blobs


def make_png(layout):
    """The 16-colour image in 8-bit RGBA, as its PNG holds it."""
    pixels, opaque = vga_image(layout)
    data = bytearray()
    for prow, orow in zip(pixels, opaque):
        for idx, o in zip(prow, orow):
            r, g, b = VGA16[idx] if o else (0, 0, 0)
            data += bytes((r, g, b, 255 if o else 0))
    return Image.frombytes("RGBA", (layout.size, layout.size), bytes(data))


def fmt(v):
    """A Fraction as the shortest exact decimal SVG accepts."""
    v = Fraction(v)
    if v.denominator == 1:
        return str(v.numerator)
    return format(float(v), ".6g")


def make_svg():
    """The 32x32 drawing as vectors: the same rectangles under the same shear."""
    lay = LAYOUT_32
    colours = {role: "#%02x%02x%02x" % VGA16[i] for role, i in ROLE_TO_VGA.items()}
    # x' = u - SHEAR * (v - top): the matrix (1 0 -s 1 s*top 0).
    shear = f"matrix(1 0 {fmt(-SHEAR)} 1 {fmt(SHEAR * lay.top)} 0)"
    rects = []
    for role, u0, v0, u1, v1 in lay.layers():
        rects.append(
            f'    <rect x="{fmt(u0)}" y="{fmt(v0)}" width="{fmt(u1 - u0)}" '
            f'height="{fmt(v1 - v0)}" fill="{colours[role]}"/>'
        )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{lay.size}" height="{lay.size}" '
        f'viewBox="0 0 {lay.size} {lay.size}">\n'
        "  <title>KAV Rezidavez</title>\n"
        f'  <g transform="{shear}">\n'
        + "\n".join(rects) + "\n"
        "  </g>\n"
        "</svg>\n"
    ).encode()


def outputs():
    return {
        f"{NAME}.ico": make_ico(),
        f"{NAME}-16.png": make_png(LAYOUT_16),
        f"{NAME}-32.png": make_png(LAYOUT_32),
        f"{NAME}.svg": make_svg(),
    }


def differs(path, drawn):
    """Whether the file at path is not what was drawn. A PNG is compared in
    what it shows: Pillow and zlib versions compress the same pixels to
    different bytes."""
    if not path.is_file():
        return True
    if isinstance(drawn, bytes):
        return path.read_bytes() != drawn
    with Image.open(path) as image:
        found = (image.format, image.mode, image.size, image.tobytes())
    return found != ("PNG", drawn.mode, drawn.size, drawn.tobytes())


def main():
    default = pathlib.Path(__file__).resolve().parents[2] / "assets" / "icon"
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", type=pathlib.Path, default=default)
    ap.add_argument("--check", nargs="?", type=pathlib.Path, const=default,
                    help="compare instead of writing")
    args = ap.parse_args()

    if args.check is not None:
        stale = [name for name, drawn in outputs().items() if differs(args.check / name, drawn)]
        for name in stale:
            print(f"{args.check / name}: differs from what {sys.argv[0]} draws", file=sys.stderr)
        return 1 if stale else 0

    args.out.mkdir(parents=True, exist_ok=True)
    for name, drawn in outputs().items():
        if isinstance(drawn, bytes):
            (args.out / name).write_bytes(drawn)
        else:
            drawn.save(args.out / name, "PNG")
    return 0


if __name__ == "__main__":
    sys.exit(main())
