#!/usr/bin/python3
"""Composes the window the way the editor draws it, from the PNGs in Resources/images/, for looking.

    /usr/bin/python3 Tools/artwork/preview.py OUT.png [--scale 0.5] [--values NAME=VALUE ...]

Each knob picks its frame with the same arithmetic as its look-and-feel (a frame index from the
linear position in the parameter range), each switch shows its upper (off) or lower (on) half,
the preset keys their upper (released) half, and the meters light a frame from a 0..1 value.
Values are plain parameter values, e.g. driveKnob=0.55 lpKnob=12000 ZButton=1 meter=0.6.
"""

import argparse
import math
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate import OUT_DIR, read_layout  # noqa: E402

# parameter: (range start, range end, default)
RANGES = {
    "intrimKnob": (-12, 12, 0), "outtrimKnob": (-12, 12, 0), "drymixKnob": (0, 100, 100),
    "driveKnob": (0.1, 1.0, 0.1), "outPKnob": (-12, 12, 0), "lpKnob": (8000, 20000, 20000),
    "hpKnob": (20, 110, 20),
}
SWITCHES = {"ultraButton": 0, "powerButton": 1, "OVDButton": 0, "ZButton": 0, "AGButton": 1, "PhaseButton": 0}

KNOBS = [  # member, parameter, image, frame count, frame rule
    ("driveSlider", "driveKnob", "knob_drive.png", 60, "A"),
    ("outPSlider", "outPKnob", "knob_output.png", 60, "A"),
    ("intrimSlider", "intrimKnob", "knob_trim.png", 130, "BI"),
    ("outtrimSlider", "outtrimKnob", "knob_trim.png", 130, "BI"),
    ("drymixSlider", "drymixKnob", "knob_small.png", 60, "Kn"),
    ("lpSlider", "lpKnob", "knob_lowpass.png", 60, "Kn"),
    ("hpSlider", "hpKnob", "knob_small.png", 60, "Kn"),
]
SWITCH_IMAGES = [
    ("powerSwitch", "powerButton", "switch_a.png"), ("ultraSwitch", "ultraButton", "switch_ultra.png"),
    ("zSwitch", "ZButton", "switch_a.png"), ("phaseSwitch", "PhaseButton", "switch_a.png"),
    ("ovdSwitch", "OVDButton", "switch_b.png"), ("agSwitch", "AGButton", "switch_b.png"),
]
KEYS = [("saveButton", "button_save.png"), ("deleteButton", "button_delete.png"),
        ("previousButton", "button_previous.png"), ("nextButton", "button_next.png")]


def frame_index(rule, p):
    if rule == "BI":
        f = math.ceil(p * 128)
        return f if f >= 65 else 64 - f
    if rule == "Kn":
        return math.ceil(p * 58)
    return math.ceil(p * 59)


def load(name):
    return Image.open(os.path.join(OUT_DIR, name)).convert("RGBA")


def frame(image, index, count):
    h = image.height // count
    y = index * image.height // count
    return image.crop((0, y, image.width, y + h))


def place(canvas, picture, rect):
    x, y, w, h = rect
    canvas.alpha_composite(picture.resize((w, h), Image.BILINEAR), (x, y))


PRESET_FONT = "/usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf"


def draw_preset_text(canvas, rect, text):
    """Roughly what the preset box paints: its text at height 64, left in the box, centred."""
    from PIL import ImageDraw, ImageFont
    if not os.path.exists(PRESET_FONT):
        return
    x, y, w, h = rect
    draw = ImageDraw.Draw(canvas)
    draw.text((x + 6, y + h / 2), text, font=ImageFont.truetype(PRESET_FONT, 64), fill=(255, 255, 255, 255),
              anchor="lm")
    ax, ay = x + w - 30, y + h / 2       # the framework's small arrow at the right end
    draw.line([(ax + 3, ay - 2), (ax + 10, ay + 3), (ax + 17, ay - 2)], fill=(255, 255, 255, 255), width=2)


def compose(values, pressed=(), preset_text="Default"):
    width, height, rects = read_layout()
    canvas = load("background.png")
    draw_preset_text(canvas, rects["presetBox"], preset_text)
    for member, param, image_name, count, rule in KNOBS:
        lo, hi, default = RANGES[param]
        p = (values.get(param, default) - lo) / (hi - lo)
        place(canvas, frame(load(image_name), frame_index(rule, p), count), rects[member])
    meter = load("meter.png")
    level = values.get("meter", 0.0)
    for member in ("leftMeter", "rightMeter"):
        place(canvas, frame(meter, min(int(max(0.0, level) * 141), 140), 141), rects[member])
    for member, image_name in KEYS:
        x, y, w, h = rects[member]
        place(canvas, frame(load(image_name), 1 if member in pressed else 0, 2), (x, y, w, h // 2))
    for member, param, image_name in SWITCH_IMAGES:
        on = values.get(param, SWITCHES[param]) != 0
        place(canvas, frame(load(image_name), 1 if on else 0, 2), rects[member])
    return canvas


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--scale", type=float, default=0.5)
    parser.add_argument("--values", nargs="*", default=[])
    parser.add_argument("--pressed", nargs="*", default=[], help="preset keys drawn held down")
    parser.add_argument("--crop", help="x,y,w,h in design pixels (before scaling)")
    parser.add_argument("--preset", default="Default", help="text shown in the preset box")
    args = parser.parse_args()
    values = {k: float(v) for k, v in (item.split("=") for item in args.values)}
    image = compose(values, args.pressed, args.preset)
    if args.crop:
        x, y, w, h = (int(v) for v in args.crop.split(","))
        image = image.crop((x, y, x + w, y + h))
    if args.scale != 1.0:
        image = image.resize((int(image.width * args.scale), int(image.height * args.scale)), Image.LANCZOS)
    image.convert("RGB").save(args.out)


if __name__ == "__main__":
    main()
