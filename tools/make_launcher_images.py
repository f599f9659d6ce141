#!/usr/bin/env python3
"""Writes the launcher's own small pictures (uncompressed TGA) into assets/img.

Simple flat shapes of our own: a handheld pad, the brand mark, a box-art
placeholder, the verdict icons, cartridge, transfer pak and memory card."""
import os
import struct
import sys


def tga(path, w, h, pixel, bits=32):
    rows = []
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(w):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a)) if bits == 32 else bytes((b, g, r))
        rows.append(bytes(row))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, bits, 8 if bits == 32 else 0)
    with open(path, "wb") as f:
        f.write(header + b"".join(rows))


def rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x >= x1 or y < y0 or y >= y1:
        return False
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pad(x, y):
    if not rounded(x, y, 4, 20, 156, 92, 30):
        return (0, 0, 0, 0)
    if (22 <= x < 50 and 48 <= y < 58) or (31 <= x < 41 and 39 <= y < 67):
        return (40, 40, 52, 255)  # d-pad
    if circle(x, y, 128, 48, 7) or circle(x, y, 112, 60, 7):
        return (210, 70, 110, 255)  # A, B
    if 58 <= x < 102 and 30 <= y < 80:
        return (120, 180, 140, 255)  # screen
    return (150, 140, 200, 255)


def brand(x, y):
    if circle(x, y, 22, 16, 15):
        return (120, 100, 255, 255) if not circle(x, y, 22, 16, 8) else (30, 24, 60, 255)
    return (0, 0, 0, 0)


def boxart(x, y):
    edge = x < 3 or y < 3 or x >= 157 or y >= 157
    return (90, 80, 160, 255) if edge else (30 + y // 4, 28, 60 + x // 4, 255)


def verdict(color, mark):
    def px(x, y):
        if not circle(x, y, 12, 12, 11):
            return (0, 0, 0, 0)
        return (255, 255, 255, 255) if mark(x, y) else color + (255,)
    return px


def cart(color):
    def px(x, y):
        if not rounded(x, y, 4, 2, 44, 46, 4):
            return (0, 0, 0, 0)
        if 10 <= x < 38 and 8 <= y < 26:
            return color
        return (110, 110, 120, 255)
    return px


def main(out):
    os.makedirs(out, exist_ok=True)
    tga(os.path.join(out, "pad_gba.tga"), 160, 112, pad)
    tga(os.path.join(out, "pad.tga"), 160, 112, lambda x, y: pad(x, y)[:3] + (255,) if pad(x, y)[3] else (255, 0, 255, 255), bits=24)
    tga(os.path.join(out, "brand_mark.tga"), 44, 33, brand)
    tga(os.path.join(out, "boxart.tga"), 160, 160, boxart)
    tga(os.path.join(out, "verdict_ok.tga"), 24, 24, verdict((60, 180, 90), lambda x, y: 6 <= x < 18 and 11 <= y < 14))
    tga(os.path.join(out, "verdict_warn.tga"), 24, 24, verdict((220, 170, 40), lambda x, y: 11 <= x < 14 and 5 <= y < 19))
    tga(os.path.join(out, "verdict_bad.tga"), 24, 24, verdict((210, 60, 60), lambda x, y: abs(x - y) < 2 and 5 <= x < 19))
    tga(os.path.join(out, "verdict_none.tga"), 24, 24, verdict((110, 110, 130), lambda x, y: False))
    for name, color in (("empty", (60, 60, 70, 255)), ("red", (200, 50, 50, 255)), ("blue", (50, 90, 200, 255)),
                        ("yellow", (220, 200, 50, 255)), ("green", (60, 170, 80, 255))):
        tga(os.path.join(out, "cart_%s.tga" % name), 48, 48, cart(color))
    tga(os.path.join(out, "tpak_empty.tga"), 48, 48, cart((40, 40, 48, 255)))
    tga(os.path.join(out, "memcard.tga"), 48, 48, cart((140, 140, 160, 255)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "img"))
