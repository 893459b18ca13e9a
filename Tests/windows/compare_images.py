#!/usr/bin/python3
"""compare_images.py DECODED_DIR PNG...: each PNG's DECODED_DIR/<name>.argb (written by
quorvex-image-check) against ImageMagick's decoding of the PNG, premultiplied the way the
framework premultiplies. 16-bit files may differ by one step (the Windows decoder keeps the high
byte as the framework's libpng route does; ImageMagick rounds); all others must match exactly."""
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np

failures = 0
decoded_dir = Path(sys.argv[1])
for png in map(Path, sys.argv[2:]):
    data = png.read_bytes()
    bit_depth, colour_type, interlace = data[24], data[25], data[28]
    kind = f"colour type {colour_type}, {bit_depth}-bit{', interlaced' if interlace else ''}"
    dump = (decoded_dir / (png.name + ".argb")).read_bytes()
    width, height = struct.unpack("<ii", dump[:8])
    bgra = np.frombuffer(dump[8:], dtype=np.uint8).reshape(height, width, 4).astype(np.int32)
    windows = bgra[:, :, [2, 1, 0, 3]]  # R, G, B, A

    magick = subprocess.run(["convert", str(png), "-depth", "8", "rgba:-"], capture_output=True)
    if magick.returncode != 0 and max(width, height) > 16384 and colour_type in (2, 6) and bit_depth == 8:
        # Debian's ImageMagick policy refuses images over 16K pixels a side. These strips are 8-bit
        # RGB(A), decoded like the smaller ones compared here, and quorvex-image-check has compared
        # the window's decoder with the framework's PNG format on them.
        print(f"skip {png.name} ({kind}, {width} x {height}): larger than ImageMagick reads here")
        continue
    raw = magick.stdout
    rgba = np.frombuffer(raw, dtype=np.uint8).astype(np.int32)
    ok = rgba.size == width * height * 4
    if ok:
        rgba = rgba.reshape(height, width, 4).copy()
        alpha = rgba[:, :, 3:4]
        premultiplied = np.where(alpha == 255, rgba[:, :, :3], (rgba[:, :, :3] * alpha + 0x7F) >> 8)
        rgba[:, :, :3] = np.where(alpha == 0, 0, premultiplied)
        worst = int(np.abs(windows - rgba).max())
        ok = worst <= (1 if bit_depth == 16 else 0)
        detail = f"largest difference {worst}"
    else:
        detail = f"{width} x {height} decoded, ImageMagick gave {rgba.size // 4} pixels"
    print(f"{'ok  ' if ok else 'FAIL'} {png.name} ({kind}, {width} x {height}) as ImageMagick decodes it [{detail}]")
    failures += 0 if ok else 1

print(f"{failures} image comparison(s) failed")
sys.exit(1 if failures else 0)
