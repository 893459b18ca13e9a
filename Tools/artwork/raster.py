"""A tiny anti-aliased rasteriser for flat artwork.

Every shape is a signed distance function (negative inside, in pixels); a pixel's coverage is
clip(0.5 - distance, 0, 1), which gives one pixel of exact anti-aliasing and nothing else, so the
pictures stay flat and compress well. Canvases hold premultiplied RGBA in float32 and only the
bounding box of each shape is evaluated.
"""

import math

import numpy as np
from PIL import Image, ImageDraw, ImageFont


def hex_colour(value, alpha=1.0):
    value = value.lstrip("#")
    return (int(value[0:2], 16) / 255.0, int(value[2:4], 16) / 255.0, int(value[4:6], 16) / 255.0, alpha)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


class Canvas:
    def __init__(self, width, height, fill=None):
        self.width, self.height = width, height
        self.px = np.zeros((height, width, 4), np.float32)
        if fill is not None:
            r, g, b, a = fill
            self.px[:] = (r * a, g * a, b * a, a)

    # --- core ---------------------------------------------------------------------------------
    def _window(self, bbox, pad=2.0):
        x0, y0, x1, y1 = bbox
        x0 = max(0, int(math.floor(x0 - pad)))
        y0 = max(0, int(math.floor(y0 - pad)))
        x1 = min(self.width, int(math.ceil(x1 + pad)))
        y1 = min(self.height, int(math.ceil(y1 + pad)))
        if x0 >= x1 or y0 >= y1:
            return None
        ys, xs = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        return (x0, y0, x1, y1), xs + 0.5, ys + 0.5

    def composite(self, box, cover, colour):
        """Blends colour (RGBA tuple or an (h, w, 4) array of straight colours) with coverage."""
        x0, y0, x1, y1 = box
        dst = self.px[y0:y1, x0:x1]
        if isinstance(colour, np.ndarray):
            rgb = colour[..., :3]
            a = cover * colour[..., 3]
        else:
            rgb = np.array(colour[:3], np.float32)
            a = cover * colour[3]
        a = a[..., None]
        dst[..., :3] = rgb * a + dst[..., :3] * (1.0 - a)
        dst[..., 3:] = a + dst[..., 3:] * (1.0 - a)

    def shape(self, sdf, bbox, colour, softness=0.0):
        """Fills the region where sdf < 0. colour may be a function (xs, ys) -> (h, w, 4)."""
        window = self._window(bbox, pad=2.0 + softness)
        if window is None:
            return
        box, xs, ys = window
        d = sdf(xs, ys)
        if softness > 0:
            cover = np.clip(0.5 - d / softness, 0.0, 1.0)
            cover = cover * cover * (3 - 2 * cover)
        else:
            cover = np.clip(0.5 - d, 0.0, 1.0)
        if callable(colour):
            colour = colour(xs, ys)
        self.composite(box, cover, colour)

    def mask(self, alpha_image, left, top, colour):
        """Blends colour through an 8-bit PIL mask placed at (left, top)."""
        a = np.asarray(alpha_image, np.float32) / 255.0
        h, w = a.shape
        x0, y0 = max(0, left), max(0, top)
        x1, y1 = min(self.width, left + w), min(self.height, top + h)
        if x0 >= x1 or y0 >= y1:
            return
        cover = a[y0 - top:y1 - top, x0 - left:x1 - left]
        self.composite((x0, y0, x1, y1), cover, colour)

    # --- output -------------------------------------------------------------------------------
    def straight_rgba(self):
        px = self.px
        a = px[..., 3:4]
        rgb = np.where(a > 1e-6, px[..., :3] / np.maximum(a, 1e-6), 0.0)
        out = np.concatenate([rgb, a], axis=-1)
        return np.clip(np.rint(out * 255.0), 0, 255).astype(np.uint8)

    def image_rgba(self):
        return Image.fromarray(self.straight_rgba(), "RGBA")

    def image_rgb(self):
        rgb = np.clip(np.rint(self.px[..., :3] * 255.0), 0, 255).astype(np.uint8)
        return Image.fromarray(rgb, "RGB")


# --- signed distance functions ----------------------------------------------------------------

