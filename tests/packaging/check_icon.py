#!/usr/bin/env python3
"""Reads the committed icon files back and checks what they show.

Deliberately does not import the generator, so that a mistake in its
drawing is not repeated here and cancelled out: it decodes the .ico and the
SVG on its own and judges what they show. The PNGs are decoded with Pillow,
which the generator also writes them with; each must show exactly the .ico's
image of its size, decoded here by hand, so a fault in either shows.

    check_icon.py ICON_DIR
"""

import re
import struct
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction
from pathlib import Path

from PIL import Image

from kavtest.checks import Checks

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
CYAN = (0, 255, 255)
GREY = (128, 128, 128)

checks = Checks("icon files")


# --- decoding -----------------------------------------------------------------

def unpack_bits(data, width, height, bits):
    """BMP pixel rows (bottom-up, 32-bit aligned) as a top-down list of lists."""
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for r in range(height):
        line = data[r * stride:(r + 1) * stride]
        row = []
        for x in range(width):
            bit = x * bits
            byte = line[bit // 8]
            shift = 8 - bits - bit % 8
            row.append((byte >> shift) & ((1 << bits) - 1))
        rows.append(row)
    rows.reverse()
    return rows, stride * height


def read_ico(path):
    """[(dir entry dict, palette, rgba rows)] for every image in the file."""
    data = path.read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    checks.expect(reserved == 0 and kind == 1, f"{path.name} is an icon file", f"reserved={reserved}, type={kind}")
    images = []
    spans = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        entry = dict(width=w or 256, height=h or 256, colours=colours, planes=planes,
                     bits=bits, size=size, offset=offset)
        checks.expect(res == 0, f"image {i}: reserved byte 0", str(res))
        checks.expect(offset + size <= len(data), f"image {i}: ends within the file")
        spans.append((offset, offset + size))

        (hsize, bw, bh, bplanes, bbits, compression, image_size,
         _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, offset)
        checks.expect(hsize == 40, f"image {i}: header size 40", str(hsize))
        checks.expect(bw == entry["width"] and bh == 2 * entry["height"],
                      f"image {i}: bitmap matches the directory's size (height doubled)",
                      f"bitmap {bw}x{bh}, directory {w}x{h}")
        checks.expect(bplanes == 1 and bbits == bits, f"image {i}: bitmap planes and bits match the directory",
                      f"bitmap {bplanes}/{bbits}, directory {planes}/{bits}")
        checks.expect(compression == 0, f"image {i}: uncompressed bitmap")
        ncolours = used or (1 << bbits)
        pal_at = offset + hsize
        palette = [tuple(reversed(data[pal_at + 4 * k:pal_at + 4 * k + 3])) for k in range(ncolours)]
        pix_at = pal_at + 4 * ncolours
        index_rows, xor_len = unpack_bits(data[pix_at:], bw, entry["height"], bbits)
        mask_rows, and_len = unpack_bits(data[pix_at + xor_len:], bw, entry["height"], 1)
        checks.expect(hsize + 4 * ncolours + xor_len + and_len == size, f"image {i}: the size the directory says",
                      f"directory {size} bytes, bitmap {hsize + 4 * ncolours + xor_len + and_len}")
        checks.expect(image_size in (0, xor_len + and_len), f"image {i}: biSizeImage 0 or the bitmap's",
                      str(image_size))
        rgba = [[None if m else palette[p] for p, m in zip(prow, mrow)]
                for prow, mrow in zip(index_rows, mask_rows)]
        # A non-zero colour under a set mask bit inverts the screen on Windows.
        inverting = {p for prow, mrow in zip(index_rows, mask_rows) for p, m in zip(prow, mrow) if m and p != 0}
        checks.expect(not inverting, f"image {i}: transparent pixels have colour index 0",
                      f"other indices there: {sorted(inverting)}")
        images.append((entry, palette, rgba))
    spans.sort()
    checks.expect(all(a1 <= b0 for (_, a1), (b0, _) in zip(spans, spans[1:])), "icon images do not overlap")
    return images


def read_png(path):
    """RGB rows of an 8-bit truecolour PNG, with or without alpha, None for
    transparent; None for a file that cannot be read."""
    try:
        with Image.open(path) as image:
            image.load()
    except (OSError, ValueError) as error:
        checks.fail(f"{path.name} reads as a PNG", str(error))
        return None
    if not checks.expect(image.format == "PNG" and image.mode in ("RGB", "RGBA"),
                         f"{path.name} is an 8-bit truecolour PNG", f"{image.format}, mode {image.mode}"):
        return None
    pixels, width = list(image.getdata()), image.width
    rows = [pixels[at:at + width] for at in range(0, len(pixels), width)]
    if image.mode == "RGBA":
        partly = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p[3] not in (0, 255)]
        checks.expect(not partly, f"{path.name}: every pixel opaque or transparent",
                      f"partly transparent: {partly[:5]}")
    return [[None if len(p) == 4 and p[3] == 0 else p[:3] for p in row] for row in rows]


