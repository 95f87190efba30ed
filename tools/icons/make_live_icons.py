#!/usr/bin/python3
"""Draws live mode's pictures as PNG files: the carousel's delete badge and face placeholder, the
add-avatar icon and the calibration mask (white shapes on transparency where the screen tints
them). Run from the repository root: tools/icons/make_live_icons.py"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_shell_icons import disc, minus, png, rect, render, ring, union  # noqa: E402

OUT = "resources/live/images/"


def render_wh(width, height, coverage, color=(255, 255, 255)):
    """Like render, for a width x height picture; coverage takes points in 0..1 of each side."""
    pixels = []
    for py in range(height):
        for px in range(width):
            total = 0.0
            for sy in range(3):
                for sx in range(3):
                    total += coverage((px + (sx + 0.5) / 3) / width, (py + (sy + 0.5) / 3) / height)
            c = color(px / width, py / height) if callable(color) else color
            pixels += [c[0], c[1], c[2], int(round(255 * min(1.0, total / 9)))]
    return pixels


def cross(cx, cy, half, w):
    def shape(x, y):
        u, v = x - cx, y - cy
        a = (u + v) / math.sqrt(2)
        b = (u - v) / math.sqrt(2)
        inside = lambda p, q: abs(p) <= w / 2 and abs(q) <= half
        return 1.0 if inside(a, b) or inside(b, a) else 0.0
    return shape


def badge_color(x, y):
    return (255, 255, 255) if (x - 0.5) ** 2 + (y - 0.5) ** 2 < 0.17 ** 2 * 2.2 else (255, 69, 58)


def badge(x, y):
    return disc(0.5, 0.5, 0.48)(x, y)


def badge_pixels(size):
    # A red disc with a white cross.
    pixels = []
    shape_cross = cross(0.5, 0.5, 0.22, 0.1)
    for py in range(size):
        for px in range(size):
            cover = 0.0
            white = 0.0
            for sy in range(4):
                for sx in range(4):
                    x, y = (px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size
                    cover += badge(x, y)
                    white += shape_cross(x, y)
            cover /= 16
            white /= 16
            r = int(255 * white + 255 * (1 - white))
            g = int(255 * white + 69 * (1 - white))
            b = int(255 * white + 58 * (1 - white))
            pixels += [r, g, b, int(round(255 * cover))]
    return pixels


def face_placeholder(x, y):
    head = disc(0.5, 0.4, 0.17)
    shoulders = lambda x, y: 1.0 if y > 0.62 and ((x - 0.5) / 0.32) ** 2 + ((y - 0.95) / 0.3) ** 2 <= 1 else 0.0
    return union(head, shoulders)(x, y)


def face_placeholder_pixels(size):
    pixels = []
    for py in range(size):
        for px in range(size):
            cover = 0.0
            figure = 0.0
            for sy in range(4):
                for sx in range(4):
                    x, y = (px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size
                    cover += 1.0
                    figure += face_placeholder(x, y)
            figure /= 16
            g = int(58 + (142 - 58) * figure)
            pixels += [g, g, int(g * 1.03) if g < 248 else g, 255]
    return pixels


def add_icon(x, y):
    return union(rect(0.44, 0.22, 0.56, 0.78), rect(0.22, 0.44, 0.78, 0.56))(x, y)


def mask(width, height):
    # An oval head outline with the line of the eyes marked at the sides, in a 260 x 340 frame.
    line = 4.0

    def shape(x, y):
        px, py = x * width, y * height
        cx, cy = width / 2, height / 2
        rx, ry = width / 2 - line, height / 2 - line
        d = math.hypot((px - cx) / rx, (py - cy) / ry)
        edge = abs(d - 1) * min(rx, ry)
        if edge <= line / 2:
            return 1.0
        return 0.0
    return shape


png(OUT + "picDeleteBadge.png", 19, 19, badge_pixels(19))
png(OUT + "picFace.png", 92, 92, face_placeholder_pixels(92))
png(OUT + "picAddAvatar.png", 28, 28, render(28, add_icon))
png(OUT + "picLiveFaceMask.png", 260, 340, render_wh(260, 340, mask(260, 340)))
