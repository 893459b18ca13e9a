"""A small PNG writer that picks the row filters by trying them.

PIL filters every row the same way, which suits photographs; flat artwork with banded gradients
often compresses far better with no filter or a per-row choice. This writer encodes the image with
each strategy and keeps the smallest. Pure numpy + zlib.

A vertical film strip can be written with frames=N: each frame's rows then start with a filter that
does not look at the row above, the zlib stream is fully flushed at every frame boundary, and a
private chunk "frIx" (frame count, rows per frame, then each frame's byte offset in the zlib stream,
all big-endian 32-bit) says where each frame starts. The file is an ordinary PNG to every decoder;
the plug-in uses the index to inflate only the frames it draws (Source/ui/EmbeddedImage.cpp).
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


def _encode(filtered, choice, frames=None):
    """The zlib stream, and with frames the byte offset where each frame's data starts in it."""
    h = filtered.shape[1]
    rows = filtered[choice, np.arange(h)]
    data = np.concatenate([choice.astype(np.uint8)[:, None], rows], axis=1)
    if frames is None:
        return zlib.compress(data.tobytes(), 9), None
    rows_per_frame = h // frames
    compressor = zlib.compressobj(9)
    stream, offsets = b"", []
    for f in range(frames):
        offsets.append(max(len(stream), 2))   # the first frame starts after the zlib header
        part = data[f * rows_per_frame:(f + 1) * rows_per_frame].tobytes()
        stream += compressor.compress(part) + compressor.flush(zlib.Z_FULL_FLUSH)
    stream += compressor.flush()
    return stream, offsets


def _best_idat(rows, bpp, frames=None):
    filtered = _filtered_rows(rows, bpp)
    h = rows.shape[0]
    signed = filtered.astype(np.int8).astype(np.int32)
    candidates = [np.full(h, f) for f in _FILTERS]
    candidates.append(np.argmin(np.abs(signed).sum(axis=2), axis=0))          # minimum sum of residuals
    candidates.append(np.argmax((filtered == 0).sum(axis=2), axis=0))         # most zero bytes
    if frames is not None:
        assert h % frames == 0, "a strip's height is a whole number of frames"
        # A frame's first row may not look at the row above (Up, Average and Paeth do): Sub instead.
        for c in candidates:
            starts = c[::h // frames]
            starts[starts >= 2] = 1
            c[::h // frames] = starts
    return min((_encode(filtered, c, frames) for c in candidates), key=lambda encoded: len(encoded[0]))


def write(path, pixels, palette=None, transparency=None, bits=8, frames=None):
    """pixels: (h, w, 3) RGB, (h, w, 4) RGBA, or (h, w) palette indices with palette
    [(r, g, b), ...] and optional per-entry alpha; bits 8 or 4 (palette only). frames: the number
    of frames of a vertical strip, to be indexed (RGB or RGBA only)."""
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
    assert frames is None or palette is None, "only RGB and RGBA strips are indexed"
    idat, offsets = _best_idat(rows, bpp, frames)
    if offsets is not None:
        out.append(_chunk(b"frIx", struct.pack(f">{2 + frames}I", frames, h // frames, *offsets)))
    out.append(_chunk(b"IDAT", idat))
    out.append(_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(out))
