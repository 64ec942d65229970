"""Draws Rotelmo_logo.ico beside this file: a roulette wheel, as PNG images
inside an .ico (which Tk can read on every platform).  Run by hand when
the logo changes; the .ico is kept in the repository."""

import math
import struct
import zlib
from pathlib import Path

RED, BLACK, GREEN = (200, 30, 40), (25, 25, 25), (20, 140, 60)
WOOD, GOLD, SILVER = (110, 62, 25), (205, 160, 60), (215, 215, 220)
WHEEL = [0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24,
         16, 33, 1, 20, 14, 31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26]


def colour(x, y):
    """RGBA at (x, y) of a wheel of radius 1 centred on the origin."""
    r = math.hypot(x, y)
    if r > 1:
        return (0, 0, 0, 0)
    if r > 0.9:
        return WOOD + (255,)
    if r > 0.6:
        pocket = int((math.atan2(y, x) + math.pi) / (2 * math.pi) * len(WHEEL)) % len(WHEEL)
        if WHEEL[pocket] == 0:
            return GREEN + (255,)
        return (RED if pocket % 2 else BLACK) + (255,)
    if r > 0.25:
        return GOLD + (255,)
    return SILVER + (255,)


def image(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])                      # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = ((px + (sx + 0.5) / samples) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / samples) / size) * 2 - 1
                    rgba = colour(x, y)
                    for i in range(3):
                        acc[i] += rgba[i] * rgba[3]
                    acc[3] += rgba[3]
            alpha = acc[3] / samples ** 2
            rgb = [round(acc[i] / acc[3]) if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images: header, one directory entry each, data."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    target = Path(__file__).resolve().parent / "Rotelmo_logo.ico"
    target.write_bytes(ico([(size, image(size)) for size in (16, 32, 48)]))
    print(f"wrote {target}")
