#!/usr/bin/python3
"""Draws the library tab's images as PNG files: the face-filter button's face and the manual-access
button's speech bubble (white on transparency, 24 points), the grid's add-photos tile and the mark
of a photo that cannot be read. Run from
the repository root: tools/icons/make_library_icons.py"""
from PIL import Image, ImageDraw

SCALE = 8  # drawn large, then scaled down for smooth edges
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def canvas(size, background=CLEAR):
    image = Image.new("RGBA", (size * SCALE, size * SCALE), background)
    return image, ImageDraw.Draw(image)


def box(*values):
    return [v * SCALE for v in values]


def finish(image, size, path):
    image.resize((size, size), Image.LANCZOS).save(path)


def face_male():
    image, draw = canvas(24)
    line = 2 * SCALE
    draw.ellipse(box(4, 3, 20, 21), outline=WHITE, width=line)
    draw.arc(box(4, 1, 20, 14), 180, 360, fill=WHITE, width=line)  # the hair line
    draw.ellipse(box(8.5, 10, 10.5, 12), fill=WHITE)
    draw.ellipse(box(13.5, 10, 15.5, 12), fill=WHITE)
    draw.arc(box(8, 11, 16, 17), 20, 160, fill=WHITE, width=line)
    finish(image, 24, "resources/intake/images/picFaceMale.png")


def comment():
    image, draw = canvas(24)
    line = 2 * SCALE
    draw.rounded_rectangle(box(3, 4, 21, 16), radius=4 * SCALE, outline=WHITE, width=line)
    draw.polygon(box(7, 15, 7, 21, 12, 15.5), fill=WHITE)
    for x in (8, 12, 16):
        draw.ellipse(box(x - 1, 9, x + 1, 11), fill=WHITE)
    finish(image, 24, "resources/intake/images/picCommentImage.png")


def add_tile():
    # The add-photos item of the grid: a plus on a dark tile, square like the photos.
    image, draw = canvas(120, (44, 44, 46, 255))
    draw.rounded_rectangle(box(45, 58, 75, 62), radius=2 * SCALE, fill=WHITE)
    draw.rounded_rectangle(box(58, 45, 62, 75), radius=2 * SCALE, fill=WHITE)
    finish(image, 120, "resources/images/picAdd.png")


def broken_photo():
    # A picture frame split by a crack, white at two thirds on transparency, 40 points: the grid
    # shows it on its grey tile where a photo cannot be read.
    image, draw = canvas(40)
    ink = (255, 255, 255, 170)
    line = 2 * SCALE
    left = [(4, 8), (21, 8), (17, 17), (22, 24), (18, 32), (4, 32)]
    right = [(24, 8), (36, 8), (36, 32), (21, 32), (25, 24), (20, 17)]
    for outline in (left, right):
        draw.line([(x * SCALE, y * SCALE) for x, y in outline + outline[:1]], fill=ink,
                  width=line, joint="curve")
    draw.ellipse(box(9, 12, 13, 16), fill=ink)
    draw.polygon(box(6, 30, 11, 22, 16, 30), fill=ink)
    draw.polygon(box(26, 30, 30, 20, 34, 30), fill=ink)
    finish(image, 40, "resources/intake/images/picBrokenPhoto.png")


face_male()
comment()
add_tile()
broken_photo()
