#!/usr/bin/env python3
"""Reads the committed icon files back and checks what they show.

Deliberately does not import the generator: it decodes the .ico, the PNGs and
the SVG on its own, so a mistake in the generator's encoding is not repeated
here and cancelled out.

    check_icon.py ICON_DIR
"""

import re
import struct
import sys
import zlib
import xml.etree.ElementTree as ET
from fractions import Fraction
from pathlib import Path

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
CYAN = (0, 255, 255)
GREY = (128, 128, 128)

failures = []


def check(cond, msg):
    if not cond:
        failures.append(msg)
    return cond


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
    check(reserved == 0 and kind == 1, f"{path.name}: not an icon file (reserved={reserved}, type={kind})")
    images = []
    spans = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        entry = dict(width=w or 256, height=h or 256, colours=colours, planes=planes,
                     bits=bits, size=size, offset=offset)
        check(res == 0, f"image {i}: reserved byte is {res}")
        check(offset + size <= len(data), f"image {i}: runs past the end of the file")
        spans.append((offset, offset + size))

        (hsize, bw, bh, bplanes, bbits, compression, image_size,
         _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, offset)
        check(hsize == 40, f"image {i}: header size {hsize}, want 40")
        check(bw == entry["width"] and bh == 2 * entry["height"],
              f"image {i}: bitmap {bw}x{bh} does not match the directory's {w}x{h} (height doubled)")
        check(bplanes == 1 and bbits == bits, f"image {i}: bitmap planes/bits {bplanes}/{bbits} vs directory {planes}/{bits}")
        check(compression == 0, f"image {i}: compressed bitmap")
        ncolours = used or (1 << bbits)
        pal_at = offset + hsize
        palette = [tuple(reversed(data[pal_at + 4 * k:pal_at + 4 * k + 3])) for k in range(ncolours)]
        pix_at = pal_at + 4 * ncolours
        index_rows, xor_len = unpack_bits(data[pix_at:], bw, entry["height"], bbits)
        mask_rows, and_len = unpack_bits(data[pix_at + xor_len:], bw, entry["height"], 1)
        check(hsize + 4 * ncolours + xor_len + and_len == size,
              f"image {i}: directory says {size} bytes, the bitmap takes {hsize + 4 * ncolours + xor_len + and_len}")
        check(image_size in (0, xor_len + and_len), f"image {i}: biSizeImage {image_size}")
        rgba = [[None if m else palette[p] for p, m in zip(prow, mrow)]
                for prow, mrow in zip(index_rows, mask_rows)]
        for prow, mrow in zip(index_rows, mask_rows):
            for p, m in zip(prow, mrow):
                if m and p != 0:
                    # A non-zero colour under a set mask bit inverts the screen on Windows.
                    check(False, f"image {i}: transparent pixel with colour index {p} would invert the background")
                    break
        images.append((entry, palette, rgba))
    spans.sort()
    for (a0, a1), (b0, b1) in zip(spans, spans[1:]):
        check(a1 <= b0, "icon images overlap in the file")
    return images


