#!/usr/bin/env python3
"""Draws the launcher's logo, a white paw on a peach tile, and writes it as a PNG.

Usage: make_logo.py OUT.png [SIZE]
The picture is computed here (no image libraries): each pixel is 4 x 4 supersampled.
"""
import math
import struct
import sys
import zlib


def rounded_square_distance(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - half + radius
    qy = abs(y - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def ellipse_inside(x, y, cx, cy, rx, ry, angle=0.0):
    dx, dy = x - cx, y - cy
    c, s = math.cos(angle), math.sin(angle)
    u, v = dx * c + dy * s, -dx * s + dy * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0


def sample(x, y):
    """Colour (r, g, b, a) of the logo at (x, y) in 0..1 unit coordinates."""
    if rounded_square_distance(x, y, 0.5, 0.5, 0.5, 0.24) > 0:
        return (0, 0, 0, 0)
    # Warm diagonal gradient: peach at the top left to coral at the bottom right.
    t = (x + y) / 2
    top, bottom = (255, 205, 178), (255, 150, 130)
    r, g, b = (top[i] + (bottom[i] - top[i]) * t for i in range(3))
    paw = ellipse_inside(x, y, 0.5, 0.64, 0.2, 0.16)
    for cx, cy, ang in ((0.27, 0.43, -0.35), (0.41, 0.3, -0.12), (0.59, 0.3, 0.12), (0.73, 0.43, 0.35)):
        paw = paw or ellipse_inside(x, y, cx, cy, 0.075, 0.095, ang)
    if paw:
        return (255, 255, 255, 255)
    return (r, g, b, 255)


def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type 0 for each row
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if alpha > 0:
                row += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(round(alpha)))
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(pixels, 9)))
        f.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 72
    write_png(out, size, render(size))
