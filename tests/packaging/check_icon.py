"""Reads the committed icon files back and checks what they show. Run with
pytest (tests/packaging/conftest.py: --icon-dir DIR).

Deliberately does not import the generator, so that a mistake in its
drawing is not repeated here and cancelled out: it decodes the .ico and the
SVG on its own and judges what they show. The PNGs are decoded with Pillow,
which the generator also writes them with; each must show exactly the .ico's
image of its size, decoded here by hand, so a fault in either shows.
"""

import re
import struct
import types
import xml.etree.ElementTree as ET
from fractions import Fraction

import pytest
from PIL import Image

STEM = "kav-rezidavez"

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
CYAN = (0, 255, 255)
GREY = (128, 128, 128)

SVG = "{http://www.w3.org/2000/svg}"

# The .ico's images in the order the file must hold them.
IMAGES = ["32x32 2-colour", "32x32 16-colour", "16x16 16-colour"]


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
    """The icon file's header and, for every image, its directory entry, its
    bitmap's header and what the bitmap holds: palette, colour indices, mask,
    and the picture (RGB, None for transparent)."""
    data = path.read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = types.SimpleNamespace(index=i, width=w or 256, height=h or 256, colours=colours, res=res,
                                      planes=planes, bits=bits, size=size, offset=offset)
        (image.hsize, image.bw, image.bh, image.bplanes, image.bbits, image.compression, image.image_size,
         _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", data, offset)
        ncolours = used or (1 << image.bbits)
        pal_at = offset + image.hsize
        image.palette = [tuple(reversed(data[pal_at + 4 * k:pal_at + 4 * k + 3])) for k in range(ncolours)]
        pix_at = pal_at + 4 * ncolours
        image.indices, xor_len = unpack_bits(data[pix_at:], image.bw, image.height, image.bbits)
        image.mask, and_len = unpack_bits(data[pix_at + xor_len:], image.bw, image.height, 1)
        image.bitmap_len = xor_len + and_len
        image.span = image.hsize + 4 * ncolours + xor_len + and_len
        image.rows = [[None if m else image.palette[p] for p, m in zip(prow, mrow)]
                      for prow, mrow in zip(image.indices, image.mask)]
        images.append(image)
    return types.SimpleNamespace(reserved=reserved, kind=kind, length=len(data), images=images)


def read_png(path):
    """The PNG as Pillow reads it: format, mode, size and its pixels' rows."""
    try:
        with Image.open(path) as image:
            image.load()
            pixels = list(image.getdata())
            rows = [pixels[at:at + image.width] for at in range(0, len(pixels), image.width)]
            return types.SimpleNamespace(format=image.format, mode=image.mode, size=image.size, rows=rows)
    except (OSError, ValueError) as error:
        pytest.fail(f"{path.name} does not read as a PNG: {error}")


def png_picture(png):
    """RGB rows, None for transparent."""
    return [[None if len(p) == 4 and p[3] == 0 else p[:3] for p in row] for row in png.rows]


def read_svg(path):
    """Samples the SVG's rectangles at every pixel centre of its viewBox.

    Handles what an icon drawn as rectangles under one affine group needs:
    <rect> with x/y/width/height/fill inside <g transform="matrix(...)">.
    Numbers written to a few digits are recovered as the small fractions they
    stand for, so edges that pass exactly through a pixel centre decide the
    same way as in the bitmaps: left and top edges inside, right and bottom out.
    """
    root = ET.parse(path).getroot()
    assert root.tag == f"{SVG}svg", f"{path.name}: the root element is {root.tag}, not svg"
    vb = [int(v) for v in root.get("viewBox").split()]
    assert vb[:2] == [0, 0], f"{path.name}: the viewBox {vb} does not start at 0 0"
    size = vb[2]

    def num(s):
        return Fraction(s).limit_denominator(1000)

    shapes = []
    for g in root.iter(f"{SVG}g"):
        t = g.get("transform", "matrix(1 0 0 1 0 0)")
        m = re.fullmatch(r"\s*matrix\(([^)]*)\)\s*", t)
        assert m, f"{path.name}: a group's transform {t!r} is no matrix"
        a, b, c, d, e, f = (num(v) for v in re.split(r"[\s,]+", m.group(1).strip()))
        det = a * d - b * c
        for r in g.findall(f"{SVG}rect"):
            shapes.append(((a, b, c, d, e, f, det),
                           num(r.get("x")), num(r.get("y")),
                           num(r.get("width")), num(r.get("height")), r.get("fill")))
    assert shapes, f"{path.name}: no rectangles in its groups"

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


def differing(a, b, size):
    return [(x, y) for y in range(size) for x in range(size) if a[y][x] != b[y][x]]


@pytest.fixture(scope="module")
def ico(icon_dir):
    return read_ico(icon_dir / f"{STEM}.ico")


@pytest.fixture(scope="module")
def images(ico):
    """The three images by name, once the file holds those three."""
    got = [(i.width, i.height, i.bits, i.colours, i.planes) for i in ico.images]
    if len(got) != len(IMAGES):
        pytest.fail(f"the .ico holds {len(got)} images, wanted {len(IMAGES)}: (w, h, bits, colours, planes) {got}")
    return dict(zip(IMAGES, ico.images))


# --- the .ico file as a file -----------------------------------------------------

def test_the_file_is_an_icon_file(ico):
    assert (ico.reserved, ico.kind) == (0, 1), f"reserved={ico.reserved}, type={ico.kind}, wanted 0 and 1"


def test_it_holds_32x32_in_2_and_16_colours_and_16x16_in_16(ico):
    got = [(i.width, i.height, i.bits, i.colours, i.planes) for i in ico.images]
    assert got == [(32, 32, 1, 2, 1), (32, 32, 4, 16, 1), (16, 16, 4, 16, 1)], \
        f"(w, h, bits, colours, planes): {got}"


def test_the_images_do_not_overlap(ico):
    spans = sorted((i.offset, i.offset + i.size) for i in ico.images)
    overlaps = [(a, b) for a, b in zip(spans, spans[1:]) if a[1] > b[0]]
    assert not overlaps, f"overlapping (start, end) byte spans: {overlaps}"


# Each image's directory entry against its bitmap: what must hold, as
# (holds, what was seen).
def _inverting(i):
    # A non-zero colour under a set mask bit inverts the screen on Windows.
    return sorted({p for prow, mrow in zip(i.indices, i.mask) for p, m in zip(prow, mrow) if m and p != 0})


WELL_FORMED = {
    "reserved byte 0": lambda i, length: (i.res == 0, f"reserved byte {i.res}"),
    "ends within the file": lambda i, length: (i.offset + i.size <= length,
                                               f"bytes {i.offset}+{i.size} of a file of {length}"),
    "header size 40": lambda i, length: (i.hsize == 40, f"header size {i.hsize}"),
    "bitmap of the directory's size, height doubled": lambda i, length: (
        (i.bw, i.bh) == (i.width, 2 * i.height), f"bitmap {i.bw}x{i.bh}, directory {i.width}x{i.height}"),
    "bitmap planes and bits as the directory's": lambda i, length: (
        (i.bplanes, i.bbits) == (i.planes, i.bits),
        f"bitmap {i.bplanes}/{i.bbits}, directory {i.planes}/{i.bits}"),
    "uncompressed": lambda i, length: (i.compression == 0, f"compression {i.compression}"),
    "the size the directory says": lambda i, length: (i.span == i.size,
                                                      f"directory {i.size} bytes, bitmap {i.span}"),
    "biSizeImage 0 or the bitmap's": lambda i, length: (i.image_size in (0, i.bitmap_len),
                                                        f"biSizeImage {i.image_size}, bitmap {i.bitmap_len}"),
    "transparent pixels of colour index 0": lambda i, length: (not _inverting(i),
                                                               f"other indices there: {_inverting(i)}"),
}


@pytest.mark.parametrize("rule", WELL_FORMED)
@pytest.mark.parametrize("name", IMAGES)
def test_each_image_is_well_formed(ico, images, name, rule):
    holds, seen = WELL_FORMED[rule](images[name], ico.length)
    assert holds, f"{name} image (number {images[name].index}): not {rule}: {seen}"


@pytest.mark.parametrize("name, palette", [
    pytest.param("32x32 2-colour", [BLACK, WHITE], id="32x32 2-colour: black and white"),
    pytest.param("32x32 16-colour", 16, id="32x32 16-colour: 16 entries"),
    pytest.param("16x16 16-colour", 16, id="16x16 16-colour: 16 entries"),
])
def test_the_palette(images, name, palette):
    got = images[name].palette
    if isinstance(palette, int):
        assert len(got) == palette, f"{name}: {len(got)} palette entries, wanted {palette}: {got}"
    else:
        assert sorted(got) == palette, f"{name}: palette {got}, wanted {palette}"


# --- what the pictures must show: a white window with a cyan title bar,
# slanting, with a grey shadow -------------------------------------------------------

def bbox(rows, colours):
    pts = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p in colours]
    if not pts:
        return None
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs), min(ys), max(xs), max(ys), sum(xs) / len(xs), sum(ys) / len(ys)


