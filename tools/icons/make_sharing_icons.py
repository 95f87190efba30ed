#!/usr/bin/python3
"""Draws the share sheet's target tiles and the result screen's save icon as PNG files. Run from
the repository root: tools/icons/make_sharing_icons.py"""
from PIL import Image, ImageDraw, ImageFont

OUT = "resources/sharing/images/"
SCALE = 4  # drawn large, then scaled down for smooth edges
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def canvas(size):
    big = size * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    return image, ImageDraw.Draw(image), big


def tile(size, color):
    image, draw, big = canvas(size)
    draw.rounded_rectangle((0, 0, big - 1, big - 1), radius=big * 0.26, fill=color)
    return image, draw, big


def letter(draw, big, text, color=(255, 255, 255, 255), scale=0.55):
    font = ImageFont.truetype(BOLD, int(big * scale))
    box = draw.textbbox((0, 0), text, font=font)
    x = (big - (box[2] - box[0])) / 2 - box[0]
    y = (big - (box[3] - box[1])) / 2 - box[1]
    draw.text((x, y), text, font=font, fill=color)


def finish(image, size, name):
    image.resize((size, size), Image.LANCZOS).save(OUT + name + ".png")


def save_icon(size):
    # A tray with an arrow into it; drawn white, tinted by the button.
    image, draw, big = canvas(size)
    white = (255, 255, 255, 255)
    w = big * 0.09
    draw.line([(big * 0.5, big * 0.12), (big * 0.5, big * 0.6)], fill=white, width=int(w))
    draw.line([(big * 0.3, big * 0.42), (big * 0.5, big * 0.62), (big * 0.7, big * 0.42)],
              fill=white, width=int(w), joint="curve")
    draw.line([(big * 0.15, big * 0.6), (big * 0.15, big * 0.85), (big * 0.85, big * 0.85),
               (big * 0.85, big * 0.6)], fill=white, width=int(w), joint="curve")
    finish(image, size, "picSave")


def share_tiles(size):
    image, draw, big = tile(size, (24, 119, 242, 255))
    letter(draw, big, "f", scale=0.7)
    finish(image, size, "picShareFacebook")

    image, draw, big = tile(size, (193, 53, 132, 255))
    draw.rounded_rectangle((big * 0.22, big * 0.22, big * 0.78, big * 0.78), radius=big * 0.16,
                           outline=(255, 255, 255, 255), width=int(big * 0.07))
    draw.ellipse((big * 0.37, big * 0.37, big * 0.63, big * 0.63), outline=(255, 255, 255, 255),
                 width=int(big * 0.07))
    finish(image, size, "picShareInsta")

    image, draw, big = tile(size, (88, 86, 214, 255))
    draw.ellipse((big * 0.2, big * 0.2, big * 0.8, big * 0.8), outline=(255, 255, 255, 255),
                 width=int(big * 0.07))
    letter(draw, big, "+", scale=0.42)
    finish(image, size, "picShareStory")

    image, draw, big = tile(size, (255, 252, 0, 255))
    draw.ellipse((big * 0.28, big * 0.2, big * 0.72, big * 0.66), fill=(255, 255, 255, 255),
                 outline=(0, 0, 0, 255), width=int(big * 0.04))
    draw.rectangle((big * 0.28, big * 0.43, big * 0.72, big * 0.76), fill=(255, 255, 255, 255))
    finish(image, size, "picShareSnapchat")

    image, draw, big = tile(size, (37, 211, 102, 255))
    draw.ellipse((big * 0.2, big * 0.2, big * 0.8, big * 0.8), outline=(255, 255, 255, 255),
                 width=int(big * 0.07))
    finish(image, size, "picShareWhatsup")

    image, draw, big = tile(size, (0, 0, 0, 255))
    letter(draw, big, "\u266A", color=(37, 244, 238, 255), scale=0.6)
    finish(image, size, "picShareTikTok")

    image, draw, big = tile(size, (72, 72, 80, 255))
    for x in (0.3, 0.5, 0.7):
        draw.ellipse((big * (x - 0.06), big * 0.44, big * (x + 0.06), big * 0.56),
                     fill=(255, 255, 255, 255))
    finish(image, size, "picShareMore")

    image, draw, big = tile(size, (72, 72, 80, 255))
    letter(draw, big, "\u2639", scale=0.62)
    finish(image, size, "picShareGrumpy")

    image, draw, big = tile(size, (72, 72, 80, 255))
    letter(draw, big, "!", scale=0.6)
    finish(image, size, "picShareExclam")


save_icon(24)
share_tiles(60)