def read_svg(path):
    """Samples the SVG's rectangles at every pixel centre of its viewBox.

    Handles what an icon drawn as rectangles under one affine group needs:
    <rect> with x/y/width/height/fill inside <g transform="matrix(...)">.
    Numbers written to a few digits are recovered as the small fractions they
    stand for, so edges that pass exactly through a pixel centre decide the
    same way as in the bitmaps: left and top edges inside, right and bottom out.
    """
    ns = {"svg": "http://www.w3.org/2000/svg"}
    root = ET.parse(path).getroot()
    checks.expect(root.tag == "{http://www.w3.org/2000/svg}svg", f"{path.name}: an svg root element", root.tag)
    vb = [int(v) for v in root.get("viewBox").split()]
    checks.expect(vb[:2] == [0, 0], f"{path.name}: viewBox starts at 0 0", str(vb))
    size = vb[2]

    def num(s):
        return Fraction(s).limit_denominator(1000)

    shapes = []
    for g in root.iter("{http://www.w3.org/2000/svg}g"):
        t = g.get("transform", "matrix(1 0 0 1 0 0)")
        m = re.fullmatch(r"\s*matrix\(([^)]*)\)\s*", t)
        if not checks.expect(m, f"{path.name}: a matrix transform", repr(t)):
            continue
        a, b, c, d, e, f = (num(v) for v in re.split(r"[\s,]+", m.group(1).strip()))
        det = a * d - b * c
        for r in g.findall("svg:rect", ns):
            shapes.append(((a, b, c, d, e, f, det),
                           num(r.get("x")), num(r.get("y")),
                           num(r.get("width")), num(r.get("height")), r.get("fill")))
    checks.expect(shapes, f"{path.name}: rectangles found")

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = Fraction(2 * x + 1, 2), Fraction(2 * y + 1, 2)
            colour = None
            for (a, b, c, d, e, f, det), rx, ry, rw, rh, fill in shapes:
                # Back from the page into the group's own coordinates.
                qx, qy = px - e, py - f
                u = (d * qx - c * qy) / det
                v = (-b * qx + a * qy) / det
                if rx <= u < rx + rw and ry <= v < ry + rh:
                    colour = tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))
            row.append(colour)
        rows.append(row)
    return rows


# --- what the pictures must show -----------------------------------------------

def bbox(rows, colours):
    pts = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p in colours]
    if not pts:
        return None
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys), sum(xs) / len(xs), sum(ys) / len(ys)


def check_window_picture(name, rows):
    """A white window with a cyan title bar, slanting, with a grey shadow."""
    size = len(rows)
    colours = {p for row in rows for p in row if p is not None}
    checks.expect(colours == {BLACK, WHITE, CYAN, GREY}, f"{name}: black, white, cyan and grey",
                  str(sorted(colours)))
    # A window shape, not a filled square: the background shows at the corners.
    opaque = [(x, y) for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)) if rows[y][x]]
    checks.expect(not opaque, f"{name}: transparent corners", f"opaque corners: {opaque}")
    white, cyan, grey = bbox(rows, {WHITE}), bbox(rows, {CYAN}), bbox(rows, {GREY})
    window = bbox(rows, {WHITE, CYAN, BLACK})
    if not (white and cyan and grey and window):
        return
    checks.expect(cyan[3] < white[1], f"{name}: the cyan title bar is above the white body")
    checks.expect(cyan[1] - window[1] <= 1, f"{name}: the title bar starts at the window's top edge")
    checks.expect(white[3] - white[1] > 2 * (cyan[3] - cyan[1] + 1),
                  f"{name}: the body is much taller than the title bar")
    checks.expect(grey[4] > window[4] and grey[5] > window[5],
                  f"{name}: the shadow's centre is below and right of the window's")

    # Slant: the window's left edge moves left going down, by at least a pixel
    # every few rows, and so does its right edge.
    def edges(y):
        xs = [x for x, p in enumerate(rows[y]) if p in (WHITE, CYAN, BLACK)]
        return (xs[0], xs[-1]) if xs else None
    top, bottom = edges(window[1]), edges(window[3])
    height = window[3] - window[1]
    checks.expect(top and bottom and top[0] - bottom[0] >= height // 4 and top[1] - bottom[1] >= height // 4,
                  f"{name}: the window slants", f"edges {top} at the top and {bottom} at the bottom")
    left = [edges(y) for y in range(window[1], window[3] + 1)]
    jumps = [(y, a[0], b[0]) for y, (a, b) in enumerate(zip(left, left[1:]), window[1] + 1)
             if a and b and not 0 <= a[0] - b[0] <= 1]
    checks.expect(not jumps, f"{name}: the left edge moves at most a pixel a row", f"(row, from, to): {jumps}")
    # The frame is closed: every body pixel's row starts and ends with black.
    open_rows = [y for y in range(white[1], white[3] + 1)
                 if (e := edges(y)) and WHITE in rows[y] and not rows[y][e[0]] == rows[y][e[1]] == BLACK]
    checks.expect(not open_rows, f"{name}: every row of the body is closed by the frame", f"open rows: {open_rows}")


