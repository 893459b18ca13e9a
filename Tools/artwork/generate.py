#!/usr/bin/python3
"""Draws every image of the plug-in window and writes the PNGs into Resources/images/.

Run from anywhere:  /usr/bin/python3 Tools/artwork/generate.py [--preview DIR]

The positions of all controls come from Source/ui/DesignLayout.h (the same table the editor uses);
the frame order of each strip follows the look-and-feel that draws it (see README.md).
"""

import argparse
import math
import os
import re
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngwrite  # noqa: E402
import raster as R  # noqa: E402
from raster import hex_colour as C  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LAYOUT_HEADER = os.path.join(ROOT, "Source", "ui", "DesignLayout.h")
OUT_DIR = os.path.join(ROOT, "Resources", "images")
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# Knob travel: 270 degrees, from 7:30 through 12 o'clock to 4:30 (clockwise from 12 o'clock).
START_DEGREES = -135.0
SWEEP_DEGREES = 270.0


def knob_angle(p):
    return START_DEGREES + SWEEP_DEGREES * min(max(p, 0.0), 1.0)


# --- palette -----------------------------------------------------------------------------------
PANEL_TOP = C("#222427")
PANEL_BOTTOM = C("#1a1c1e")
RAIL = C("#141517")
PLATE = C("#26292d")
PLATE_EDGE_LIGHT = C("#363a3f")
PLATE_EDGE_DARK = C("#101112")
RECESS = C("#0c0d0e")
LABEL = C("#dcdfe2")
LEGEND = C("#8d939a")
# The smallest text on the panel: 32 design pixels are 9.6 screen pixels in the default window
# (1152 x 480, a factor of 0.3), the least that reads; at the largest size it is drawn 1:1.
SMALL_LEGEND = 32
TICK = C("#6c727a")
TICK_MAJOR = C("#a3a9b0")
ACCENT = C("#f29a2e")
ACCENT_DIM = C("#3a2a18")
TRACK = C("#33373c")
CREAM = C("#f2eee4")
SWITCH_A_LAMP = C("#f29a2e")
SWITCH_B_LAMP = C("#e0283c")


# --- layout --------------------------------------------------------------------------------------

def read_layout(path=LAYOUT_HEADER):
    """Reads the design size and the children's rectangles from the editor's layout header."""
    text = open(path, encoding="utf-8").read()
    ints = dict((m.group(1), int(m.group(2)))
                for m in re.finditer(r"constexpr\s+int\s+(\w+)\s*=\s*(\d+)\s*;", text))
    rects = {}
    for m in re.finditer(r"constexpr\s+Rect\s+(\w+)\s*\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*\}",
                         text):
        rects[m.group(1)] = tuple(int(m.group(i)) for i in range(2, 6))
    required = ["driveSlider", "outPSlider", "intrimSlider", "outtrimSlider", "drymixSlider", "lpSlider",
                "hpSlider", "ultraSwitch", "phaseSwitch", "zSwitch", "ovdSwitch", "agSwitch", "powerSwitch",
                "presetBox", "saveButton", "deleteButton", "previousButton", "nextButton", "leftMeter",
                "rightMeter"]
    missing = [n for n in required if n not in rects]
    if missing or "designWidth" not in ints or "designHeight" not in ints:
        raise SystemExit(f"{path}: could not read {missing or 'the design size'}")
    return ints["designWidth"], ints["designHeight"], rects


# --- saving --------------------------------------------------------------------------------------

def save_png(image, name, mode, bits=None, frames=None):
    """mode: 'RGB', 'RGBA' or 'P' (palette; transparency kept per palette entry)."""
    path = os.path.join(OUT_DIR, name)
    if mode == "P":
        colours = 16 if bits == 4 else 256
        quantised = image.convert("RGBA").quantize(colors=colours, method=Image.Quantize.LIBIMAGEQUANT,
                                                   dither=Image.Dither.NONE)
        indices = np.asarray(quantised)
        used = int(indices.max()) + 1
        rgba = np.array(quantised.getpalette("RGBA")[:used * 4], np.uint8).reshape(used, 4)
        pngwrite.write(path, indices, palette=rgba[:, :3], transparency=rgba[:, 3], bits=bits or 8)
    else:
        pngwrite.write(path, np.asarray(image.convert(mode)), frames=frames)
    return path


