#!/usr/bin/env python3
"""Draws the picture on the left of the setup program's welcome and finish pages (164 x 314, the
size those pages show it at 96 dpi): the program's violet with its white mark, the same drawing as
the icon. Writes a 24-bit BMP to the path given.
  make_side_picture.py OUT.bmp"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_icon import VIOLET, render  # noqa: E402

WIDTH, HEIGHT = 164, 314
MARK = 112        # the mark's square, in pixels
MARK_TOP = 72


def main(out):
    mark = render(MARK)
    left = (WIDTH - MARK) // 2
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            mx, my = x - left, y - MARK_TOP
            if 0 <= mx < MARK and 0 <= my < MARK:
                r, g, b, a = mark[my][mx]
                # Outside the rounded square the picture is the same violet as the mark's ground.
                row.append(tuple(round(c * a / 255 + v * (255 - a) / 255) for c, v in zip((r, g, b), VIOLET)))
            else:
                row.append(VIOLET)
        rows.append(row)
    stride = (WIDTH * 3 + 3) // 4 * 4
    pixels = b"".join(bytes(c for (r, g, b) in row for c in (b, g, r)).ljust(stride, b"\0")
                      for row in reversed(rows))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(out, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1])
