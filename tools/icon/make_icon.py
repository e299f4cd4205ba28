#!/usr/bin/env python3
"""Draws Quendal's application icon, a light bulb, and writes it as an .ico.

Usage: tools/icon/make_icon.py [output]   (default: res/Quendal.ico)

The icon holds ten images in the order the console's icon group lists them:
48, 32 and 16 pixels at 4 bits, the same at 8 bits, then 256, 48, 32 and 16
pixels at 32 bits. The 256-pixel image is stored as PNG, the others as
bitmaps with their AND masks. Everything is drawn from the shapes below with
supersampling, so each size is rendered on its own grid rather than scaled
down from a larger one. Only the standard library is used, and the output is
byte-for-byte the same on every run.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# (size in pixels, bits per pixel), in the order of the icon group.
IMAGES = [(48, 4), (32, 4), (16, 4),
          (48, 8), (32, 8), (16, 8),
          (256, 32), (48, 32), (32, 32), (16, 32)]
PNG_FROM_SIZE = 256           # images this large are stored as PNG
OPAQUE_FROM_ALPHA = 128       # palette images: coverage at or above this is drawn

# Colours (red, green, blue).
GLASS_EDGE = (245, 180, 20)
GLASS_CENTRE = (255, 244, 160)
OUTLINE = (45, 30, 5)
HIGHLIGHT = (255, 255, 240)
BASE_LIGHT = (190, 195, 205)
BASE_DARK = (95, 100, 115)
TIP = (40, 40, 45)

# The shapes, in a unit square with y pointing down.
GLASS_CENTRE_AT = (0.5, 0.38)
GLASS_RADIUS = 0.33
NECK_TOP, NECK_BOTTOM = 0.58, 0.70
NECK_TOP_HALF_WIDTH, NECK_BOTTOM_HALF_WIDTH = 0.20, 0.14
BASE_TOP, BASE_BOTTOM = 0.70, 0.88
BASE_HALF_WIDTH = 0.14
BASE_STRIPES = 3
TIP_CENTRE_Y, TIP_HALF_WIDTH, TIP_HALF_HEIGHT = 0.89, 0.08, 0.06
HIGHLIGHT_AT, HIGHLIGHT_RADII = (0.39, 0.28), (0.07, 0.10)
OUTLINE_UNITS = 0.045         # outline width on large images
OUTLINE_MIN_PIXELS = 1.0      # but never thinner than this

SUBSAMPLES_SMALL = 4          # per axis, for images up to 48 pixels
SUBSAMPLES_LARGE = 2          # per axis, for the 256-pixel image


def glass_distance(x, y):
    """Signed distance to the glass (a disc joined to a narrowing neck)."""
    cx, cy = GLASS_CENTRE_AT
    disc = math.hypot(x - cx, y - cy) - GLASS_RADIUS
    if y < NECK_TOP - 0.12:
        neck = float("inf")
    else:
        t = min(max((y - NECK_TOP) / (NECK_BOTTOM - NECK_TOP), 0.0), 1.0)
        half = NECK_TOP_HALF_WIDTH + t * (NECK_BOTTOM_HALF_WIDTH - NECK_TOP_HALF_WIDTH)
        neck = max(abs(x - 0.5) - half, y - NECK_BOTTOM, (NECK_TOP - 0.12) - y)
    return min(disc, neck)


def base_distance(x, y):
    return max(abs(x - 0.5) - BASE_HALF_WIDTH, BASE_TOP - y, y - BASE_BOTTOM)


def in_ellipse(x, y, centre, radii):
    return ((x - centre[0]) / radii[0]) ** 2 + ((y - centre[1]) / radii[1]) ** 2 <= 1.0


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y, outline):
    """Colour and coverage (0 or 1) of one point of the artwork."""
    glass = glass_distance(x, y)
    base = base_distance(x, y)
    if in_ellipse(x, y, (0.5, TIP_CENTRE_Y), (TIP_HALF_WIDTH, TIP_HALF_HEIGHT)) and base > 0:
        return TIP, 1.0
    if base <= 0:
        if base > -outline * 0.8:
            return BASE_DARK, 1.0
        stripe = int((y - BASE_TOP) / (BASE_BOTTOM - BASE_TOP) * (2 * BASE_STRIPES))
        return (BASE_DARK if stripe % 2 else BASE_LIGHT), 1.0
    if glass <= -outline:
        if in_ellipse(x, y, HIGHLIGHT_AT, HIGHLIGHT_RADII):
            return HIGHLIGHT, 1.0
        cx, cy = GLASS_CENTRE_AT
        t = min(math.hypot(x - cx + 0.08, y - cy + 0.08) / GLASS_RADIUS, 1.0)
        return mix(GLASS_CENTRE, GLASS_EDGE, t), 1.0
    if glass <= 0:
        return OUTLINE, 1.0
    return (0, 0, 0), 0.0


def render(size):
    """RGBA rows (top row first) of the artwork at the given size."""
    outline = max(OUTLINE_UNITS, OUTLINE_MIN_PIXELS / size)
    n = SUBSAMPLES_LARGE if size > 48 else SUBSAMPLES_SMALL
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    colour, cover = sample(x, y, outline)
                    r += colour[0] * cover
                    g += colour[1] * cover
                    b += colour[2] * cover
                    a += cover
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
        rows.append(row)
    return rows


def vga_palette():
    """The 16 colours every 4-bit icon is drawn with."""
    return [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
            (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
            (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
            (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def palette_256():
    """The 16 colours above, a 6x6x6 colour cube and 24 greys."""
    levels = [0, 51, 102, 153, 204, 255]
    cube = [(r, g, b) for r in levels for g in levels for b in levels]
    greys = [(v, v, v) for v in range(8, 248, 10)]
    return vga_palette() + cube + greys


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))


def row_bytes(bits_per_row):
    """Bitmap rows are padded to whole 32-bit words."""
    return (bits_per_row + 31) // 32 * 4


def and_mask(rows, size, threshold):
    """1 bits mark transparent pixels; rows bottom-up."""
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(row_bytes(size))
        for x, pixel in enumerate(row):
            if pixel[3] < threshold:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def bitmap_image(rows, size, bpp):
    """An icon image in bitmap form: header, palette, colour rows, mask."""
    palette = []
    if bpp == 4:
        palette = vga_palette()
    elif bpp == 8:
        palette = palette_256()
    colours = bytearray()
    for row in reversed(rows):
        line = bytearray(row_bytes(size * bpp))
        for x, (r, g, b, a) in enumerate(row):
            if bpp == 32:
                line[4 * x:4 * x + 4] = bytes((b, g, r, a))
                continue
            index = nearest(palette, (r, g, b)) if a >= OPAQUE_FROM_ALPHA else 0
            if bpp == 8:
                line[x] = index
            else:
                line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        colours += line
    mask = and_mask(rows, size, OPAQUE_FROM_ALPHA if bpp < 32 else 1)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0,
                         len(colours) + len(mask), 0, 0, len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + bytes(colours) + mask


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png_image(rows, size):
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def build_icon():
    rendered = {}
    images = []
    for size, bpp in IMAGES:
        if size not in rendered:
            rendered[size] = render(size)
        if size >= PNG_FROM_SIZE:
            images.append(png_image(rendered[size], size))
        else:
            images.append(bitmap_image(rendered[size], size, bpp))
    directory_size = 6 + 16 * len(IMAGES)
    out = bytearray(struct.pack("<HHH", 0, 1, len(IMAGES)))
    offset = directory_size
    for (size, bpp), data in zip(IMAGES, images):
        colour_count = 1 << bpp if bpp < 8 else 0
        dimension = size if size < 256 else 0   # 0 stands for 256
        out += struct.pack("<BBBBHHII", dimension, dimension, colour_count, 0, 1, bpp,
                           len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    return bytes(out)


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parents[2] / "res" / "Quendal.ico"
    target.write_bytes(build_icon())
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