def stack(frames):
    w, h = frames[0].size
    out = Image.new(frames[0].mode, (w, h * len(frames)))
    for i, f in enumerate(frames):
        out.paste(f, (0, i * h))
    return out


# --- knobs ----------------------------------------------------------------------------------------

def small_knob_frame(lit_from, lit_to, pointer_degrees, size=64):
    """The small knobs: a value arc around a knob cap with a pointer; transparent outside."""
    c = size / 2.0
    cv = R.Canvas(size, size)
    track_r, track_w = 24.5, 4.6
    cv.shape(*R.arc(c, c, track_r, track_w, START_DEGREES, START_DEGREES + SWEEP_DEGREES), TRACK)
    if lit_to - lit_from > 1e-6:
        cv.shape(*R.arc(c, c, track_r, track_w, lit_from, lit_to), ACCENT)
    # cap: soft shadow, body, rim light
    cv.shape(*R.circle(c, c + 1.0, 18.5), C("#000000", 0.55), softness=2.5)
    cv.shape(*R.circle(c, c, 17.0), R.vertical_gradient(c - 17, c + 17, C("#50555c"), C("#26292d")))
    cv.shape(*R.circle(c, c, 14.5), R.vertical_gradient(c - 15, c + 15, C("#2c2f34"), C("#3a3e44")))
    x0, y0 = R.point_at(c, c, 5.5, pointer_degrees)
    x1, y1 = R.point_at(c, c, 14.0, pointer_degrees)
    cv.shape(*R.capsule(x0, y0, x1, y1, 1.45), CREAM)
    return cv.image_rgba()


def small_strip_growing(frames=60):
    """knob_small: frame i is the value i/58 (the last frame repeats the maximum); the arc grows."""
    out = []
    for i in range(frames):
        p = min(i / 58.0, 1.0)
        a = knob_angle(p)
        out.append(small_knob_frame(START_DEGREES, a, a))
    return stack(out)


def small_strip_lowpass(frames=60):
    """knob_lowpass: frame i is the value i/58; the lit arc is the band the filter removes, from
    the pointer up to the end, so frame 0 is the most lit and the last the least."""
    out = []
    for i in range(frames):
        p = min(i / 58.0, 1.0)
        a = knob_angle(p)
        out.append(small_knob_frame(a, START_DEGREES + SWEEP_DEGREES, a))
    return stack(out)


def trim_strip_value(index):
    """The value the bipolar look-and-feel shows at each of the 130 frames."""
    if index <= 64:
        return (64 - index) / 128.0           # 0: centre, 64: minimum
    return min(index / 128.0, 1.0)            # 65: just above centre, 128 (and 129): maximum


def small_strip_bipolar(frames=130):
    out = []
    for i in range(frames):
        a = knob_angle(trim_strip_value(i))
        out.append(small_knob_frame(min(0.0, a), max(0.0, a), a))
    return stack(out)


def big_knob_frame(width, height, radius, pointer_degrees):
    """A large black knob: fluted skirt, satin face, cream pointer line and a lit dot on the skirt.
    Transparent outside the knob; its shadow on the panel is part of the background."""
    cx, cy = width / 2.0, height / 2.0
    cv = R.Canvas(width, height)
    s = radius / 200.0
    face = radius * 0.78
    cv.shape(*R.circle(cx, cy, radius), C("#161719"))
    cv.shape(*R.spokes(cx, cy, face + 4 * s, radius - 3 * s, 30, pointer_degrees, 7.0 * s), C("#25282c"))
    cv.shape(*R.ring(cx, cy, radius - 3 * s, radius),
             R.vertical_gradient(cy - radius, cy + radius, C("#4a4e54"), C("#111214"), 8))
    cv.shape(*R.circle(cx, cy, face + 3 * s), C("#0b0c0d"))
    cv.shape(*R.circle(cx, cy, face), R.vertical_gradient(cy - face, cy + face, C("#4c5157"), C("#1e2124"), 12))
    cv.shape(*R.circle(cx, cy, face - 9 * s),
             R.vertical_gradient(cy - face, cy + face, C("#222528"), C("#33373c"), 12))
    x0, y0 = R.point_at(cx, cy, face * 0.28, pointer_degrees)
    x1, y1 = R.point_at(cx, cy, face - 15 * s, pointer_degrees)
    cv.shape(*R.capsule(x0, y0, x1, y1, 5.5 * s), CREAM)
    dx, dy = R.point_at(cx, cy, (face + radius) / 2.0 + 1 * s, pointer_degrees)
    cv.shape(*R.circle(dx, dy, 7.0 * s), ACCENT)
    return cv.image_rgba()


