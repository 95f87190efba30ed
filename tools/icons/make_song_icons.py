#!/usr/bin/python3
"""Draws the songs screens' icons as PNG files at their point size (white shapes on
transparency unless said; template images are tinted where they are shown). Run from the
repository root: tools/icons/make_song_icons.py"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_shell_icons import png, render, disc, ring, rect, union, minus  # noqa: E402

OUT = "resources/songs/images/"


def heart(x, y):
    # The heart curve (u^2 + v^2 - 1)^3 - u^2 v^3 <= 0 fitted into the square.
    u = (x - 0.5) * 2.6
    v = (0.45 - y) * 2.6
    return 1.0 if (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0 else 0.0


def heart_outline(x, y):
    # The heart less the same heart shrunk about its middle.
    s = 1.4
    return heart(x, y) * (1.0 - heart(0.5 + (x - 0.5) * s, 0.5 + (y - 0.5) * s))


def arrow_right(x, y):
    # A chevron pointing right.
    d1 = abs((y - 0.5) - (x - 0.62) * -1.0) if x <= 0.62 else 1
    d2 = abs((y - 0.5) - (x - 0.62) * 1.0) if x <= 0.62 else 1
    on = (d1 < 0.07 or d2 < 0.07) and 0.32 <= x <= 0.66 and 0.2 <= y <= 0.8
    return 1.0 if on else 0.0


def magnifier(cx, cy, r, w, handle):
    def shape(x, y):
        lens = ring(cx, cy, r, w)(x, y)
        # The handle runs down to the right from the lens.
        t = ((x - cx) + (y - cy)) / math.sqrt(2)
        n = abs((x - cx) - (y - cy)) / math.sqrt(2)
        on_handle = r <= t <= r + handle and n <= w * 0.6
        return max(lens, 1.0 if on_handle else 0.0)
    return shape


os.makedirs(OUT, exist_ok=True)
png(OUT + "picHeart.png", 24, 24, render(24, heart_outline))
png(OUT + "picHeartFill.png", 24, 24, render(24, heart, (255, 69, 58)))
png(OUT + "picArrowRightButton.png", 16, 16, render(16, arrow_right))
png(OUT + "picRapSearch.png", 24, 24, render(24, magnifier(0.42, 0.42, 0.22, 0.09, 0.24)))
png(OUT + "picMagnifyingGlass.png", 48, 48, render(48, magnifier(0.42, 0.42, 0.24, 0.07, 0.26)))
