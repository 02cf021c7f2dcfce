#!/usr/bin/env python3
"""Draws the program's mark (violet rounded square, white open ring with a tick, as on the tray
picture and the page) at 256, 64, 48, 32 and 16 pixels and writes them as one 32-bit icon file:
tavelo-varno.ico beside this script.
Run it again after changing the drawing; the build uses the committed file."""
import math
import os
import struct
import zlib

VIOLET = (92, 79, 230)
SIZES = (256, 64, 48, 32, 16)
SAMPLES = 4  # per axis, for anti-aliasing


# The brand mark in the 24-unit box the page's SVG and the tray picture use (see
# scripts/draw-tray-base); here it is centred on a 32-unit square.
RING_CX, RING_CY, RING_R = 12.0, 12.0, 8.0
GAP_FROM, GAP_TO = -80.0, -10.0  # degrees (y down): the opening at the upper right
TICK = [(7.6, 12.2), (10.9, 15.4), (19.0, 6.4)]
STROKE = 2.6
MARK_X = MARK_Y = 4.0
CORNER = 6.0


def inside_square(x, y):
    """The 32-unit square with corners rounded over 6 units."""
    cx = min(max(x, CORNER), 32 - CORNER)
    cy = min(max(y, CORNER), 32 - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER * CORNER


def segment_distance(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = min(max(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def arc_distance(px, py):
    ang = math.degrees(math.atan2(py - RING_CY, px - RING_CX))
    if not (GAP_FROM < ang < GAP_TO):
        return abs(math.hypot(px - RING_CX, py - RING_CY) - RING_R)
    ends = [(RING_CX + RING_R * math.cos(math.radians(a)), RING_CY + RING_R * math.sin(math.radians(a)))
            for a in (GAP_FROM, GAP_TO)]
    return min(math.hypot(px - ex, py - ey) for ex, ey in ends)


def inside_mark(x, y):
    bx, by = x - MARK_X, y - MARK_Y
    half = STROKE / 2
    return arc_distance(bx, by) <= half or any(
        segment_distance(bx, by, TICK[i], TICK[i + 1]) <= half for i in range(len(TICK) - 1))


def render(size):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            square = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * 32 / size
                    y = (py + (sy + 0.5) / SAMPLES) * 32 / size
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