def big_strip(width, height, radius, frames=60):
    return stack([big_knob_frame(width, height, radius, knob_angle(i / (frames - 1))) for i in range(frames)])


DRIVE_KNOB_RADIUS = 205.0     # of the 567 x 554 frame
OUTPUT_KNOB_RADIUS = 138.0    # of the 382 x 375 frame


# --- switches and buttons ---------------------------------------------------------------------------

LEVER_REACH = 94.0   # nut centre to lever tip
TOGGLE_NUT_Y = 180.0


def toggle_frame(on, led_colour, width=172, height=303):
    """A bat-handle toggle under a jewel lamp: lever up and lamp lit when on."""
    cv = R.Canvas(width, height)
    cx = width / 2.0
    led_y, nut_y = 32.0, TOGGLE_NUT_Y
    # lamp
    cv.shape(*R.circle(cx, led_y, 22), C("#0b0c0d"))
    cv.shape(*R.circle(cx, led_y, 19), C("#3a3e43"))
    if on:
        cv.shape(*R.circle(cx, led_y, 28), led_colour[:3] + (0.35,), softness=16)
        cv.shape(*R.circle(cx, led_y, 15), led_colour)
        cv.shape(*R.circle(cx - 4, led_y - 5, 5), C("#ffffff", 0.6), softness=4)
    else:
        dim = R.mix(C("#101010"), led_colour, 0.22)
        cv.shape(*R.circle(cx, led_y, 15), dim)
        cv.shape(*R.circle(cx - 4, led_y - 5, 4), C("#ffffff", 0.12), softness=3)
    # nut and bushing
    cv.shape(*R.circle(cx, nut_y + 4, 46), C("#000000", 0.5), softness=10)
    cv.shape(*R.circle(cx, nut_y, 42), R.vertical_gradient(nut_y - 42, nut_y + 42, C("#9aa0a6"), C("#4b5055"), 16))
    cv.shape(*R.circle(cx, nut_y, 34), R.vertical_gradient(nut_y - 34, nut_y + 34, C("#5d6268"), C("#aeb3b8"), 16))
    cv.shape(*R.circle(cx, nut_y, 20), C("#16171a"))
    # lever
    tip_y = nut_y - LEVER_REACH if on else nut_y + LEVER_REACH
    shade = R.vertical_gradient(min(tip_y, nut_y) - 20, max(tip_y, nut_y) + 20,
                                C("#e6e9ec") if on else C("#8f959b"),
                                C("#8f959b") if on else C("#e6e9ec"), 16)
    cv.shape(*R.capsule(cx, nut_y, cx, tip_y, 12, 15), C("#000000", 0.35), softness=6)
    cv.shape(*R.capsule(cx, nut_y, cx, tip_y, 10, 13), shade)
    cv.shape(*R.circle(cx, tip_y, 17), shade)
    cv.shape(*R.circle(cx - 5, tip_y - 5, 6), C("#ffffff", 0.5), softness=5)
    return cv.image_rgba()


def toggle_image(led_colour):
    return stack([toggle_frame(False, led_colour), toggle_frame(True, led_colour)])


def ultra_frame(on, width=99, height=101):
    cv = R.Canvas(width, height)
    cx, cy = width / 2.0, height / 2.0
    cv.shape(*R.circle(cx, cy + 2, 46), C("#000000", 0.5), softness=6)
    cv.shape(*R.circle(cx, cy, 44), R.vertical_gradient(cy - 44, cy + 44, C("#8f959b"), C("#3f4348"), 16))
    cv.shape(*R.circle(cx, cy, 38), C("#0d0e0f"))
    if on:
        cv.shape(*R.ring(cx, cy, 30, 36), ACCENT)
        cv.shape(*R.ring(cx, cy, 26, 40), ACCENT[:3] + (0.35,), softness=6)
    else:
        cv.shape(*R.ring(cx, cy, 30, 36), ACCENT_DIM)
    cv.shape(*R.circle(cx, cy, 27), R.vertical_gradient(cy - 27, cy + 27, C("#4a4f55"), C("#222529"), 12))
    glyph = C("#f2eee4") if on else C("#7a8087")
    font = FONTS.get("DejaVuSansCondensed-Bold.ttf", 22)
    R.draw_text(cv, "4×", font, cx, cy, glyph)
    return cv.image_rgba()