def read_png(path):
    """RGBA rows of an 8-bit truecolour-with-alpha or truecolour PNG, None for transparent."""
    data = path.read_bytes()
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path.name}: not a PNG"):
        return None
    at, idat, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        check(zlib.crc32(kind + body) & 0xFFFFFFFF == crc, f"{path.name}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    w, h, depth, ctype, _, _, interlace = header
    if not check(depth == 8 and ctype in (2, 6) and interlace == 0,
                 f"{path.name}: depth {depth}, colour type {ctype}, interlace {interlace}: not read here"):
        return None
    bpp = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([None if bpp == 4 and line[x * 4 + 3] == 0 else tuple(line[x * bpp:x * bpp + 3])
                     for x in range(w)])
        for x in range(w):
            if bpp == 4:
                check(line[x * 4 + 3] in (0, 255), f"{path.name}: partly transparent pixel at ({x},{y})")
        prev = line
    return rows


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
    check(root.tag == "{http://www.w3.org/2000/svg}svg", f"{path.name}: root element is {root.tag}")
    vb = [int(v) for v in root.get("viewBox").split()]
    check(vb[:2] == [0, 0], f"{path.name}: viewBox does not start at 0 0")
    size = vb[2]

    def num(s):
        return Fraction(s).limit_denominator(1000)

    shapes = []
    for g in root.iter("{http://www.w3.org/2000/svg}g"):
        t = g.get("transform", "matrix(1 0 0 1 0 0)")
        m = re.fullmatch(r"\s*matrix\(([^)]*)\)\s*", t)
        if not check(m, f"{path.name}: transform {t!r} is not read here"):
            continue
        a, b, c, d, e, f = (num(v) for v in re.split(r"[\s,]+", m.group(1).strip()))
        det = a * d - b * c
        for r in g.findall("svg:rect", ns):
            shapes.append(((a, b, c, d, e, f, det),
                           num(r.get("x")), num(r.get("y")),
                           num(r.get("width")), num(r.get("height")), r.get("fill")))
    check(shapes, f"{path.name}: no rectangles found")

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
    check(colours == {BLACK, WHITE, CYAN, GREY},
          f"{name}: colours {sorted(colours)}, want black, white, cyan and grey")
    # A window shape, not a filled square: the background shows at the corners.
    for cx, cy in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)):
        check(rows[cy][cx] is None, f"{name}: corner ({cx},{cy}) is opaque {rows[cy][cx]}")
    white, cyan, grey = bbox(rows, {WHITE}), bbox(rows, {CYAN}), bbox(rows, {GREY})
    window = bbox(rows, {WHITE, CYAN, BLACK})
    if not (white and cyan and grey and window):
        return
    check(cyan[3] < white[1], f"{name}: the cyan title bar is not above the white body")
    check(cyan[1] - window[1] <= 1, f"{name}: the title bar does not start at the window's top edge")
    check(white[3] - white[1] > 2 * (cyan[3] - cyan[1] + 1),
          f"{name}: the body is not much taller than the title bar")
    check(grey[4] > window[4] and grey[5] > window[5],
          f"{name}: the shadow's centre is not below and right of the window's")
    # Slant: the window's left edge moves left going down, by at least a pixel
    # every few rows, and so does its right edge.
    def edges(y):
        xs = [x for x, p in enumerate(rows[y]) if p in (WHITE, CYAN, BLACK)]
        return (xs[0], xs[-1]) if xs else None
    top, bottom = edges(window[1]), edges(window[3])
    height = window[3] - window[1]
    check(top and bottom and top[0] - bottom[0] >= height // 4 and top[1] - bottom[1] >= height // 4,
          f"{name}: edges {top} at the top and {bottom} at the bottom: not slanting")
    prev = None
    for y in range(window[1], window[3] + 1):
        e = edges(y)
        if prev and e:
            check(0 <= prev[0] - e[0] <= 1, f"{name}: left edge jumps from {prev[0]} to {e[0]} at row {y}")
        prev = e
    # The frame is closed: every body pixel's row starts and ends with black.
    for y in range(white[1], white[3] + 1):
        e = edges(y)
        if e and WHITE in rows[y]:
            check(rows[y][e[0]] == BLACK and rows[y][e[1]] == BLACK,
                  f"{name}: row {y} of the body is not closed by the frame")


def main():
    icon_dir = Path(sys.argv[1])
    stem = "kav-rezidavez"

    images = read_ico(icon_dir / f"{stem}.ico")
    got = [(e["width"], e["height"], e["bits"], e["colours"], e["planes"]) for e, _, _ in images]
    check(got == [(32, 32, 1, 2, 1), (32, 32, 4, 16, 1), (16, 16, 4, 16, 1)],
          f"ico images (w, h, bits, colours, planes) are {got}")
    if len(images) != 3:
        report()
    (_, mono_pal, mono), (_, pal32, ico32), (_, pal16, ico16) = images

    check(sorted(mono_pal) == [BLACK, WHITE], f"2-colour palette is {mono_pal}")
    check(len(pal32) == 16 and len(pal16) == 16, "16-colour images do not carry 16 palette entries")
    check_window_picture("32x32 16-colour", ico32)
    check_window_picture("16x16 16-colour", ico16)

    # The 2-colour image is the same drawing: same outline, white body, and
    # the grey shadow and cyan bar rendered without grey or cyan.
    mono_cells = {BLACK: 0, WHITE: 0}
    for y in range(32):
        for x in range(32):
            m, c = mono[y][x], ico32[y][x]
            if not check((m is None) == (c is None), f"2-colour image differs in outline at ({x},{y})"):
                break
            if c in (WHITE, BLACK):
                check(m == c, f"2-colour image has {m} at ({x},{y}) where the colour one has {c}")
            elif c == CYAN:
                check(m == BLACK, f"2-colour title bar is not solid black at ({x},{y})")
            elif c == GREY:
                mono_cells[m] += 1
    check(min(mono_cells.values()) * 3 >= max(mono_cells.values()) > 0,
          f"2-colour shadow is not an even mix of black and white: {mono_cells}")

    for size, ico in ((16, ico16), (32, ico32)):
        png = read_png(icon_dir / f"{stem}-{size}.png")
        if png is not None:
            if not check(len(png) == size and all(len(r) == size for r in png),
                         f"{stem}-{size}.png is not {size}x{size}"):
                continue
            diff = [(x, y) for y in range(size) for x in range(size) if png[y][x] != ico[y][x]]
            check(not diff, f"{stem}-{size}.png differs from the .ico's {size}x{size} 16-colour image at {diff[:5]}")

    svg = read_svg(icon_dir / f"{stem}.svg")
    diff = [(x, y) for y in range(32) for x in range(32) if svg[y][x] != ico32[y][x]]
    check(not diff, f"{stem}.svg sampled at pixel centres differs from the 32x32 image at {diff[:5]}")

    report()


def report():
    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    if not failures:
        print("icon files OK")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
