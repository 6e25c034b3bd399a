#!/usr/bin/env python3
"""Draws quorvi's icon and writes it as an .ico holding one 256x256 32-bit PNG image.

The picture: a rounded square in a violet-to-blue gradient with a white disc and a
"start" triangle cut out of it. Shapes are drawn from signed distances with one pixel of
anti-aliasing; the PNG is written with zlib alone.

usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
import zlib

SIZE = 256


def coverage(distance):
    """Share of a pixel inside a shape, from the signed distance of its centre."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_square(x, y, half, radius):
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def triangle(x, y, points):
    """Signed distance to a convex polygon whose points run clockwise on screen (y grows
    downwards), from its edges as half-planes."""
    d = -math.inf
    for i in range(len(points)):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % len(points)]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        nx, ny = -ey / length, ex / length  # outward normal
        d = max(d, (x - ax) * nx + (y - ay) * ny)
    return d


def pixel(px, py):
    x, y = px + 0.5 - SIZE / 2, py + 0.5 - SIZE / 2
    card = coverage(rounded_square(x, y, 120, 52))
    if card == 0.0:
        return (0, 0, 0, 0)
    t = (px + py) / (2 * SIZE)
    top, bottom = (124, 77, 255), (41, 121, 255)
    base = [a + (b - a) * t for a, b in zip(top, bottom)]
    disc = coverage(math.hypot(x, y) - 78)
    play = coverage(triangle(x, y, [(-26, -40), (-26, 40), (44, 0)]))
    white = disc * (1.0 - play)
    rgb = [c * (1.0 - white) + 255 * white for c in base]
    return tuple(int(round(c)) for c in rgb) + (int(round(255 * card)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    image = png(SIZE, SIZE, rows)
    # ICONDIR, one ICONDIRENTRY (0 means 256), then the PNG itself.
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 22) + image
    with open(sys.argv[1], "wb") as out:
        out.write(icon)


if __name__ == "__main__":
    main()
