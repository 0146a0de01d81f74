#!/usr/bin/env python3
"""Draws the catalogue games' icons, one distinct picture per game.

Usage: make_game_icons.py OUTPUT_DIR
Writes game134.ico ... game148.ico: each a complete icon file with one 48 x 48,
32-bit image (9,662 bytes), reproducibly, and games.rc, which makes them
resources of type "PNG" with those ids.
"""
import colorsys
import math
import struct
import sys
from pathlib import Path

SIZE = 48
FIRST_ID = 134
# One symbol per game, in catalogue order.
SYMBOLS = ["star", "candy", "hat", "arrow", "paw", "car", "shell", "blocks", "wand", "moon",
           "rocket", "bamboo", "fruit", "mountain", "maze"]


def inside(symbol, u, v):
    """Whether the point (u, v) in [-1, 1]^2 lies on the symbol."""
    r, a = math.hypot(u, v), math.atan2(v, u)
    if symbol == "star":
        return r < 0.35 + 0.3 * (0.5 + 0.5 * math.cos(5 * (a + math.pi / 2)))
    if symbol == "candy":
        return (abs(u) < 0.35 and abs(v) < 0.3) or (0.3 < abs(u) < 0.7 and abs(v) < abs(u) - 0.3)
    if symbol == "hat":
        return (abs(u) < 0.6 and 0.25 < v < 0.4) or (abs(u) < 0.3 and -0.45 < v <= 0.25)
    if symbol == "arrow":
        return (abs(u + v) < 0.12 and abs(u - v) < 1.1) or (u > 0.25 and v < -0.25 and u - v < 1.2)
    if symbol == "paw":
        toes = any(math.hypot(u - x, v + 0.35) < 0.14 for x in (-0.38, -0.13, 0.13, 0.38))
        return toes or math.hypot(u / 1.2, v - 0.2) < 0.32
    if symbol == "car":
        return (abs(u) < 0.65 and 0.0 < v < 0.3) or (abs(u) < 0.35 and -0.25 < v <= 0.0) or any(
            math.hypot(u - x, v - 0.35) < 0.15 for x in (-0.4, 0.4))
    if symbol == "shell":
        return v < 0.4 and r < 0.62 and (int((a + math.pi) * 6 / math.pi) % 2 == 0 or r < 0.2)
    if symbol == "blocks":
        return any(abs(u - x) < 0.24 and abs(v - y) < 0.24
                   for x, y in ((-0.28, 0.3), (0.28, 0.3), (0.0, -0.22)))
    if symbol == "wand":
        return (abs(u + v) < 0.1 and -0.6 < u - v < 0.6) or math.hypot(u - 0.45, v + 0.45) < 0.18
    if symbol == "moon":
        return r < 0.6 and math.hypot(u - 0.28, v + 0.12) > 0.48
    if symbol == "rocket":
        body = abs(u) < 0.2 and -0.55 < v < 0.4
        nose = -0.75 < v <= -0.55 and abs(u) < 0.2 * (v + 0.75) / 0.2
        fins = 0.1 < v < 0.5 and 0.2 <= abs(u) < 0.2 + (v - 0.1)
        return body or nose or fins
    if symbol == "bamboo":
        return any(abs(u - x) < 0.1 and abs(v) < 0.7 and abs((v * 5) % 1 - 0.5) > 0.08
                   for x in (-0.35, 0.0, 0.35))
    if symbol == "fruit":
        return math.hypot(u, v - 0.1) < 0.5 or (abs(u - 0.1) < 0.06 and -0.65 < v < -0.3)
    if symbol == "mountain":
        return v > -0.6 + 1.5 * abs(u + 0.15) and v < 0.55 or v > -0.2 + 1.3 * abs(u - 0.4) and v < 0.55
    if symbol == "maze":
        ring = int(r * 6)
        return r < 0.7 and ring % 2 == 1 and not (ring == 3 and abs(a) < 0.4)
    return False


def pixel(index, x, y):
    u, v = (x + 0.5) / SIZE * 2 - 1, (y + 0.5) / SIZE * 2 - 1
    # A rounded square tile in the game's own colour, lighter at the top.
    corner = max(abs(u), abs(v))
    rounded = math.hypot(max(abs(u) - 0.7, 0), max(abs(v) - 0.7, 0))
    if corner > 0.98 or rounded > 0.26:
        return (0, 0, 0, 0)
    hue = (index * 0.618034) % 1.0
    red, green, blue = colorsys.hsv_to_rgb(hue, 0.65, 0.95 - 0.25 * (v + 1) / 2)
    color = (int(red * 255), int(green * 255), int(blue * 255), 255)
    # Anti-aliased symbol: four samples per pixel.
    hits = sum(inside(SYMBOLS[index], u + du / SIZE, v + dv / SIZE)
               for du in (-0.5, 0.5) for dv in (-0.5, 0.5))
    t = hits / 4
    return tuple(int(c * (1 - t) + 255 * t) for c in color[:3]) + (255,)


def icon(index):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(SIZE)):
        for x in range(SIZE):
            r, g, b, a = pixel(index, x, y)
            pixels += bytes((b, g, r, a))
    mask = bytes(((SIZE + 31) // 32) * 4 * SIZE)
    image = header + bytes(pixels) + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32,
                                                           len(image), 22)
    data = directory + image
    assert len(data) == 9662, len(data)
    return data


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    lines = ["// The catalogue games' icons: complete icon files as resources of type \"PNG\"."]
    for index in range(len(SYMBOLS)):
        resource_id = FIRST_ID + index
        path = out / f"game{resource_id}.ico"
        path.write_bytes(icon(index))
        lines.append(f'{resource_id} PNG "{path.as_posix()}"')
    (out / "games.rc").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