def parts(rows):
    """The bounding boxes (left, top, right, bottom, centre x, centre y) of
    the body, the title bar, the shadow and the whole window."""
    found = types.SimpleNamespace(white=bbox(rows, {WHITE}), cyan=bbox(rows, {CYAN}), grey=bbox(rows, {GREY}),
                                  window=bbox(rows, {WHITE, CYAN, BLACK}))
    missing = [name for name, box in vars(found).items() if box is None]
    assert not missing, f"no pixels of the {', '.join(missing)}"
    return found


def edges(rows, y):
    """The window's leftmost and rightmost pixel in row y."""
    xs = [x for x, p in enumerate(rows[y]) if p in (WHITE, CYAN, BLACK)]
    return (xs[0], xs[-1]) if xs else None


def its_colours(rows):
    colours = {p for row in rows for p in row if p is not None}
    assert colours == {BLACK, WHITE, CYAN, GREY}, f"colours {sorted(colours)}"


def transparent_corners(rows):
    # A window shape, not a filled square: the background shows at the corners.
    size = len(rows)
    opaque = [(x, y) for x, y in ((0, 0), (size - 1, 0), (0, size - 1), (size - 1, size - 1)) if rows[y][x]]
    assert not opaque, f"opaque corners: {opaque}"


def title_bar_above_the_body(rows):
    p = parts(rows)
    assert p.cyan[3] < p.white[1], f"title bar rows {p.cyan[1]}..{p.cyan[3]}, body from row {p.white[1]}"