def key_frame(down, cap_box, glyph):
    """A preset-bar key: rounded cap with a glyph; transparent elsewhere. cap_box in 60 px units."""
    cv = R.Canvas(60, 60)
    x, y, w, h = cap_box
    shift = 1.0 if down else 0.0
    cv.shape(*R.rounded_rect(x, y + 1.5, w, h, 7), C("#000000", 0.6))
    top, bottom = (C("#2a2d31"), C("#1d1f22")) if down else (C("#43474d"), C("#2a2d31"))
    cv.shape(*R.rounded_rect(x, y + shift, w, h, 7), R.vertical_gradient(y, y + h, top, bottom))
    glyph(cv, x + w / 2.0, y + h / 2.0 + shift, ACCENT if down else CREAM)
    return cv.image_rgba()


def glyph_triangle(pointing_left):
    def draw(cv, cx, cy, colour):
        size = 7.0
        tip = -size if pointing_left else size
        corners = [(cx + tip, cy), (cx - tip * 0.8, cy - size), (cx - tip * 0.8, cy + size)]
        centroid = (sum(p[0] for p in corners) / 3.0, sum(p[1] for p in corners) / 3.0)
        edges = []
        for i in range(3):
            (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 3]
            nx, ny = by - ay, ax - bx
            n = math.hypot(nx, ny)
            nx, ny = nx / n, ny / n
            if (centroid[0] - ax) * nx + (centroid[1] - ay) * ny > 0:   # normals point outwards
                nx, ny = -nx, -ny
            edges.append((ax, ay, nx, ny))

        def sdf(xs, ys):
            return np.maximum.reduce([(xs - ax) * nx + (ys - ay) * ny for ax, ay, nx, ny in edges])
        cv.shape(sdf, (cx - size - 2, cy - size - 2, cx + size + 2, cy + size + 2), colour)
    return draw


def glyph_save(cv, cx, cy, colour):
    """A down arrow into a tray."""
    cv.shape(*R.capsule(cx, cy - 8, cx, cy + 2, 1.6), colour)
    cv.shape(*R.capsule(cx, cy + 3, cx - 5, cy - 2, 1.6), colour)
    cv.shape(*R.capsule(cx, cy + 3, cx + 5, cy - 2, 1.6), colour)
    cv.shape(*R.capsule(cx - 8, cy + 2, cx - 8, cy + 8, 1.6), colour)
    cv.shape(*R.capsule(cx + 8, cy + 2, cx + 8, cy + 8, 1.6), colour)
    cv.shape(*R.capsule(cx - 8, cy + 8, cx + 8, cy + 8, 1.6), colour)


def glyph_delete(cv, cx, cy, colour):
    """A cross."""
    cv.shape(*R.capsule(cx - 6.5, cy - 6.5, cx + 6.5, cy + 6.5, 1.8), colour)
    cv.shape(*R.capsule(cx - 6.5, cy + 6.5, cx + 6.5, cy - 6.5, 1.8), colour)


# Key caps sit where their button does not overlap its neighbour (previous/next overlap by 48
# design pixels = 24 image pixels, save/delete by 26 design pixels = 10.4 image pixels).
SAVE_CAP = (4, 6, 40, 48)
DELETE_CAP = (16, 6, 40, 48)
PREVIOUS_CAP = (4, 8, 28, 44)
NEXT_CAP = (28, 8, 28, 44)


def key_image(cap, glyph):
    return stack([key_frame(False, cap, glyph), key_frame(True, cap, glyph)])


# --- meter -------------------------------------------------------------------------------------------

