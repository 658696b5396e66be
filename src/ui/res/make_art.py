#!/usr/bin/env python3
"""Draws the wizard's banner (bitmap 129) and the application icon (icon 128).

The artwork is drawn here, pixel by pixel, so that it can be regenerated exactly and
needs nothing beyond Python: a blocky lettering of "Patch Setup" at the left and the
product's logo (a blue ring around a rising chevron) at the right, on white.

    make_art.py OUTPUT_FOLDER     writes banner.bmp, banner-150.bmp, banner-200.bmp
                                  and patchsetup.ico

The banner is drawn at 1x (96 DPI), 1.5x and 2x, each at its own size, so that a
scaled display gets sharp art rather than an enlarged copy of the 1x pixels.
"""
import math
import os
import struct
import sys

# 5 x 7 glyphs, one string per row, '#' set.
GLYPHS = {
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "c": [".....", ".....", ".###.", "#....", "#....", "#...#", ".###."],
    "h": ["#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"],
    "S": [".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "p": [".....", ".....", "####.", "#...#", "#...#", "####.", "#...."],
    " ": ["....."] * 7,
}

WHITE = (255, 255, 255)
NAVY = (31, 58, 104)
BLUE = (36, 110, 200)
ORANGE = (238, 140, 32)


def blend(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def logo_coverage(x, y, size):
    """Colour and coverage of the logo at (x, y) within a size x size square."""
    c = (size - 1) / 2.0
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy)
    outer, inner = size * 0.48, size * 0.36
    if inner <= r <= outer:
        return BLUE
    # chevron: two strokes rising to a point above the centre
    u = size * 0.20
    for sx in (-1, 1):
        # distance from the segment (0,-u) .. (sx*1.6u, u)
        ax, ay, bx, by = 0.0, -u, sx * 1.6 * u, u
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((dx - ax) * vx + (dy - ay) * vy) / (vx * vx + vy * vy)))
        if math.hypot(dx - (ax + t * vx), dy - (ay + t * vy)) <= size * 0.075:
            return ORANGE
    return None


def draw_logo(size, samples=4):
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    col = logo_coverage(x + (sx + 0.5) / samples - 0.5,
                                        y + (sy + 0.5) / samples - 0.5, size) or WHITE
                    for i in range(3):
                        acc[i] += col[i]
            n = samples * samples
            row.append(tuple(round(v / n) for v in acc))
        pixels.append(row)
    return pixels


def draw_banner(factor=1.0):
    width, height = round(498 * factor), round(59 * factor)
    img = [[WHITE] * width for _ in range(height)]
    scale = round(4 * factor)
    text = "Patch Setup"
    x0 = round(14 * factor)
    y0 = (height - 7 * scale) // 2 - round(2 * factor)
    for i, ch in enumerate(text):
        glyph = GLYPHS[ch]
        gx = x0 + i * 6 * scale
        for gy, line in enumerate(glyph):
            for gxi, bit in enumerate(line):
                if bit != "#":
                    continue
                for yy in range(scale):
                    for xx in range(scale):
                        img[y0 + gy * scale + yy][gx + gxi * scale + xx] = NAVY
    # a thin rule below the lettering
    rule = max(1, round(factor))
    for x in range(x0, x0 + len(text) * 6 * scale - scale):
        for r in range(rule):
            img[y0 + 7 * scale + round(4 * factor) + r][x] = blend(WHITE, BLUE, 0.6)
    size = round(51 * factor)
    logo = draw_logo(size)
    lx, ly = width - size - round(10 * factor), (height - size) // 2
    for y, row in enumerate(logo):
        for x, col in enumerate(row):
            img[ly + y][lx + x] = col
    return img


def bmp_24(img, dpi=96):
    h, w = len(img), len(img[0])
    stride = (w * 3 + 3) & ~3
    ppm = round(dpi / 0.0254)
    data = bytearray()
    for row in reversed(img):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), ppm, ppm, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0, 54) + header + data


def vga16():
    base = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    return base


def palette256():
    pal = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    pal += [(v, v, v) for v in range(8, 248, 6)][:40]
    return pal[:256] + [(0, 0, 0)] * (256 - len(pal))


def nearest(pal, col):
    return min(range(len(pal)), key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], col)))


def icon_image(size, bits):
    """One icon image: a BITMAPINFOHEADER, the palette, the colour bits and the mask."""
    pal = vga16() if bits == 4 else palette256()
    logo = draw_logo(size)
    transparent = [[logo_coverage(x, y, size) is None and
                    math.hypot(x - (size - 1) / 2, y - (size - 1) / 2) > size * 0.49
                    for x in range(size)] for y in range(size)]
    cache = {}
    rows = []
    for y in reversed(range(size)):
        idx = []
        for x in range(size):
            col = (0, 0, 0) if transparent[y][x] else logo[y][x]
            if col not in cache:
                cache[col] = nearest(pal, col)
            idx.append(cache[col])
        if bits == 4:
            packed = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, size, 2))
        else:
            packed = bytes(idx)
        packed += b"\0" * ((-len(packed)) % 4)
        rows.append(packed)
    mask_rows = []
    for y in reversed(range(size)):
        bitsrow = 0
        out = bytearray()
        for x in range(size):
            bitsrow = (bitsrow << 1) | (1 if transparent[y][x] else 0)
            if x % 8 == 7:
                out.append(bitsrow)
                bitsrow = 0
        out += b"\0" * ((-len(out)) % 4)
        mask_rows.append(bytes(out))
    xor = b"".join(rows)
    andm = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(xor) + len(andm),
                         0, 0, len(pal), 0)
    palbytes = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    return header + palbytes + xor + andm, len(pal)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, bits in images:
        blob, colours = icon_image(size, bits)
        out += struct.pack("<BBBBHHII", size, size, colours % 256, 0, 1, bits, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    return out + b"".join(blobs)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, factor in (("banner.bmp", 1.0), ("banner-150.bmp", 1.5), ("banner-200.bmp", 2.0)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bmp_24(draw_banner(factor), dpi=round(96 * factor)))
    with open(os.path.join(folder, "patchsetup.ico"), "wb") as f:
        f.write(ico([(32, 4), (16, 4), (32, 8)]))


if __name__ == "__main__":
    main()
