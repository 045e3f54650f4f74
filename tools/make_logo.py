#!/usr/bin/env python3
"""Draws the product's logo mark on a violet rounded square.

One drawing, two outputs:
  make_logo.py png SIZE OUT    an 8-bit RGBA PNG (the page's logo, 128 x 128)
  make_logo.py rgba SIZE OUT   raw RGBA rows, SIZE*SIZE*4 bytes (the window icon, 32 x 32)

The picture is opaque: the corners outside the rounded square are black, alpha 255.
Shapes are sampled 4 x 4 per pixel, so small sizes stay smooth. Output is deterministic.
"""
import math
import struct
import sys
import zlib

# The violet of the square: a diagonal gradient from indigo to the brand violet.
TOP_LEFT = (0x6C, 0x3C, 0xFF)
BOTTOM_RIGHT = (0x9D, 0x5C, 0xFF)
MARK = (0xF2, 0xEE, 0xFA)
CORNER = (0, 0, 0)

SUPERSAMPLE = 4


def in_rounded_square(x, y):
    """Unit coordinates 0..1; the square fills the picture, corner radius 0.22."""
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


# The mark: a shield outline holding a "K" whose arms meet at a node, drawn as
# strokes of one width in unit coordinates.
STROKE = 0.075
SEGMENTS = [
    # the K
    (0.40, 0.30, 0.40, 0.70),
    (0.42, 0.52, 0.63, 0.30),
    (0.47, 0.47, 0.64, 0.70),
]
SHIELD = [
    (0.50, 0.14), (0.78, 0.24), (0.76, 0.56), (0.50, 0.86), (0.24, 0.56), (0.22, 0.24), (0.50, 0.14),
]
SHIELD_STROKE = 0.045


def in_mark(x, y):
    for ax, ay, bx, by in SEGMENTS:
        if dist_to_segment(x, y, ax, ay, bx, by) <= STROKE / 2:
            return True
    for (ax, ay), (bx, by) in zip(SHIELD, SHIELD[1:]):
        if dist_to_segment(x, y, ax, ay, bx, by) <= SHIELD_STROKE / 2:
            return True
    return False


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def draw(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if not in_rounded_square(x, y):
                        c = CORNER
                    elif in_mark(x, y):
                        c = MARK
                    else:
                        c = lerp(TOP_LEFT, BOTTOM_RIGHT, (x + y) / 2)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
            k = n * n
            row += bytes(int(round(v / k)) for v in acc) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(argv):
    if len(argv) != 4 or argv[1] not in ("png", "rgba"):
        sys.stderr.write("usage: make_logo.py png|rgba SIZE OUT\n")
        return 2
    size = int(argv[2])
    rows = draw(size)
    data = png(size, rows) if argv[1] == "png" else b"".join(rows)
    with open(argv[3], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
