"""A small PNG writer that picks the row filters by trying them.

PIL filters every row the same way, which suits photographs; flat artwork with banded gradients
often compresses far better with no filter or a per-row choice. This writer encodes the image with
each strategy and keeps the smallest. Pure numpy + zlib.
"""

import struct
import zlib

import numpy as np

_FILTERS = (0, 1, 2, 3, 4)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _filtered_rows(rows, bpp):
    """All five PNG filters of every row at once: returns an (5, h, stride) uint8 array."""
    a = rows.astype(np.int16)
    left = np.zeros_like(a)
    left[:, bpp:] = a[:, :-bpp]
    up = np.zeros_like(a)
    up[1:] = a[:-1]
    up_left = np.zeros_like(a)
    up_left[1:, bpp:] = a[:-1, :-bpp]
    p = left + up - up_left
    pa, pb, pc = np.abs(p - left), np.abs(p - up), np.abs(p - up_left)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, up_left))
    out = np.stack([a, a - left, a - up, a - ((left + up) >> 1), a - paeth])
    return (out & 0xFF).astype(np.uint8)


def _encode(filtered, choice):
    h = filtered.shape[1]
    rows = filtered[choice, np.arange(h)]
    data = np.concatenate([choice.astype(np.uint8)[:, None], rows], axis=1)
    return zlib.compress(data.tobytes(), 9)


def _best_idat(rows, bpp):
    filtered = _filtered_rows(rows, bpp)
    h = rows.shape[0]
    signed = filtered.astype(np.int8).astype(np.int32)
    candidates = [np.full(h, f) for f in _FILTERS]
    candidates.append(np.argmin(np.abs(signed).sum(axis=2), axis=0))          # minimum sum of residuals
    candidates.append(np.argmax((filtered == 0).sum(axis=2), axis=0))         # most zero bytes
    return min((_encode(filtered, c) for c in candidates), key=len)


def write(path, pixels, palette=None, transparency=None, bits=8):
    """pixels: (h, w, 3) RGB, (h, w, 4) RGBA, or (h, w) palette indices with palette
    [(r, g, b), ...] and optional per-entry alpha; bits 8 or 4 (palette only)."""
    pixels = np.ascontiguousarray(pixels)
    h, w = pixels.shape[:2]
    if palette is not None:
        colour_type, bpp = 3, 1
        if bits == 4:
            assert pixels.max() < 16
            padded = np.zeros((h, (w + 1) // 2 * 2), np.uint8)
            padded[:, :w] = pixels
            rows = (padded[:, 0::2] << 4) | padded[:, 1::2]
        else:
            rows = pixels.astype(np.uint8)
    else:
        colour_type = {3: 2, 4: 6}[pixels.shape[2]]
        bpp = pixels.shape[2]
        rows = pixels.reshape(h, w * bpp)
    out = [b"\x89PNG\r\n\x1a\n",
           _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bits, colour_type, 0, 0, 0))]
    if palette is not None:
        out.append(_chunk(b"PLTE", bytes(np.asarray(palette, np.uint8).reshape(-1))))
        if transparency is not None:
            alpha = np.asarray(transparency, np.uint8)
            opaque_tail = len(alpha)
            while opaque_tail > 0 and alpha[opaque_tail - 1] == 255:
                opaque_tail -= 1
            if opaque_tail:
                out.append(_chunk(b"tRNS", bytes(alpha[:opaque_tail])))
    out.append(_chunk(b"IDAT", _best_idat(rows, bpp)))
    out.append(_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(out))
