#!/usr/bin/env python3
"""Draws the program's mark (violet rounded square, white open ring with a tick) at 256, 64, 48,
32 and 16 pixels and writes them as one 32-bit icon file: tavelo-varno.ico beside this script.
Run it again after changing the drawing; the build uses the committed file."""
import math
import os
import struct
import zlib

VIOLET = (92, 79, 230)
SIZES = (256, 64, 48, 32, 16)
SAMPLES = 4  # per axis, for anti-aliasing


def inside_square(x, y):
    """Unit square with corners rounded over 6/32 of its side."""
    r = 6 / 32
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_mark(x, y):
    """The open ring (gap towards the upper right) and the tick inside it."""
    stroke = 0.085
    d = math.hypot(x - 0.5, y - 0.5)
    angle = math.degrees(math.atan2(0.5 - y, x - 0.5))  # 0 at the right, counter-clockwise
    ring = abs(d - 0.29) <= stroke / 2 and not (20 <= angle <= 70)
    tick = (dist_to_segment(x, y, 0.37, 0.51, 0.47, 0.61) <= stroke / 2 or
            dist_to_segment(x, y, 0.47, 0.61, 0.72, 0.34) <= stroke / 2)
    return ring or tick


def render(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            square = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_square(x, y):
                        square += 1
                        if inside_mark(x, y):
                            mark += 1
            n = SAMPLES * SAMPLES
            if square == 0:
                row.append((0, 0, 0, 0))
                continue
            white = mark / square
            rgb = tuple(round(c * (1 - white) + 255 * white) for c in VIOLET)
            row.append(rgb + (round(255 * square / n),))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def main():
    images = [(s, png(render(s)) if s == 256 else dib(render(s))) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tavelo-varno.ico"), "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
