#!/usr/bin/env python3
"""Draws the station's 16x16 icons and writes them as XPM sources.

Run from any folder: python3 resources/make_icons.py
Each icon is drawn on a small canvas with a few shapes; the XPM files are
C arrays that the window code includes directly.
"""
import math
import os

SIZE = 16
PALETTE = {
    ".": "None",
    "k": "#202020",  # outline
    "w": "#FFFFFF",
    "g": "#9AA0A6",  # grey body
    "d": "#5F6368",  # dark grey
    "G": "#2E9B3E",  # green
    "l": "#8BD88F",  # light green
    "r": "#D93025",  # red
    "b": "#1A73E8",  # blue
    "c": "#8AB4F8",  # light blue
    "y": "#F9D648",  # yellow
    "o": "#E3A21A",  # dark yellow / orange
    "p": "#A142F4",  # purple
}


class Canvas:
    def __init__(self):
        self.px = [["."] * SIZE for _ in range(SIZE)]

    def set(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, fill, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.set(x, y, outline if (edge and outline) else fill)

    def disc(self, cx, cy, r, fill, outline=None):
        for y in range(SIZE):
            for x in range(SIZE):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                if d <= r:
                    self.set(x, y, outline if (outline and d > r - 1.0) else fill)

    def line(self, x0, y0, x1, y1, c):
        steps = max(abs(x1 - x0), abs(y1 - y0))
        for i in range(steps + 1):
            t = i / steps if steps else 0
            self.set(round(x0 + (x1 - x0) * t), round(y0 + (y1 - y0) * t), c)

    def poly(self, points, fill):
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            xs = []
            n = len(points)
            for i in range(n):
                (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
                if ya != yb and min(ya, yb) <= y + 0.5 < max(ya, yb):
                    xs.append(xa + (y + 0.5 - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(math.ceil(a - 0.5), math.floor(b - 0.5) + 1):
                    self.set(x, y, fill)


def terminal(body, lamp):
    """A small tracker box with an antenna and a status lamp."""
    c = Canvas()
    c.line(11, 1, 11, 5, "k")
    c.set(10, 1, "k")
    c.rect(2, 5, 13, 14, body, "k")
    c.rect(4, 7, 9, 10, "c", "k")
    c.disc(11.5, 12.5, 1.2, lamp)
    return c


def note():
    """A yellow note with a folded corner: the row icon of the terminal list."""
    c = Canvas()
    c.poly([(2, 1), (11, 1), (14, 4), (14, 15), (2, 15)], "y")
    c.line(2, 1, 11, 1, "o")
    c.line(2, 1, 2, 15, "o")
    c.line(2, 15, 14, 15, "o")
    c.line(14, 4, 14, 15, "o")
    c.line(11, 1, 14, 4, "o")
    c.poly([(11, 1), (11, 4), (14, 4)], "o")
    for y in (6, 8, 10, 12):
        c.line(4, y, 12, y, "d")
    return c


def satellite():
    c = Canvas()
    c.rect(6, 6, 9, 9, "g", "k")
    c.rect(1, 5, 4, 10, "b", "k")
    c.rect(11, 5, 14, 10, "b", "k")
    c.line(4, 7, 6, 7, "k")
    c.line(9, 7, 11, 7, "k")
    c.line(7, 10, 7, 13, "k")
    c.line(5, 14, 9, 14, "k")
    return c


def warning():
    c = Canvas()
    c.poly([(8, 1), (15, 14), (1, 14)], "y")
    c.line(8, 1, 15, 14, "o")
    c.line(8, 1, 1, 14, "o")
    c.line(1, 14, 15, 14, "o")
    c.line(8, 5, 8, 10, "k")
    c.set(8, 12, "k")
    return c


def lock():
    c = Canvas()
    c.disc(8, 6, 4.5, "d")
    c.disc(8, 6, 2.5, ".")
    c.rect(3, 7, 12, 14, "o", "k")
    c.rect(7, 9, 8, 12, "k")
    return c


def question():
    c = Canvas()
    c.disc(8, 8, 7.5, "p", "k")
    for x, y in [(6, 4), (7, 3), (8, 3), (9, 3), (10, 4), (10, 5), (9, 6), (8, 7), (8, 8), (8, 9)]:
        c.set(x, y, "w")
    c.set(8, 11, "w")
    c.set(8, 12, "w")
    return c


def app_icon():
    """A map pin over a green field: the window and tray icon."""
    c = Canvas()
    c.rect(0, 11, 15, 15, "l")
    c.line(0, 13, 15, 12, "G")
    c.disc(8, 6, 5.5, "r", "k")
    c.poly([(4, 8), (12, 8), (8, 15)], "r")
    c.line(4, 8, 8, 15, "k")
    c.line(12, 8, 8, 15, "k")
    c.disc(8, 6, 2, "w")
    return c


def tool_close():
    """A door with an arrow leaving it: hide to the tray."""
    c = Canvas()
    c.rect(2, 1, 9, 14, "o", "k")
    c.set(7, 8, "k")
    c.line(9, 8, 15, 8, "r")
    c.line(13, 6, 15, 8, "r")
    c.line(13, 10, 15, 8, "r")
    return c


def tool_connect():
    """Two plug halves meeting."""
    c = Canvas()
    c.rect(1, 5, 6, 10, "d", "k")
    c.line(6, 6, 8, 6, "k")
    c.line(6, 9, 8, 9, "k")
    c.rect(9, 4, 14, 11, "b", "k")
    c.line(0, 8, 1, 8, "k")
    c.line(14, 8, 15, 8, "k")
    return c


def tool_upgrade():
    """A chip with an upward arrow."""
    c = Canvas()
    c.rect(2, 8, 13, 14, "d", "k")
    for x in (4, 7, 10):
        c.set(x, 15, "k")
    c.poly([(8, 0), (14, 6), (10, 6), (10, 10), (6, 10), (6, 6), (2, 6)], "G")
    return c


def tool_view():
    """A page of figures: the terminal configuration and track view tools."""
    c = Canvas()
    c.rect(2, 1, 13, 14, "w", "k")
    c.rect(4, 3, 11, 6, "c", "b")
    for y in (8, 10, 12):
        c.line(4, y, 11, y, "d")
    return c


def tool_options():
    """A gear wheel."""
    c = Canvas()
    for a in range(8):
        ang = a * math.pi / 4
        c.disc(8 + 5.5 * math.cos(ang), 8 + 5.5 * math.sin(ang), 1.6, "d")
    c.disc(8, 8, 5.5, "g", "k")
    c.disc(8, 8, 2, ".")
    return c


ICONS = {
    "icon1": terminal("g", "d"),
    "icon2": terminal("g", "G"),
    "icon3": terminal("g", "r"),
    "icon4": satellite(),
    "icon5": warning(),
    "icon6": lock(),
    "icon7": question(),
    "icon8": note(),
    "icon9": terminal("c", "y"),
    "app_icon": app_icon(),
    "tool_close": tool_close(),
    "tool_connect": tool_connect(),
    "tool_upgrade": tool_upgrade(),
    "tool_view": tool_view(),
    "tool_options": tool_options(),
}


def write_xpm(folder, name, canvas):
    used = sorted({ch for row in canvas.px for ch in row})
    lines = ['"%d %d %d 1",' % (SIZE, SIZE, len(used))]
    lines += ['"%s c %s",' % (ch, PALETTE[ch]) for ch in used]
    lines += ['"%s",' % "".join(row) for row in canvas.px]
    lines[-1] = lines[-1].rstrip(",")
    with open(os.path.join(folder, name + ".xpm"), "w") as f:
        f.write("/* XPM */\n")
        f.write("/* Drawn by resources/make_icons.py. */\n")
        f.write("static const char* const %s_xpm[] = {\n" % name)
        f.write("\n".join(lines) + "};\n")


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for icon_name, icon in ICONS.items():
        write_xpm(here, icon_name, icon)