def title_bar_at_the_top_edge(rows):
    p = parts(rows)
    assert p.cyan[1] - p.window[1] <= 1, f"title bar from row {p.cyan[1]}, window from row {p.window[1]}"


def body_much_taller_than_the_title_bar(rows):
    p = parts(rows)
    body, bar = p.white[3] - p.white[1], p.cyan[3] - p.cyan[1] + 1
    assert body > 2 * bar, f"body {body} rows, title bar {bar}"


def shadow_below_and_right(rows):
    p = parts(rows)
    assert p.grey[4] > p.window[4] and p.grey[5] > p.window[5], \
        f"shadow's centre {p.grey[4:]}, window's {p.window[4:]}"


def slants(rows):
    # The window's left edge moves left going down, by at least a pixel
    # every few rows, and so does its right edge.
    p = parts(rows)
    top, bottom = edges(rows, p.window[1]), edges(rows, p.window[3])
    height = p.window[3] - p.window[1]
    assert top and bottom and top[0] - bottom[0] >= height // 4 and top[1] - bottom[1] >= height // 4, \
        f"edges {top} at the top and {bottom} at the bottom of {height} rows"


def left_edge_a_pixel_a_row_at_most(rows):
    p = parts(rows)
    left = [edges(rows, y) for y in range(p.window[1], p.window[3] + 1)]
    jumps = [(y, a[0], b[0]) for y, (a, b) in enumerate(zip(left, left[1:]), p.window[1] + 1)
             if a and b and not 0 <= a[0] - b[0] <= 1]
    assert not jumps, f"(row, from, to): {jumps}"


def body_rows_closed_by_the_frame(rows):
    # Every body pixel's row starts and ends with black.
    p = parts(rows)
    open_rows = [y for y in range(p.white[1], p.white[3] + 1)
                 if (e := edges(rows, y)) and WHITE in rows[y] and not rows[y][e[0]] == rows[y][e[1]] == BLACK]
    assert not open_rows, f"open rows: {open_rows}"


