#!/usr/bin/python3
"""Draws the flow screens' icons as PNG files: the heart of the favourite button (outline and
filled) and the shield of the processing card. Run from the repository root:
tools/icons/make_flow_icons.py"""
from PIL import Image, ImageDraw

OUT = "resources/flow/images/"
SCALE = 4  # drawn large, then scaled down for smooth edges


def heart_polygon(size):
    import math
    points = []
    for i in range(200):
        t = 2 * math.pi * i / 200
        x = 16 * math.sin(t) ** 3
        y = 13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)
        points.append((size / 2 + x * size / 40, size * 0.45 - y * size / 40))
    return points


def heart(size, filled):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    polygon = heart_polygon(big)
    if filled:
        draw.polygon(polygon, fill=(255, 77, 109, 255))
    else:
        draw.line(polygon + [polygon[0]], fill=(255, 255, 255, 255), width=int(2.2 * SCALE),
                  joint="curve")
    return image.resize((size, size), Image.LANCZOS)


def shield(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    w = big
    outline = [(w * 0.5, w * 0.06), (w * 0.86, w * 0.2), (w * 0.84, w * 0.52), (w * 0.5, w * 0.94),
               (w * 0.16, w * 0.52), (w * 0.14, w * 0.2)]
    draw.polygon(outline, fill=(76, 217, 100, 255))
    tick = [(w * 0.32, w * 0.48), (w * 0.45, w * 0.62), (w * 0.7, w * 0.34)]
    draw.line(tick, fill=(255, 255, 255, 255), width=int(w * 0.09), joint="curve")
    return image.resize((size, size), Image.LANCZOS)


heart(24, False).save(OUT + "picHeart.png")
heart(24, True).save(OUT + "picHeartFill.png")
shield(16).save(OUT + "picSecure.png")