def main():
    icon_dir = Path(sys.argv[1])
    stem = "kav-rezidavez"

    images = read_ico(icon_dir / f"{stem}.ico")
    got = [(e["width"], e["height"], e["bits"], e["colours"], e["planes"]) for e, _, _ in images]
    checks.expect(got == [(32, 32, 1, 2, 1), (32, 32, 4, 16, 1), (16, 16, 4, 16, 1)],
                  "ico images of 32x32 in 2 and 16 colours and 16x16 in 16", f"(w, h, bits, colours, planes): {got}")
    if len(images) != 3:
        return checks.finish()
    (_, mono_pal, mono), (_, pal32, ico32), (_, pal16, ico16) = images

    checks.expect(sorted(mono_pal) == [BLACK, WHITE], "the 2-colour palette is black and white", str(mono_pal))
    checks.expect(len(pal32) == 16 and len(pal16) == 16, "the 16-colour images carry 16 palette entries")
    check_window_picture("32x32 16-colour", ico32)
    check_window_picture("16x16 16-colour", ico16)

    # The 2-colour image is the same drawing: same outline, white body, and
    # the grey shadow and cyan bar rendered without grey or cyan.
    pairs = [((x, y), mono[y][x], ico32[y][x]) for y in range(32) for x in range(32)]
    outline = [at for at, m, c in pairs if (m is None) != (c is None)]
    checks.expect(not outline, "the 2-colour image has the colour one's outline", f"pixels that differ: {outline[:5]}")
    plain = [(at, m, c) for at, m, c in pairs if c in (WHITE, BLACK) and m != c]
    checks.expect(not plain, "the 2-colour image is black and white where the colour one is",
                  f"(where, 2-colour, colour): {plain[:5]}")
    bar = [at for at, m, c in pairs if c == CYAN and m != BLACK]
    checks.expect(not bar, "the 2-colour title bar is solid black", f"other pixels: {bar[:5]}")
    shadow = [m for _, m, c in pairs if c == GREY]
    mono_cells = {BLACK: shadow.count(BLACK), WHITE: shadow.count(WHITE)}
    checks.expect(min(mono_cells.values()) * 3 >= max(mono_cells.values()) > 0,
                  "the 2-colour shadow is an even mix of black and white", str(mono_cells))

    for size, ico in ((16, ico16), (32, ico32)):
        picture = read_png(icon_dir / f"{stem}-{size}.png")
        if picture is not None:
            if not checks.expect(len(picture) == size and all(len(r) == size for r in picture),
                                 f"{stem}-{size}.png is {size}x{size}"):
                continue
            diff = [(x, y) for y in range(size) for x in range(size) if picture[y][x] != ico[y][x]]
            checks.expect(not diff, f"{stem}-{size}.png is the .ico's {size}x{size} 16-colour image",
                          f"pixels that differ: {diff[:5]}")

    svg = read_svg(icon_dir / f"{stem}.svg")
    diff = [(x, y) for y in range(32) for x in range(32) if svg[y][x] != ico32[y][x]]
    checks.expect(not diff, f"{stem}.svg sampled at pixel centres is the 32x32 image",
                  f"pixels that differ: {diff[:5]}")
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