WINDOW_PICTURE = [its_colours, transparent_corners, title_bar_above_the_body, title_bar_at_the_top_edge,
                  body_much_taller_than_the_title_bar, shadow_below_and_right, slants,
                  left_edge_a_pixel_a_row_at_most, body_rows_closed_by_the_frame]


@pytest.mark.parametrize("rule", WINDOW_PICTURE, ids=[rule.__name__.replace("_", " ") for rule in WINDOW_PICTURE])
@pytest.mark.parametrize("name", ["32x32 16-colour", "16x16 16-colour"])
def test_the_colour_images_show_a_slanting_window(images, name, rule):
    rule(images[name].rows)


# The 2-colour image is the same drawing: same outline, white body, and the
# grey shadow and cyan bar rendered without grey or cyan.
def colour_pairs(images):
    mono, colour = images["32x32 2-colour"].rows, images["32x32 16-colour"].rows
    return [((x, y), mono[y][x], colour[y][x]) for y in range(32) for x in range(32)]


def test_the_2_colour_image_has_the_colour_ones_outline(images):
    outline = [at for at, m, c in colour_pairs(images) if (m is None) != (c is None)]
    assert not outline, f"pixels that differ: {outline[:5]}"


def test_the_2_colour_image_is_black_and_white_where_the_colour_one_is(images):
    plain = [(at, m, c) for at, m, c in colour_pairs(images) if c in (WHITE, BLACK) and m != c]
    assert not plain, f"(where, 2-colour, colour): {plain[:5]}"


def test_the_2_colour_title_bar_is_solid_black(images):
    bar = [(at, m) for at, m, c in colour_pairs(images) if c == CYAN and m != BLACK]
    assert not bar, f"other pixels: {bar[:5]}"


def test_the_2_colour_shadow_is_an_even_mix_of_black_and_white(images):
    shadow = [m for _, m, c in colour_pairs(images) if c == GREY]
    cells = {"black": shadow.count(BLACK), "white": shadow.count(WHITE)}
    assert min(cells.values()) * 3 >= max(cells.values()) > 0, f"shadow pixels: {cells}"


# --- the PNGs and the SVG: the .ico's pictures --------------------------------------

@pytest.mark.parametrize("size", [16, 32])
def test_the_png_is_an_8_bit_truecolour_png_of_its_size(icon_dir, size):
    png = read_png(icon_dir / f"{STEM}-{size}.png")
    assert png.format == "PNG" and png.mode in ("RGB", "RGBA"), f"{png.format}, mode {png.mode}"
    assert png.size == (size, size), f"{png.size[0]}x{png.size[1]}"


@pytest.mark.parametrize("size", [16, 32])
def test_each_png_pixel_is_opaque_or_transparent(icon_dir, size):
    png = read_png(icon_dir / f"{STEM}-{size}.png")
    partly = [(x, y, p[3]) for y, row in enumerate(png.rows) for x, p in enumerate(row)
              if png.mode == "RGBA" and p[3] not in (0, 255)]
    assert not partly, f"partly transparent (x, y, alpha): {partly[:5]}"


@pytest.mark.parametrize("size, name", [(16, "16x16 16-colour"), (32, "32x32 16-colour")])
def test_the_png_is_the_icos_16_colour_image(icon_dir, images, size, name):
    png = read_png(icon_dir / f"{STEM}-{size}.png")
    assert png.size == (size, size), f"{png.size[0]}x{png.size[1]}, wanted {size}x{size}"
    diff = differing(png_picture(png), images[name].rows, size)
    assert not diff, f"pixels that differ from the .ico's {name} image: {diff[:5]}"


def test_the_svg_sampled_at_pixel_centres_is_the_32x32_image(icon_dir, images):
    svg = read_svg(icon_dir / f"{STEM}.svg")
    assert len(svg) == 32, f"a viewBox {len(svg)} wide, wanted 32"
    diff = differing(svg, images["32x32 16-colour"].rows, 32)
    assert not diff, f"pixels that differ: {diff[:5]}"
