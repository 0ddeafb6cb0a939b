"""PNG files as the tools and checks here need them, with nothing but the
standard library: 8-bit truecolour, with or without alpha. Written with every
row unfiltered, in one compressed block; read with any of the five filters."""

import struct
import zlib
from pathlib import Path
from typing import NamedTuple

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Colour types: truecolour, and truecolour with alpha; the bytes a pixel takes.
CHANNELS = {2: 3, 6: 4}


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def encode(width, height, rows, alpha=False):
    """The file of height rows, each width pixels of r, g, b (and a) bytes."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 9))
            + _chunk(b"IEND", b""))


def write(path, width, height, rows, alpha=False):
    Path(path).write_bytes(encode(width, height, rows, alpha))


def size(data):
    """Width and height from the header, or None if data is not a PNG."""
    if data[:8] != SIGNATURE or len(data) < 24:
        return None
    return struct.unpack(">II", data[16:24])


class Image(NamedTuple):
    width: int
    height: int
    channels: int  # 3: r, g, b; 4: r, g, b, a
    rows: list  # each row's bytes, unfiltered

    def pixels(self):
        """Every row as a list of pixel tuples."""
        step = self.channels
        return [[tuple(row[x:x + step]) for x in range(0, len(row), step)] for row in self.rows]


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def _unfilter(kind, line, previous, step):
    for i in range(len(line)):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            line[i] = (line[i] + _paeth(a, b, c)) & 255
        elif kind != 0:
            raise ValueError(f"unknown row filter {kind}")
    return line


def decode(data):
    """The Image in data; ValueError says why it cannot be read here."""
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG")
    at, idat, header = 8, b"", None
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace:
        raise ValueError(f"depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    step = CHANNELS[colour]
    stride = width * step
    raw = zlib.decompress(idat)
    if len(raw) != height * (stride + 1):
        raise ValueError(f"{len(raw)} bytes of pixels for {width}x{height}")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        previous = _unfilter(raw[start], bytearray(raw[start + 1:start + 1 + stride]), previous, step)
        rows.append(bytes(previous))
    return Image(width, height, step, rows)


def read(path):
    return decode(Path(path).read_bytes())
