#!/usr/bin/env python3
"""The desktop icon of the Standalone app (Resources/linux/icons/quorvex-SIZE.png), drawn from the
window's own artwork: the Drive knob at two thirds of its travel on the panel's colours, in a
rounded square. Run again after redrawing the knob, and commit the PNGs:

    /usr/bin/python3 Tools/artwork/icon.py
"""

import os
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngwrite  # noqa: E402
import raster as R  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KNOB = os.path.join(TOP, "Resources", "images", "knob_drive.png")
OUT = os.path.join(TOP, "Resources", "linux", "icons")
FRAMES = 60          # knob_drive.png: 60 frames stacked vertically (README, the images)
FRAME = 40           # two thirds of the travel
SIZES = (256, 128, 64, 48)
PANEL_TOP = R.hex_colour("#222427")
PANEL_BOTTOM = R.hex_colour("#1a1c1e")
CANVAS = 1024


def knob_frame():
    strip = Image.open(KNOB).convert("RGBA")
    w, h = strip.size
    fh = h // FRAMES
    return strip.crop((0, FRAME * fh, w, (FRAME + 1) * fh))


def main():
    tile = R.Canvas(CANVAS, CANVAS)
    margin = CANVAS * 0.03
    tile.shape(*R.rounded_rect(margin, margin, CANVAS - 2 * margin, CANVAS - 2 * margin, CANVAS * 0.18),
               R.vertical_gradient(margin, CANVAS - margin, PANEL_TOP, PANEL_BOTTOM, 64))
    px = tile.px
    alpha = px[..., 3:4]
    rgb = np.where(alpha > 0, px[..., :3] / np.maximum(alpha, 1e-6), 0)
    base = Image.fromarray(np.uint8(np.round(np.concatenate([rgb, alpha], axis=2) * 255)), "RGBA")
    knob = knob_frame()
    side = int(CANVAS * 0.84)
    knob = knob.resize((side, int(side * knob.height / knob.width)), Image.LANCZOS)
    base.alpha_composite(knob, ((CANVAS - knob.width) // 2, (CANVAS - knob.height) // 2))
    os.makedirs(OUT, exist_ok=True)
    for size in SIZES:
        small = base.resize((size, size), Image.LANCZOS)
        path = os.path.join(OUT, "quorvex-%d.png" % size)
        pngwrite.write(path, np.asarray(small))
        print(path)


if __name__ == "__main__":
    main()