def meter_strip(frames=141, width=4, frame_height=140):
    """Frame f lights the lowest f - 1 rows (the bottom row stays dark), red, brightest at the top
    of the full bar; everything unlit is fully transparent."""
    rgba = np.zeros((frames * frame_height, width, 4), np.uint8)
    base = np.array([0xBE, 0x00, 0x33], np.float32)
    top = np.array([0xD4, 0x00, 0x3A], np.float32)
    row_colour = {}
    for lit in range(1, frame_height):
        row = frame_height - 1 - lit           # rows 138 (lowest lit) up to 0
        t = (lit - 1) / (frame_height - 2)     # 0 at the bottom, 1 at the top of the full bar
        row_colour[row] = np.rint(base + (top - base) * t ** 2).astype(np.uint8)
    for f in range(frames):
        for lit in range(1, f):
            row = frame_height - 1 - lit
            rgba[f * frame_height + row, :, :3] = row_colour[row]
            rgba[f * frame_height + row, :, 3] = 255
    return Image.fromarray(rgba, "RGBA")


# --- background ------------------------------------------------------------------------------------

def draw_screw(cv, x, y, r=16):
    cv.shape(*R.circle(x, y + 2, r + 2), C("#000000", 0.5), softness=4)
    cv.shape(*R.circle(x, y, r), R.vertical_gradient(y - r, y + r, C("#5a5f65"), C("#2c2f33")))
    cv.shape(*R.capsule(x - r * 0.6, y - r * 0.25, x + r * 0.6, y + r * 0.25, 2.2), C("#17181a"))


def draw_plate(cv, x, y, w, h, radius=18, fill=PLATE):
    """A raised panel section with a light top edge and a dark bottom edge."""
    cv.shape(*R.rounded_rect(x, y + 3, w, h, radius), PLATE_EDGE_DARK)
    cv.shape(*R.rounded_rect(x, y - 1, w, h, radius), PLATE_EDGE_LIGHT)
    cv.shape(*R.rounded_rect(x, y, w, h, radius), fill)


def draw_recess(cv, x, y, w, h, radius=10):
    cv.shape(*R.rounded_rect(x - 2, y - 2, w + 4, h + 4, radius + 2), C("#000000"))
    cv.shape(*R.rounded_rect(x, y, w, h + 2, radius), PLATE_EDGE_LIGHT)
    cv.shape(*R.rounded_rect(x, y, w, h, radius), RECESS)


def label(cv, text, x, y, size=30, colour=LABEL, tracking=None, font="DejaVuSansCondensed-Bold.ttf",
          anchor="centre"):
    f = FONTS.get(font, size)
    R.draw_text(cv, text, f, x, y, colour, anchor=anchor, tracking=size * 0.12 if tracking is None else tracking)


def centre(rect):
    x, y, w, h = rect
    return x + w / 2.0, y + h / 2.0


def small_knob_surround(cv, rect, title, left_text, right_text, top_text=None):
    cx, cy = centre(rect)
    scale = rect[2] / 64.0
    # ticks between the value arc and the edge of the knob's rectangle
    r0, r1 = 27.6 * scale, 31.0 * scale
    for i in range(11):
        a = knob_angle(i / 10.0)
        major = i in (0, 5, 10)
        cv.shape(*R.tick(cx, cy, r0, r1 + (1.5 if major else -1.5), a, 3.2 if major else 2.4),
                 TICK_MAJOR if major else TICK)
    # end legends just below the ends of the scale
    lx, ly = R.point_at(cx, cy, 92, START_DEGREES - 16)
    rx, ry = R.point_at(cx, cy, 92, START_DEGREES + SWEEP_DEGREES + 16)
    label(cv, left_text, lx, ly + 4, size=SMALL_LEGEND, colour=LEGEND, tracking=1)
    label(cv, right_text, rx, ry + 4, size=SMALL_LEGEND, colour=LEGEND, tracking=1)
    if top_text:
        label(cv, top_text, cx, rect[1] - 16, size=SMALL_LEGEND, colour=LEGEND, tracking=1)
    label(cv, title, cx, rect[1] + rect[3] + 38, size=27)


