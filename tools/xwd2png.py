#!/usr/bin/env python3
"""Turns an X window dump (xwd) into a PNG, with nothing but the standard library."""
import struct
import sys

import png


def read_xwd(data):
    """Returns width, height and rows of (r, g, b) bytes from a TrueColor dump."""
    fields = struct.unpack('>25I', data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, colours = fields[14], fields[15], fields[16], fields[19]
    # Xvfb at depth 24 packs 3 bytes a pixel yet pads each line to 4 bytes a
    # pixel, so the stride comes from bits_per_pixel, never from the line length.
    step = bits_per_pixel // 8
    pixels = data[header_size + colours * 12:]
    endian = 'little' if byte_order == 0 else 'big'

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(0, len(line), step):
            value = int.from_bytes(line[x:x + step], endian)
            row += bytes((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
        rows.append(bytes(row))
    return width, height, rows


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: xwd2png.py dump.xwd out.png')
    with open(sys.argv[1], 'rb') as dump:
        png.write(sys.argv[2], *read_xwd(dump.read()))
