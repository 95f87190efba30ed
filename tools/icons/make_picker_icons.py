#!/usr/bin/python3
"""Draws the image picker's tab icons as PNG files: white shapes on transparency (the tab bar
tints them), outlined when the tab is not selected, filled when it is. Run from the repository
root: tools/icons/make_picker_icons.py"""
from PIL import Image, ImageDraw

OUT = "resources/intake/images/"
SIZE = 48
SCALE = 8  # drawn large, then scaled down for smooth edges
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def canvas():
    image = Image.new("RGBA", (SIZE * SCALE, SIZE * SCALE), CLEAR)
    return image, ImageDraw.Draw(image)


def box(*values):
    return [v * SCALE for v in values]


def finish(image, name):
    image.resize((SIZE, SIZE), Image.LANCZOS).save(OUT + name + ".png")


def library(filled):
    image, draw = canvas()
    line = 3 * SCALE
    # A photo: a rounded frame with a sun and two hills.
    if filled:
        draw.rounded_rectangle(box(6, 9, 42, 39), radius=5 * SCALE, fill=WHITE)
        draw.ellipse(box(13, 15, 20, 22), fill=CLEAR)
        draw.polygon(box(9, 36, 20, 24, 28, 32, 32, 28, 39, 36), fill=CLEAR)
    else:
        draw.rounded_rectangle(box(6, 9, 42, 39), radius=5 * SCALE, outline=WHITE, width=line)
        draw.ellipse(box(13, 15, 20, 22), fill=WHITE)
        draw.line(box(9, 35, 20, 24, 28, 32), fill=WHITE, width=line, joint="curve")
        draw.line(box(26, 30, 32, 25, 39, 32), fill=WHITE, width=line, joint="curve")
    finish(image, "picTabLibrary" + ("Active" if filled else "Normal"))


def camera(filled):
    image, draw = canvas()
    line = 3 * SCALE
    # A camera body with its viewfinder hump and the lens.
    body = box(5, 14, 43, 39)
    hump = box(16, 9, 32, 16)
    if filled:
        draw.rounded_rectangle(hump, radius=2 * SCALE, fill=WHITE)
        draw.rounded_rectangle(body, radius=5 * SCALE, fill=WHITE)
        draw.ellipse(box(16, 18, 32, 34), fill=CLEAR)
        draw.ellipse(box(20, 22, 28, 30), fill=WHITE)
    else:
        draw.rounded_rectangle(hump, radius=2 * SCALE, fill=WHITE)
        draw.rounded_rectangle(body, radius=5 * SCALE, fill=CLEAR, outline=WHITE, width=line)
        draw.ellipse(box(16, 18, 32, 34), outline=WHITE, width=line)
    draw.ellipse(box(36, 18, 39, 21), fill=CLEAR if filled else WHITE)
    finish(image, "picTabCamera" + ("Active" if filled else "Normal"))


for filled in (False, True):
    library(filled)
    camera(filled)