def big_knob_surround(cv, rect, radius, values, ticks_per_gap, title, subtitle):
    cx, cy = centre(rect)
    scale = radius / 200.0
    r0 = radius + 26 * scale
    r_major, r_minor = r0 + 36 * scale, r0 + 20 * scale
    n = len(values)
    # a thin guide arc joins the ticks
    cv.shape(*R.arc(cx, cy, r0 - 7 * scale, 3.0 * scale, START_DEGREES, START_DEGREES + SWEEP_DEGREES), TICK)
    steps = (n - 1) * ticks_per_gap
    for i in range(steps + 1):
        a = knob_angle(i / steps)
        major = i % ticks_per_gap == 0
        cv.shape(*R.tick(cx, cy, r0, r_major if major else r_minor, a, (6.0 if major else 3.6) * scale),
                 TICK_MAJOR if major else TICK)
    size = max(SMALL_LEGEND, int(round(34 * scale)))
    for i, text in enumerate(values):
        a = knob_angle(i / (n - 1))
        # numbers larger than the knob's own scale would call for stand a little further out
        tx, ty = R.point_at(cx, cy, r_major + 42 * scale + 0.6 * (size - 34 * scale), a)
        label(cv, text, tx, ty, size=size, colour=LEGEND, tracking=0, font="DejaVuSansCondensed.ttf")
    y = cy + radius + 128 * scale
    title_size = int(round(52 * scale))
    label(cv, title, cx, y, size=title_size)
    if subtitle:
        label(cv, subtitle, cx, y + title_size / 2.0 + 26, size=max(SMALL_LEGEND, int(round(27 * scale))), colour=ACCENT)


def switch_surround(cv, rect, title):
    x, y, w, h = rect
    cx = x + w / 2.0
    label(cv, title, cx, y - 34, size=32)
    nut_y = y + TOGGLE_NUT_Y
    label(cv, "ON", cx + 56, nut_y - LEVER_REACH, size=SMALL_LEGEND, colour=LEGEND, tracking=2, anchor="left")
    label(cv, "OFF", cx + 56, nut_y + LEVER_REACH, size=SMALL_LEGEND, colour=LEGEND, tracking=2, anchor="left")


def knob_shadow(cv, rect, radius):
    """The big knobs' shadow on the panel and the dark collar they stand in."""
    cx, cy = centre(rect)
    s = radius / 200.0
    cv.shape(*R.circle(cx, cy + 14 * s, radius + 8 * s), C("#000000", 0.55), softness=36 * s)
    cv.shape(*R.circle(cx, cy, radius + 5 * s), C("#0e0f10"))


def grille(cv, x, y, w, h, slots):
    """Ventilation slots, as on the lid of a valve amplifier."""
    pitch = h / slots
    for i in range(slots):
        sy = y + i * pitch + pitch / 2.0
        r = pitch * 0.22
        cv.shape(*R.capsule(x + r, sy + 2, x + w - r, sy + 2, r), C("#2a2d31"))
        cv.shape(*R.capsule(x + r, sy, x + w - r, sy, r), C("#111214"))


