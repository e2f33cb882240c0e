#!/usr/bin/env python3
"""Draw the Halvenor application icon and write every icon file next to this script.

The artwork is a teal map pin with a white disc holding a small car; at
small sizes the car is replaced by a plain dot (and dropped entirely at
16 px) so the icon stays legible.

Shapes are described by signed distance functions in a unit square
(x to the right, y downwards, 0..1 across the image).  Each pixel is
anti-aliased by 4x4 supersampling; samples are composited and averaged in
premultiplied alpha and the result is written as straight-alpha RGBA.

Only the standard library is used and the output is deterministic: no
timestamps, no randomness, fixed zlib level.  Running the script twice
gives byte-identical files.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Brand palette, straight RGB in 0..1.
PIN_TOP = (0x17 / 255, 0x96 / 255, 0x8E / 255)
PIN_BOTTOM = (0x0B / 255, 0x5E / 255, 0x5A / 255)
WHITE = (1.0, 1.0, 1.0)
CAR = (0x0D / 255, 0x6B / 255, 0x66 / 255)
SHADOW = (0.0, 0.0, 0.0)

# Pin geometry in unit coordinates.
HEAD_X, HEAD_Y, HEAD_R = 0.5, 0.375, 0.305
TIP_Y, TIP_R = 0.885, 0.030
DISC_R = 0.178

SUPERSAMPLE = 4
# Below CAR_MIN_SIZE the car becomes a dot; below DOT_MIN_SIZE the white
# disc is left plain.
CAR_MIN_SIZE = 64
DOT_MIN_SIZE = 24

FAR = 1e9

# Sizes installed into the desktop's hicolor icon theme, one PNG each under
# hicolor/NxN.png; the install step puts them in share/icons/hicolor/NxN/apps.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


# ---------------------------------------------------------------------------
# Signed distance functions (negative inside).
# ---------------------------------------------------------------------------

def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_round_box(x, y, cx, cy, hw, hh, r):
    qx = abs(x - cx) - hw + r
    qy = abs(y - cy) - hh + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def sd_polygon(x, y, pts):
    """Exact distance to a simple polygon given as a list of (x, y)."""
    d = (x - pts[0][0]) ** 2 + (y - pts[0][1]) ** 2
    s = 1.0
    n = len(pts)
    j = n - 1
    for i in range(n):
        vix, viy = pts[i]
        vjx, vjy = pts[j]
        ex, ey = vjx - vix, vjy - viy
        wx, wy = x - vix, y - viy
        t = (wx * ex + wy * ey) / (ex * ex + ey * ey)
        t = 0.0 if t < 0.0 else (1.0 if t > 1.0 else t)
        bx, by = wx - ex * t, wy - ey * t
        dd = bx * bx + by * by
        if dd < d:
            d = dd
        c1 = y >= viy
        c2 = y < vjy
        c3 = ex * wy > ey * wx
        if (c1 and c2 and c3) or not (c1 or c2 or c3):
            s = -s
        j = i
    return s * math.sqrt(d)


def sd_pin(x, y):
    """Teardrop: convex hull of the head circle and a small rounded tip."""
    # Work in a frame with the tip circle at the origin and the head above it.
    px = abs(x - HEAD_X)
    py = TIP_Y - y
    h = TIP_Y - HEAD_Y
    b = (TIP_R - HEAD_R) / h
    a = math.sqrt(1.0 - b * b)
    k = -b * px + a * py
    if k < 0.0:
        return math.hypot(px, py) - TIP_R
    if k > a * h:
        return math.hypot(px, py - h) - HEAD_R
    return a * px + b * py - TIP_R


# Car, side view, facing right.  Coordinates are local to the car (origin
# at its visual centre) and mapped onto the white disc by CAR_SCALE.
CAR_CX, CAR_CY = HEAD_X, HEAD_Y + 0.004
CAR_SCALE = 1.1
BODY = (0.0, 0.022, 0.118, 0.036, 0.026)
CABIN = [(-0.078, 0.004), (-0.052, -0.060), (0.040, -0.060), (0.080, 0.004)]
CABIN_ROUND = 0.012
WINDOW_REAR = [(-0.058, -0.004), (-0.041, -0.044), (-0.008, -0.044),
               (-0.008, -0.004)]
WINDOW_FRONT = [(0.006, -0.004), (0.006, -0.044), (0.031, -0.044),
                (0.058, -0.004)]
WINDOW_ROUND = 0.004
WHEEL_Y = 0.058
WHEELS = (-0.066, 0.066)
WHEEL_R = 0.027
WHEEL_GAP = 0.010


def sd_car(x, y):
    x = (x - CAR_CX) / CAR_SCALE
    y = (y - CAR_CY) / CAR_SCALE
    body = sd_round_box(x, y, *BODY)
    cabin = sd_polygon(x, y, CABIN) - CABIN_ROUND
    d = min(body, cabin)
    windows = min(sd_polygon(x, y, WINDOW_REAR),
                  sd_polygon(x, y, WINDOW_FRONT)) - WINDOW_ROUND
    d = max(d, -windows)
    wheels = min(sd_circle(x, y, wx, WHEEL_Y, WHEEL_R) for wx in WHEELS)
    d = max(d, -(wheels - WHEEL_GAP))
    return min(d, wheels) * CAR_SCALE


def sd_dot(x, y):
    return sd_circle(x, y, HEAD_X, HEAD_Y, 0.075)


# ---------------------------------------------------------------------------
# Scene
# ---------------------------------------------------------------------------

def shadow_alpha(x, y):
    """Soft elliptical contact shadow under the pin tip."""
    ex = (x - HEAD_X) / 0.17
    ey = (y - (TIP_Y + 0.030)) / 0.034
    r = math.sqrt(ex * ex + ey * ey)
    if r >= 1.0:
        return 0.0
    t = 1.0 - r
    return 0.30 * t * t * (3.0 - 2.0 * t)


def make_scene(size):
    """Return a function giving the layers (bottom to top) at a point.

    Each layer is (distance, r, g, b, alpha).  A distance of -FAR marks a
    layer with no hard edge whose alpha already carries its coverage.
    """
    if size >= CAR_MIN_SIZE:
        inner_sd = sd_car
    elif size >= DOT_MIN_SIZE:
        inner_sd = sd_dot
    else:
        inner_sd = None
    show_shadow = size >= CAR_MIN_SIZE
    top_y = HEAD_Y - HEAD_R
    span = (TIP_Y + TIP_R) - top_y

    def scene(x, y):
        layers = []
        if show_shadow:
            sa = shadow_alpha(x, y)
            if sa > 0.0:
                layers.append((-FAR, SHADOW[0], SHADOW[1], SHADOW[2], sa))
        t = (y - top_y) / span
        t = 0.0 if t < 0.0 else (1.0 if t > 1.0 else t)
        pr = PIN_TOP[0] + (PIN_BOTTOM[0] - PIN_TOP[0]) * t
        pg = PIN_TOP[1] + (PIN_BOTTOM[1] - PIN_TOP[1]) * t
        pb = PIN_TOP[2] + (PIN_BOTTOM[2] - PIN_TOP[2]) * t
        layers.append((sd_pin(x, y), pr, pg, pb, 1.0))
        layers.append((sd_circle(x, y, HEAD_X, HEAD_Y, DISC_R),
                       WHITE[0], WHITE[1], WHITE[2], 1.0))
        if inner_sd is not None:
            layers.append((inner_sd(x, y), CAR[0], CAR[1], CAR[2], 1.0))
        return layers

    return scene


def composite(layers, half_width):
    """Premultiplied over-compositing of the layers at one sample.

    half_width is half the sample spacing; a layer edge is treated as a
    linear ramp of that width so sub-sample coverage is smooth.
    """
    r = g = b = a = 0.0
    for d, lr, lg, lb, la in layers:
        if d <= -half_width:
            cov = 1.0
        elif d >= half_width:
            continue
        else:
            cov = 0.5 - 0.5 * d / half_width
        sa = la * cov
        keep = 1.0 - sa
        r = lr * sa + r * keep
        g = lg * sa + g * keep
        b = lb * sa + b * keep
        a = sa + a * keep
    return r, g, b, a


def render(size):
    """Render the icon at size x size; return straight-alpha RGBA rows."""
    scene = make_scene(size)
    px = 1.0 / size
    n = SUPERSAMPLE
    sub = px / n
    offsets = [(i + 0.5) * sub for i in range(n)]
    inv = 1.0 / (n * n)
    # A pixel whose centre is further than this from every edge is flat.
    flat = px * 0.75
    rows = []
    for j in range(size):
        row = bytearray()
        y0 = j * px
        for i in range(size):
            x0 = i * px
            centre = scene(x0 + 0.5 * px, y0 + 0.5 * px)
            if all(abs(layer[0]) > flat for layer in centre):
                r, g, b, a = composite(centre, sub * 0.5)
            else:
                r = g = b = a = 0.0
                for oy in offsets:
                    for ox in offsets:
                        sr, sg, sb, sa = composite(scene(x0 + ox, y0 + oy),
                                                   sub * 0.5)
                        r += sr
                        g += sg
                        b += sb
                        a += sa
                r *= inv
                g *= inv
                b *= inv
                a *= inv
            row += to_rgba8(r, g, b, a)
        rows.append(bytes(row))
    return rows


def to_rgba8(r, g, b, a):
    """Convert premultiplied floats to straight-alpha 8-bit RGBA."""
    a8 = int(round(a * 255.0))
    if a8 <= 0:
        return b"\x00\x00\x00\x00"
    if a8 > 255:
        a8 = 255

    def chan(c):
        v = int(round(c / a * 255.0))
        return 0 if v < 0 else (255 if v > 255 else v)

    return bytes((chan(r), chan(g), chan(b), a8))


# ---------------------------------------------------------------------------
# File formats
# ---------------------------------------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return (struct.pack(">I", len(data)) + body
            + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    if pb <= pc:
        return b
    return c


def _filter_row(row, prev, bpp=4):
    """Pick the PNG filter with the smallest sum of absolute residuals."""
    n = len(row)
    candidates = []
    candidates.append((0, bytes(row)))
    sub = bytearray(n)
    up = bytearray(n)
    avg = bytearray(n)
    pae = bytearray(n)
    for k in range(n):
        left = row[k - bpp] if k >= bpp else 0
        above = prev[k]
        ul = prev[k - bpp] if k >= bpp else 0
        x = row[k]
        sub[k] = (x - left) & 0xFF
        up[k] = (x - above) & 0xFF
        avg[k] = (x - ((left + above) >> 1)) & 0xFF
        pae[k] = (x - _paeth(left, above, ul)) & 0xFF
    candidates += [(1, bytes(sub)), (2, bytes(up)), (3, bytes(avg)),
                   (4, bytes(pae))]

    def cost(data):
        return sum(v if v < 128 else 256 - v for v in data)

    best = min(candidates, key=lambda c: (cost(c[1]), c[0]))
    return bytes((best[0],)) + best[1]


def encode_png(rows):
    height = len(rows)
    width = len(rows[0]) // 4
    raw = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        raw += _filter_row(row, prev)
        prev = row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n"
            + _chunk(b"IHDR", ihdr)
            + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + _chunk(b"IEND", b""))


def encode_ico(pngs):
    """ICO with PNG-compressed entries; pngs is a list of (size, data)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries = b""
    blobs = b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32,
                               len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def encode_icns(entries):
    """ICNS from a list of (ostype, png data)."""
    body = b""
    for ostype, data in entries:
        body += ostype + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


# ---------------------------------------------------------------------------

def main():
    cache = {}

    def png(size):
        if size not in cache:
            cache[size] = encode_png(render(size))
        return cache[size]

    outputs = {
        "32x32.png": png(32),
        "128x128.png": png(128),
        "128x128@2x.png": png(256),
        "icon.ico": encode_ico([(s, png(s)) for s in (16, 32, 48, 64, 128, 256)]),
        "icon.icns": encode_icns([
            (b"icp4", png(16)),
            (b"icp5", png(32)),
            (b"icp6", png(64)),
            (b"ic07", png(128)),
            (b"ic08", png(256)),
            (b"ic09", png(512)),
            (b"ic11", png(32)),
            (b"ic12", png(64)),
            (b"ic13", png(256)),
            (b"ic14", png(512)),
        ]),
    }
    for size in HICOLOR_SIZES:
        outputs["hicolor/%dx%d.png" % (size, size)] = png(size)
    for name, data in outputs.items():
        path = os.path.join(HERE, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        print("wrote %s (%d bytes)" % (os.path.relpath(path), len(data)))


if __name__ == "__main__":
    main()
