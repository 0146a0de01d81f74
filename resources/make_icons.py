#!/usr/bin/env python3
"""Draws Pennant's own icons: a red pennant on a pole over a round blue badge.

Usage: make_icons.py OUTPUT_DIR
Writes pennant.ico (48, 32 and 16 pixels) and pennant_small.ico (16 pixels),
32-bit images with alpha, reproducibly.
"""
import math
import struct
import sys
from pathlib import Path


def pixel(x, y, size):
    """Colour (r, g, b, a) of the pixel centre (x, y) in a size x size picture."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    cx, cy, r = 0.5, 0.5, 0.47
    d = math.hypot(u - cx, v - cy)
    if d > r:
        return (0, 0, 0, 0)
    edge = min(1.0, (r - d) * size)  # soft rim
    alpha = int(255 * edge)
    # pole
    if 0.30 <= u <= 0.36 and 0.18 <= v <= 0.84:
        return (235, 235, 240, alpha)
    # pennant: a triangle from the pole to a point on the right
    if 0.36 <= u <= 0.80:
        t = (u - 0.36) / 0.44
        top, bottom = 0.20 + 0.17 * t, 0.54 - 0.17 * t
        if top <= v <= bottom:
            stripe = abs(v - 0.37) < 0.03 * (1 - t)
            return (255, 214, 64, alpha) if stripe else (222, 48, 56, alpha)
    shade = int(40 * (v - 0.5))
    return (36 - shade // 2, 92 - shade, 178 - shade, alpha)


def bitmap_entry(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha decides; the AND mask stays clear
    return header + b"".join(rows) + mask


def write_icon(path, sizes):
    images = [bitmap_entry(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    Path(path).write_bytes(bytes(out))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    write_icon(out / "pennant.ico", [48, 32, 16])
    write_icon(out / "pennant_small.ico", [16])


if __name__ == "__main__":
    main()
