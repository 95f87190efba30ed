#!/usr/bin/python3
"""Draws the shell's tab and permission icons as PNG files (white shapes on transparency; the tab
bar tints them). Run from the repository root: tools/icons/make_shell_icons.py"""
import math
import struct
import zlib

OUT = "resources/shell/images/"


def png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def render(size, coverage, color=(255, 255, 255)):
    """coverage(x, y) -> 0..1 in a 0..1 square; 4 x 4 supersampling."""
    pixels = []
    for py in range(size):
        for px in range(size):
            total = 0.0
            for sy in range(4):
                for sx in range(4):
                    total += coverage((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size)
            a = total / 16
            c = color(px / size, py / size) if callable(color) else color
            pixels += [c[0], c[1], c[2], int(round(255 * min(1.0, a)))]
    return pixels


def disc(cx, cy, r):
    return lambda x, y: 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0


def ring(cx, cy, r, w):
    return lambda x, y: 1.0 if abs(math.hypot(x - cx, y - cy) - r) <= w / 2 else 0.0


def rect(x0, y0, x1, y1):
    return lambda x, y: 1.0 if x0 <= x <= x1 and y0 <= y <= y1 else 0.0


def union(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) * (1.0 - b(x, y))


def gear(filled):
    def shape(x, y):
        dx, dy = x - 0.5, y - 0.5
        r = math.hypot(dx, dy)
        angle = math.atan2(dy, dx)
        tooth = 0.5 + 0.5 * math.cos(8 * angle)
        outer = 0.34 + (0.08 if tooth > 0.55 else 0.0)
        if r > outer:
            return 0.0
        hole = 0.1 if filled else 0.17
        if r < hole:
            return 0.0
        if not filled and 0.22 < r < 0.28 and tooth <= 0.55:
            return 0.0
        return 1.0
    return shape


def note(filled):
    head = disc(0.36, 0.72, 0.14) if filled else ring(0.36, 0.72, 0.12, 0.06)
    stem = rect(0.46, 0.18, 0.52, 0.72)
    flag = rect(0.46, 0.18, 0.78, 0.26)
    flag2 = rect(0.72, 0.18, 0.78, 0.42)
    return union(head, stem, flag, flag2)


def live(filled):
    if filled:
        return union(minus(disc(0.5, 0.5, 0.4), ring(0.5, 0.5, 0.3, 0.05)), disc(0.5, 0.5, 0.16))
    return union(ring(0.5, 0.5, 0.37, 0.07), disc(0.5, 0.5, 0.14))


def att_eye(x, y):
    # An eye inside a shield-like rounded frame.
    dx, dy = x - 0.5, y - 0.5
    lens = (abs(dx) / 0.42) ** 2 + (abs(dy) / 0.22) ** 2 <= 1.0
    if not lens:
        return 1.0 if abs(math.hypot(dx, dy) - 0.46) < 0.02 else 0.0
    r = math.hypot(dx, dy)
    if r < 0.07:
        return 0.0
    if r < 0.16:
        return 1.0
    return 0.35


if __name__ == "__main__":
    SIZE = 48
    for stem, make in (("Catalog", note), ("Live", live), ("Settings", gear)):
        for state, filled in (("Normal", False), ("Active", True)):
            png(OUT + "picTab%s%s.png" % (stem, state), SIZE, SIZE, render(SIZE, make(filled)))
    png(OUT + "picATT.png", 180, 180, render(180, att_eye))