def background(width, height, rects):
    cv = R.Canvas(width, height)
    cv.shape(*R.rounded_rect(0, 0, width, height, 0), R.vertical_gradient(0, height, PANEL_TOP, PANEL_BOTTOM, 64))

    # top rail: maker, preset bar, filters, trims
    rail_h = 318
    cv.shape(*R.rounded_rect(0, 0, width, rail_h, 0), RAIL)
    cv.shape(*R.rounded_rect(0, rail_h, width, 3, 0), C("#2d3035"))
    cv.shape(*R.rounded_rect(0, rail_h + 3, width, 3, 0), C("#0a0a0b"))
    label(cv, "KESTROVANE", 110, 150, size=44, tracking=16, anchor="left", font="DejaVuSans-Bold.ttf")
    cv.shape(*R.rounded_rect(112, 196, 140, 5, 2), ACCENT)

    # preset display behind the box (the box paints only its text and arrow)
    bx, by, bw, bh = rects["presetBox"]
    draw_recess(cv, bx - 24, by + 62, bw + 28, bh - 124, radius=14)
    label(cv, "PRESET", bx - 18, by + bh - 22, size=SMALL_LEGEND, colour=LEGEND, tracking=4, anchor="left")

    # slots behind the preset keys
    px0 = rects["previousButton"][0]
    px1 = rects["nextButton"][0] + rects["nextButton"][2]
    key_top = rects["saveButton"][1] - 4
    draw_recess(cv, px0 - 6, key_top + 10, px1 - px0 + 12, 150 - 12, radius=14)
    sx0 = rects["saveButton"][0]
    sx1 = rects["deleteButton"][0] + rects["deleteButton"][2]
    draw_recess(cv, sx0 - 4, key_top, sx1 - sx0 + 8, 158, radius=14)
    for text, x0, x1 in (("BROWSE", px0, px1), ("SAVE", sx0, sx0 + 124), ("DELETE", sx1 - 124, sx1)):
        label(cv, text, (x0 + x1) / 2.0, by + bh - 22, size=SMALL_LEGEND, colour=LEGEND, tracking=4)

    # filter and trim groups
    hp, lp = rects["hpSlider"], rects["lpSlider"]
    it, ot, dm = rects["intrimSlider"], rects["outtrimSlider"], rects["drymixSlider"]
    gy, gh = 16, 290
    draw_plate(cv, hp[0] - 40, gy, lp[0] + lp[2] - hp[0] + 80, gh, radius=20)
    draw_plate(cv, it[0] - 40, gy, dm[0] + dm[2] - it[0] + 80, gh, radius=20)
    small_knob_surround(cv, hp, "HIGH-PASS", "20", "110")
    small_knob_surround(cv, lp, "LOW-PASS", "8k", "20k")
    small_knob_surround(cv, it, "IN TRIM", "-12", "+12", top_text="0")
    small_knob_surround(cv, ot, "OUT TRIM", "-12", "+12", top_text="0")
    small_knob_surround(cv, dm, "DRY/WET", "DRY", "WET")

    # vent, left
    ag0 = rects["agSwitch"][0]
    mode_top = rects["agSwitch"][1] - 100
    grille(cv, 120, mode_top + 10, ag0 - 60 - 120 - 100, rects["agSwitch"][3] + 130, 12)

    # mode switches
    ag, ovd, ph, z = rects["agSwitch"], rects["ovdSwitch"], rects["phaseSwitch"], rects["zSwitch"]
    draw_plate(cv, ag[0] - 60, ag[1] - 100, z[0] + z[2] - ag[0] + 120, ag[3] + 150, radius=24)
    switch_surround(cv, ag, "AUTO GAIN")
    switch_surround(cv, ovd, "OVERDRIVE")
    switch_surround(cv, ph, "PHASE")
    switch_surround(cv, z, "IMPEDANCE")

    # power
    pw = rects["powerSwitch"]
    switch_surround(cv, pw, "POWER")

    # brand, between power and output
    out = rects["outPSlider"]
    bx = (pw[0] + pw[2] + 100 + out[0] - 80) / 2.0
    label(cv, "QUORVEX", bx, 1245, size=118, tracking=18, font="DejaVuSans-Bold.ttf")
    label(cv, "NEURAL PREAMP", bx, 1345, size=36, tracking=16, colour=ACCENT)

    # drive (bias) and output
    knob_shadow(cv, rects["driveSlider"], DRIVE_KNOB_RADIUS)
    knob_shadow(cv, rects["outPSlider"], OUTPUT_KNOB_RADIUS)
    big_knob_surround(cv, rects["driveSlider"], DRIVE_KNOB_RADIUS,
                      ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"], 2, "BIAS", "DRIVE")
    big_knob_surround(cv, rects["outPSlider"], OUTPUT_KNOB_RADIUS,
                      ["-12", "-9", "-6", "-3", "0", "+3", "+6", "+9", "+12"], 3, "OUTPUT", "LEVEL dB")

    # meters
    lm, rm = rects["leftMeter"], rects["rightMeter"]
    mx0, mx1 = lm[0], rm[0] + rm[2]
    my0, my1 = min(lm[1], rm[1]), max(lm[1] + lm[3], rm[1] + rm[3])
    draw_recess(cv, mx0 - 12, my0 - 12, mx1 - mx0 + 24, my1 - my0 + 24, radius=10)
    for m in (lm, rm):
        cv.shape(*R.rounded_rect(m[0], m[1], m[2], m[3], 3), C("#1a0a0e"))
    for i in range(11):
        ty = my1 - (my1 - my0) * i / 10.0
        major = i % 5 == 0
        cv.shape(*R.rounded_rect(mx0 - 40 if major else mx0 - 32, ty - 1.5, 20 if major else 12, 3, 1),
                 TICK_MAJOR if major else TICK)
    label(cv, "L", lm[0] + lm[2] / 2, my1 + 46, size=SMALL_LEGEND, colour=LEGEND)
    label(cv, "R", rm[0] + rm[2] / 2, my1 + 46, size=SMALL_LEGEND, colour=LEGEND)
    label(cv, "LEVEL", (mx0 + mx1) / 2, my0 - 50, size=30)

    # ultra
    ul = rects["ultraSwitch"]
    ucx, ucy = centre(ul)
    label(cv, "ULTRA", ul[0] + ul[2] + 30, ucy - 16, size=32, anchor="left")
    label(cv, "4x OVERSAMPLING", ul[0] + ul[2] + 30, ucy + 30, size=SMALL_LEGEND, colour=LEGEND, tracking=2, anchor="left")

    for (x, y) in [(40, 40), (width - 40, 40), (40, height - 40), (width - 40, height - 40)]:
        draw_screw(cv, x, y)
    return cv.image_rgb()


# --- main ---------------------------------------------------------------------------------------------

FONTS = R.Fonts(FONT_DIR)


def build(width, height, rects):
    """Yields (file name, drawing function, save mode, palette bits or indexed frames)."""
    yield "background.png", lambda: background(width, height, rects), "RGB", None
    # The two large strips are indexed by frame, so that the window decodes only the frames it shows.
    yield "knob_drive.png", lambda: big_strip(567, 554, DRIVE_KNOB_RADIUS), "RGBA", 60
    yield "knob_output.png", lambda: big_strip(382, 375, OUTPUT_KNOB_RADIUS), "RGBA", 60
    yield "knob_trim.png", small_strip_bipolar, "P", None
    yield "knob_lowpass.png", small_strip_lowpass, "P", None
    yield "knob_small.png", small_strip_growing, "P", None
    yield "switch_a.png", lambda: toggle_image(SWITCH_A_LAMP), "RGBA", None
    yield "switch_b.png", lambda: toggle_image(SWITCH_B_LAMP), "RGBA", None
    yield "switch_ultra.png", lambda: stack([ultra_frame(False), ultra_frame(True)]), "RGBA", None
    yield "button_save.png", lambda: key_image(SAVE_CAP, glyph_save), "P", None
    yield "button_delete.png", lambda: key_image(DELETE_CAP, glyph_delete), "P", None
    yield "button_previous.png", lambda: key_image(PREVIOUS_CAP, glyph_triangle(True)), "P", 4
    yield "button_next.png", lambda: key_image(NEXT_CAP, glyph_triangle(False)), "P", 4
    yield "meter.png", meter_strip, "RGBA", None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR", help="also write downscaled previews for looking at")
    parser.add_argument("--only", metavar="NAME", nargs="*", help="draw only these files (e.g. background.png)")
    args = parser.parse_args()

    width, height, rects = read_layout()
    os.makedirs(OUT_DIR, exist_ok=True)
    total = 0
    for name, draw, mode, bits in build(width, height, rects):
        if args.only and name not in args.only:
            continue
        image = draw()
        path = save_png(image, name, mode, *((bits, None) if mode == "P" else (None, bits)))
        size = os.path.getsize(path)
        total += size
        print(f"{name:22s} {image.size[0]:5d} x {image.size[1]:5d}  {mode:4s} {size:9d} bytes")
        if args.preview:
            os.makedirs(args.preview, exist_ok=True)
            write_preview(Image.open(path), name, args.preview)
    print(f"{'total':22s} {total:26d} bytes")


def write_preview(image, name, directory):
    image = image.convert("RGBA")
    w, h = image.size
    if h > 3 * w:  # a strip: lay a selection of frames out side by side on a panel-coloured card
        frames = {"knob_trim.png": 130, "meter.png": 141}.get(name, 60 if h > 1000 else 2)
        fh = h // frames
        pick = sorted(set(np.linspace(0, frames - 1, min(frames, 12)).round().astype(int)))
        card = Image.new("RGBA", (w * len(pick), fh), (34, 36, 39, 255))
        for i, f in enumerate(pick):
            card.alpha_composite(image.crop((0, f * fh, w, (f + 1) * fh)), (i * w, 0))
        image = card
    elif name != "background.png":
        card = Image.new("RGBA", image.size, (34, 36, 39, 255))
        card.alpha_composite(image)
        image = card
    scale = min(1.0, 1600.0 / image.size[0])
    if scale < 1.0:
        image = image.resize((int(image.size[0] * scale), int(image.size[1] * scale)), Image.LANCZOS)
    image.convert("RGB").save(os.path.join(directory, name))


if __name__ == "__main__":
    main()