def circle(cx, cy, r):
    return (lambda xs, ys: np.hypot(xs - cx, ys - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r_inner, r_outer):
    def sdf(xs, ys):
        d = np.hypot(xs - cx, ys - cy)
        return np.maximum(r_inner - d, d - r_outer)
    return sdf, (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer)


def rounded_rect(x, y, w, h, radius):
    cx, cy = x + w / 2.0, y + h / 2.0
    hx, hy = w / 2.0 - radius, h / 2.0 - radius

    def sdf(xs, ys):
        qx = np.abs(xs - cx) - hx
        qy = np.abs(ys - cy) - hy
        outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
        inside = np.minimum(np.maximum(qx, qy), 0)
        return outside + inside - radius
    return sdf, (x, y, x + w, y + h)


def capsule(x0, y0, x1, y1, r0, r1=None):
    """A segment with round ends; the radius may taper from r0 to r1."""
    r1 = r0 if r1 is None else r1
    dx, dy = x1 - x0, y1 - y0
    length2 = max(dx * dx + dy * dy, 1e-9)

    def sdf(xs, ys):
        t = np.clip(((xs - x0) * dx + (ys - y0) * dy) / length2, 0.0, 1.0)
        px, py = x0 + t * dx, y0 + t * dy
        return np.hypot(xs - px, ys - py) - (r0 + (r1 - r0) * t)
    r = max(r0, r1)
    return sdf, (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r)


def angle_of(xs, ys, cx, cy):
    """Clockwise angle from 12 o'clock in degrees, in (-180, 180]."""
    return np.degrees(np.arctan2(xs - cx, cy - ys))


def point_at(cx, cy, radius, degrees):
    a = math.radians(degrees)
    return cx + radius * math.sin(a), cy - radius * math.cos(a)


def arc(cx, cy, radius, width, a0, a1):
    """A ring sector from angle a0 to a1 (clockwise degrees from 12 o'clock, within -180..180),
    with square ends."""
    lo, hi = min(a0, a1), max(a0, a1)

    def sdf(xs, ys):
        d = np.hypot(xs - cx, ys - cy)
        radial = np.abs(d - radius) - width / 2.0
        phi = angle_of(xs, ys, cx, cy)
        outside = np.maximum(lo - phi, phi - hi)          # degrees outside the sector
        angular = np.radians(outside) * np.maximum(d, 1.0)
        return np.maximum(radial, angular)
    r = radius + width
    return sdf, (cx - r, cy - r, cx + r, cy + r)


def tick(cx, cy, r0, r1, degrees, width):
    x0, y0 = point_at(cx, cy, r0, degrees)
    x1, y1 = point_at(cx, cy, r1, degrees)
    return capsule(x0, y0, x1, y1, width / 2.0)


def spokes(cx, cy, r_inner, r_outer, count, phase_degrees, width):
    """count radial bars of a given pixel width between two radii (knurling on a knob skirt)."""
    step = 360.0 / count

    def sdf(xs, ys):
        d = np.hypot(xs - cx, ys - cy)
        phi = angle_of(xs, ys, cx, cy) - phase_degrees
        off = (phi + step / 2.0) % step - step / 2.0
        across = np.abs(np.radians(off)) * d - width / 2.0
        radial = np.maximum(r_inner - d, d - r_outer)
        return np.maximum(across, radial)
    return sdf, (cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer)


# --- gradients ----------------------------------------------------------------------------------

def vertical_gradient(y_top, y_bottom, top, bottom, steps=0):
    """Straight-colour gradient along y; with steps > 0 it is banded, which compresses better."""
    top_arr = np.array(top, np.float32)
    bottom_arr = np.array(bottom, np.float32)

    def colour(xs, ys):
        t = np.clip((ys - y_top) / max(y_bottom - y_top, 1e-6), 0.0, 1.0)
        if steps:
            t = np.round(t * steps) / steps
        return top_arr + (bottom_arr - top_arr) * t[..., None]
    return colour


# --- text ---------------------------------------------------------------------------------------

class Fonts:
    def __init__(self, directory):
        self.directory = directory
        self.cache = {}

    def get(self, name, size):
        key = (name, size)
        if key not in self.cache:
            self.cache[key] = ImageFont.truetype(f"{self.directory}/{name}", size)
        return self.cache[key]


def text_mask(text, font, tracking=0.0):
    """Renders text into an 8-bit mask with extra letter spacing; returns (mask, ascent offset)."""
    widths = [font.getlength(ch) for ch in text]
    total = sum(widths) + tracking * max(len(text) - 1, 0)
    ascent, descent = font.getmetrics()
    w = int(math.ceil(total)) + 4
    h = ascent + descent + 4
    img = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(img)
    x = 2.0
    for ch, cw in zip(text, widths):
        draw.text((x, 2), ch, font=font, fill=255)
        x += cw + tracking
    return img, total


def draw_text(canvas, text, font, x, y, colour, anchor="centre", tracking=0.0):
    """anchor: 'centre' puts the middle of the cap height at (x, y); 'left'/'right' align x."""
    img, total = text_mask(text, font, tracking)
    ascent, _ = font.getmetrics()
    bbox = font.getbbox("H")
    cap_middle = 2 + (bbox[1] + bbox[3]) / 2.0
    if anchor == "centre":
        left = x - total / 2.0 - 2
    elif anchor == "left":
        left = x - 2
    else:
        left = x - total - 2
    top = y - cap_middle
    # Whole-pixel placement keeps glyph edges as the font rasteriser drew them.
    canvas.mask(img, int(round(left)), int(round(top)), colour)
