#!/usr/bin/env python3
"""Draws the page's two images and writes them as PNG files, using only the standard library.

  src/lib/assets/lumora_logo.png  1024x1024 RGB: neon violet-to-pink line art on a dark ground
  static/favicon.png              128x128 grey with alpha: the same mark, reduced

Run from web/ (or anywhere): python3 scripts/make_images.py. The output is deterministic, and
both files are committed, so the build never needs this script.
"""
import math
import os
import struct
import zlib
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)


def write_png(path, width, height, color_type, channels, rows):
    """rows: bytes of each scanline without the filter byte."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        raw += row

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Canvas:
    """A coverage buffer: each stroke raises the per-pixel core (line) and glow intensities."""

    def __init__(self, size):
        self.size = size
        self.core = array("f", bytes(4 * size * size))
        self.glow = array("f", bytes(4 * size * size))

    def _paint(self, x0, y0, x1, y1, dist, width, glow):
        n = self.size
        reach = width / 2 + glow * 4
        xa, xb = max(0, int(x0 - reach)), min(n - 1, int(x1 + reach) + 1)
        ya, yb = max(0, int(y0 - reach)), min(n - 1, int(y1 + reach) + 1)
        half = width / 2
        core, gl = self.core, self.glow
        for y in range(ya, yb + 1):
            base = y * n
            py = y + 0.5
            for x in range(xa, xb + 1):
                d = dist(x + 0.5, py)
                if d > reach:
                    continue
                i = base + x
                c = half + 0.5 - d
                if c > 0:
                    c = 1.0 if c > 1 else c
                    if c > core[i]:
                        core[i] = c
                if glow > 0:
                    g = math.exp(-max(0.0, d - half) / glow)
                    if g > gl[i]:
                        gl[i] = g

    def ring(self, cx, cy, r, width, glow, a0=None, a1=None):
        def dist(x, y):
            dx, dy = x - cx, y - cy
            if a0 is not None:
                ang = math.atan2(dy, dx) % (2 * math.pi)
                if not _in_arc(ang, a0, a1):
                    # Distance to the nearer arc end.
                    return min(
                        math.hypot(x - (cx + r * math.cos(a)), y - (cy + r * math.sin(a))) for a in (a0, a1)
                    )
            return abs(math.hypot(dx, dy) - r)

        self._paint(cx - r, cy - r, cx + r, cy + r, dist, width, glow)

    def disc(self, cx, cy, r, glow):
        def dist(x, y):
            return max(0.0, math.hypot(x - cx, y - cy) - r)

        # A disc is a zero-width stroke around its centre whose "half width" is its radius.
        self._paint(cx - r, cy - r, cx + r, cy + r, lambda x, y: dist(x, y) + r, 2 * r, glow)

    def line(self, x0, y0, x1, y1, width, glow):
        vx, vy = x1 - x0, y1 - y0
        ll = vx * vx + vy * vy

        def dist(x, y):
            t = ((x - x0) * vx + (y - y0) * vy) / ll
            t = 0.0 if t < 0 else 1.0 if t > 1 else t
            return math.hypot(x - (x0 + t * vx), y - (y0 + t * vy))

        self._paint(min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1), dist, width, glow)


def _in_arc(ang, a0, a1):
    a0 %= 2 * math.pi
    a1 %= 2 * math.pi
    return a0 <= ang <= a1 if a0 <= a1 else ang >= a0 or ang <= a1


def draw_mark(cv, s, weight=1.0):
    """The mark on a canvas of size s: a scope ring with ticks, a hexagonal network of nodes,
    and a lens-shaped eye whose pupil is a target."""
    c = s / 2
    k = s / 1024
    w = 9 * k * weight
    g = 14 * k * weight
    cv.ring(c, c, 420 * k, w, g)
    for a in range(4):
        ang = a * math.pi / 2
        cv.line(c + 445 * k * math.cos(ang), c + 445 * k * math.sin(ang),
                c + 375 * k * math.cos(ang), c + 375 * k * math.sin(ang), w, g)
    hexr = 300 * k
    pts = [(c + hexr * math.cos(math.pi / 6 + i * math.pi / 3), c + hexr * math.sin(math.pi / 6 + i * math.pi / 3))
           for i in range(6)]
    for i in range(6):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % 6]
        cv.line(x0, y0, x1, y1, w * 0.7, g)
    for x, y in pts:
        cv.disc(x, y, 16 * k, g)
    # The eye: two arcs of a circle centred above and below the middle meet at the lens corners.
    R = 330 * k
    off = 200 * k
    half = math.acos(off / R)
    cv.ring(c, c - off, R, w * 1.2, g, math.pi / 2 - half, math.pi / 2 + half)
    cv.ring(c, c + off, R, w * 1.2, g, 3 * math.pi / 2 - half, 3 * math.pi / 2 + half)
    cv.ring(c, c, 92 * k, w, g)
    cv.disc(c, c, 34 * k, g)


def lerp(a, b, t):
    return a + (b - a) * t


def make_logo(path):
    s = 1024
    cv = Canvas(s)
    draw_mark(cv, s)
    violet, pink = (0xA8, 0x55, 0xF7), (0xEC, 0x48, 0x99)
    rows = []
    for y in range(s):
        row = bytearray()
        for x in range(s):
            i = y * s + x
            # Dark ground: a faint violet glow in the middle fading to near black.
            rr = math.hypot(x - s / 2, y - s / 2) / (s * 0.71)
            bg = (lerp(0x1A, 0x06, rr), lerp(0x0C, 0x05, rr), lerp(0x30, 0x0A, rr))
            t = (x + y) / (2 * s)
            col = [lerp(violet[j], pink[j], t) for j in range(3)]
            core = cv.core[i]
            glow = cv.glow[i] * 0.55
            a = min(1.0, core + glow)
            hot = 0.3 * core  # neon: the stroke's centre runs toward white
            px = []
            for j in range(3):
                lit = lerp(col[j], 255, hot)
                px.append(int(round(min(255, lerp(bg[j], lit, a)))))
            row += bytes(px)
        rows.append(row)
    write_png(path, s, s, 2, 3, rows)


def make_favicon(path):
    s = 128
    cv = Canvas(s)
    # Strokes twice as heavy, or the lines vanish at this size.
    draw_mark(cv, s, weight=2.2)
    rows = []
    for y in range(s):
        row = bytearray()
        for x in range(s):
            i = y * s + x
            a = min(1.0, cv.core[i] + cv.glow[i] * 0.25)
            row += bytes((200, int(round(a * 255))))
        rows.append(row)
    write_png(path, s, s, 4, 2, rows)


if __name__ == "__main__":
    make_logo(os.path.join(WEB, "src", "lib", "assets", "lumora_logo.png"))
    make_favicon(os.path.join(WEB, "static", "favicon.png"))
