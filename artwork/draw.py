#!/usr/bin/env python3
"""Draws the pictures of the two GUI programs as SVG files.

The inventory (pictures.csv) names every picture: program, resource number, file name, size, the
drawing it shows and whether it carries the colour key. Four drawings are hand-made SVG files in
svg/; the families that differ only by state or progress step (button faces, slot tiles,
enrollment frames, the window icon) are drawn here from one palette, one corner radius and one
stroke weight.

  draw.py plan  CSV                     rows for the build: kind, SVG name, output file
  draw.py svgs  CSV SRC_DIR SVG_DIR WIN_DIR   write every SVG and the Windows resource fragment
  draw.py ico   OUT PNG...              pack PNG images into one .ico file
"""

import csv
import math
import os
import struct
import sys

# One palette for every picture; the hand-made SVGs use the same values.
PAPER = "#F6F8FA"
PAPER_2 = "#EBF0F4"
MIST = "#DDE6ED"
LINE = "#B4C2CE"
RIDGE = "#C9D3DB"
SLATE = "#60707E"
INK = "#2F3B46"
ACCENT = "#3A7CA5"
ACCENT_LIGHT = "#D4E6F2"
ACCENT_DARK = "#285A7A"
SUCCESS = "#4A9470"
WHITE = "#FFFFFF"
KEY = "#FF0000"  # the Windows pages' colour key: pure red is transparent there

PALETTE = (PAPER, PAPER_2, MIST, LINE, RIDGE, SLATE, INK, ACCENT, ACCENT_LIGHT, ACCENT_DARK,
           SUCCESS, WHITE)

RADIUS = 8
STROKE = 2

HAND_DRAWN = {"background", "logo", "aes-badge", "swipe"}

# Progress steps of the enrollment pictures: the bar has 16 segments, one per 6 percent; step 100
# is the completed state.
SEGMENTS = 16


def read_inventory(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def svg_name(row):
    return f"{row['drawing']}-{row['width']}x{row['height']}.svg"


def svg_doc(w, h, body, defs=""):
    head = (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n')
    if defs:
        head += f"<defs>\n{defs}</defs>\n"
    return head + body + "</svg>\n"


def framed_rect(w, h, fill, stroke, extra="", inset=0):
    """A rounded rectangle whose 2-pixel outline lies exactly on whole pixels, `inset` pixels in
    from the picture's edge."""
    edge = inset + STROKE / 2
    return (f'<rect x="{edge}" y="{edge}" width="{w - 2 * edge}" height="{h - 2 * edge}" '
            f'rx="{RADIUS}" fill="{fill}" stroke="{stroke}" stroke-width="{STROKE}"{extra}/>\n')


# --- fingerprint motif -------------------------------------------------------------------------

# One ridge: the arch's right end angle and left end angle in degrees (0 = right, 90 = top,
# 180 = left; below the horizontal means the ridge wraps round the bottom), the straight legs that
# run down from an end at the horizontal (in ridge spacings), and the angle of a break (or None).
RIDGES = (
    (0, 180, 2.6, 1.6, None),
    (0, 180, 3.4, 3.0, None),
    (0, 180, 2.8, 3.6, 130),
    (0, 180, 3.6, 2.4, None),
    (0, 180, 2.2, 3.2, 55),
    (-10, 180, 0, 2.0, 115),
    (-25, 195, 0, 0, None),
    (-35, 205, 0, 0, 40),
    (-32, 215, 0, 0, 140),
    (-20, 200, 0, 0, 75),
)


def _point(cx, cy, rx, ry, deg):
    t = math.radians(deg)
    return cx + rx * math.cos(t), cy - ry * math.sin(t)


def _arc(cx, cy, rx, ry, a, b):
    """Path data of an elliptical arc from angle a to angle b (a < b), counter-clockwise on screen."""
    x0, y0 = _point(cx, cy, rx, ry, a)
    x1, y1 = _point(cx, cy, rx, ry, b)
    large = 1 if b - a > 180 else 0
    return f"M {x0:.2f} {y0:.2f} A {rx:.2f} {ry:.2f} 0 {large} 0 {x1:.2f} {y1:.2f}"


def fingerprint(cx, cy, count, spacing, stretch=1.3):
    """Ridge paths of a fingerprint centred on (cx, cy): nested arches round a small core.

    Returns the path data list and the bounding box (x0, y0, x1, y1) of the ridge centre lines.
    """
    paths = []
    x0 = y0 = math.inf
    x1 = y1 = -math.inf
    for i, (a, b, leg_r, leg_l, brk) in enumerate(RIDGES[:count]):
        rx = spacing * (0.6 + i)
        ry = rx * stretch
        pieces = []
        if brk is None:
            pieces.append((a, b))
        else:
            gap = math.degrees(spacing * 1.2 / rx)
            pieces += [(a, brk - gap / 2), (brk + gap / 2, b)]
        for k, (pa, pb) in enumerate(pieces):
            d = _arc(cx, cy, rx, ry, pa, pb)
            if k == 0 and leg_r and pa == 0:
                d = f"M {cx + rx:.2f} {cy + leg_r * spacing:.2f} L" + d[1:]
            if k == len(pieces) - 1 and leg_l and pb == 180:
                d += f" L {cx - rx:.2f} {cy + leg_l * spacing:.2f}"
            paths.append(d)
        for deg in range(int(a), int(b) + 1):
            px, py = _point(cx, cy, rx, ry, deg)
            x0, y0, x1, y1 = min(x0, px), min(y0, py), max(x1, px), max(y1, py)
        y1 = max(y1, cy + max(leg_r, leg_l) * spacing)
    return paths, (x0, y0, x1, y1)


def ridge_group(paths, colour, extra=""):
    body = "".join(f'<path d="{d}"/>\n' for d in paths)
    return (f'<g fill="none" stroke="{colour}" stroke-width="{STROKE}" stroke-linecap="round"'
            f'{extra}>\n{body}</g>\n')


def check_badge(cx, cy, r):
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{SUCCESS}"/>\n'
            f'<path d="M {cx - r * 0.45:.1f} {cy:.1f} L {cx - r * 0.1:.1f} {cy + r * 0.35:.1f} '
            f'L {cx + r * 0.45:.1f} {cy - r * 0.35:.1f}" fill="none" stroke="{WHITE}" '
            f'stroke-width="{STROKE}" stroke-linecap="round" stroke-linejoin="round"/>\n')


# --- drawings ----------------------------------------------------------------------------------

BUTTON_FACES = {
    # state: (top colour, bottom colour, outline)
    "normal": (WHITE, PAPER_2, LINE),
    "hover": (WHITE, ACCENT_LIGHT, ACCENT),
    "pressed": (ACCENT_LIGHT, PAPER_2, ACCENT_DARK),
}


def button(w, h, state):
    """A button face; the programs draw the caption on it at run time."""
    top, bottom, outline = BUTTON_FACES[state]
    defs = (f'<linearGradient id="face" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
            f'</linearGradient>\n')
    return svg_doc(w, h, framed_rect(w, h, "url(#face)", outline), defs)


TILES = {
    # state: (card fill, outline, dashed outline, ridge colour, name strip fill or None)
    "free": (PAPER_2, LINE, True, RIDGE, None),
    "occupied": (WHITE, LINE, False, ACCENT, PAPER_2),
    "selected": (ACCENT_LIGHT, ACCENT, False, ACCENT_DARK, WHITE),
}


def tile(w, h, state):
    """A fingerprint slot: the print above, a strip for the slot's name label below it.

    The Windows page puts the 83x24 name label 30 pixels from the tile's left and 115 from its
    top; the strip (y 112 to 142) takes it and the GTK program's 28-pixel name field. Both
    programs set the tiles edge to edge, so the card keeps 3 pixels clear all round.
    """
    fill, outline, dashed, ridges, strip = TILES[state]
    extra = ' stroke-dasharray="6 4"' if dashed else ""
    body = framed_rect(w, h, fill, outline, extra, inset=3)
    paths, _ = fingerprint(w / 2, 60, 6, 6.5, stretch=1.35)
    body += ridge_group(paths, ridges)
    if strip:
        body += (f'<rect x="9" y="112" width="{w - 18}" height="30" rx="{RADIUS}" '
                 f'fill="{strip}"/>\n')
    return svg_doc(w, h, body)


def print_frame(w, h, step):
    """Upper enrollment picture: the ridges turn from grey to accent from the bottom up.

    The print is centred 115 pixels from the picture's left so that it stands over the centre of
    the lower picture, which both programs paint 50 pixels further right and 130 wide.
    """
    paths, (x0, y0, x1, y1) = fingerprint(115, 74, 9, 6.2)
    body = ridge_group(paths, RIDGE)
    if step >= 100:
        body += ridge_group(paths, ACCENT)
        body += check_badge(115, 124, 12)
        return svg_doc(w, h, body)
    lit = min(step // 6, SEGMENTS) / SEGMENTS
    if lit > 0:
        top = y1 + 1 - lit * (y1 - y0 + 2)
        defs = (f'<clipPath id="lit"><rect x="0" y="{top:.2f}" width="{w}" '
                f'height="{h - top:.2f}"/></clipPath>\n')
        body += ridge_group(paths, ACCENT, ' clip-path="url(#lit)"')
        return svg_doc(w, h, body, defs)
    return svg_doc(w, h, body)


def bar_frame(w, h, step):
    """Lower enrollment picture: a track of 16 segments, one per 6 percent; full and green at 100."""
    track_h = 16
    ty = (h - track_h) / 2
    body = (f'<rect x="1" y="{ty}" width="{w - 2}" height="{track_h}" rx="{RADIUS}" '
            f'fill="{MIST}"/>\n')
    if step >= 100:
        body += (f'<rect x="1" y="{ty}" width="{w - 2}" height="{track_h}" rx="{RADIUS}" '
                 f'fill="{SUCCESS}"/>\n')
        return svg_doc(w, h, body)
    lit = min(step // 6, SEGMENTS)
    seg_w = (w - 2) / SEGMENTS
    defs = ""
    if lit:
        # the whole pill, cut at the last lit segment: exact for every step, even the first
        defs = (f'<clipPath id="lit"><rect x="0" y="0" width="{1 + lit * seg_w:.2f}" '
                f'height="{h}"/></clipPath>\n')
        body += (f'<rect x="1" y="{ty}" width="{w - 2}" height="{track_h}" rx="{RADIUS}" '
                 f'fill="{ACCENT}" clip-path="url(#lit)"/>\n')
    for k in range(1, SEGMENTS):
        x = 1 + k * seg_w
        colour = ACCENT_LIGHT if k < lit else PAPER
        body += (f'<rect x="{x - 0.5:.2f}" y="{ty + 4}" width="1" height="{track_h - 8}" '
                 f'fill="{colour}"/>\n')
    return svg_doc(w, h, body, defs)


def icon(w, h):
    """The window icon: the fingerprint in white on an accent square (drawn at 256, scaled down)."""
    body = f'<rect x="0" y="0" width="{w}" height="{h}" rx="{w * RADIUS / 40:.1f}" fill="{ACCENT}"/>\n'
    paths, _ = fingerprint(w / 2, h * 0.54, 4, w / 12, stretch=1.2)
    body += (f'<g fill="none" stroke="{WHITE}" stroke-width="{w / 25:.1f}" '
             f'stroke-linecap="round">\n' + "".join(f'<path d="{d}"/>\n' for d in paths) + "</g>\n")
    return svg_doc(w, h, body)


def keyed_background(source_text, w, h):
    """The Windows page background: the shared background inside a rounded outline, with pure red
    outside the outline so that the layered page window shows nothing there. The red corners are
    drawn without anti-aliasing: a blended edge pixel would be neither key nor page."""
    half = STROKE / 2
    outline = (f'<rect x="{half}" y="{half}" width="{w - STROKE}" height="{h - STROKE}" '
               f'rx="{RADIUS}" fill="none" stroke="{LINE}" stroke-width="{STROKE}"/>\n')
    corners = (f'<path fill="{KEY}" fill-rule="evenodd" shape-rendering="crispEdges" '
               f'd="M 0 0 H {w} V {h} H 0 Z M {RADIUS} 0 H {w - RADIUS} '
               f'A {RADIUS} {RADIUS} 0 0 1 {w} {RADIUS} V {h - RADIUS} '
               f'A {RADIUS} {RADIUS} 0 0 1 {w - RADIUS} {h} H {RADIUS} '
               f'A {RADIUS} {RADIUS} 0 0 1 0 {h - RADIUS} V {RADIUS} '
               f'A {RADIUS} {RADIUS} 0 0 1 {RADIUS} 0 Z"/>\n')
    end = source_text.rindex("</svg>")
    return source_text[:end] + outline + corners + source_text[end:]


def drawing_svg(row, src_dir):
    kind = row["drawing"]
    w, h = int(row["width"]), int(row["height"])
    if kind in HAND_DRAWN:
        with open(os.path.join(src_dir, "svg", kind + ".svg"), encoding="utf-8") as f:
            return f.read()
    if kind == "background-keyed":
        with open(os.path.join(src_dir, "svg", "background.svg"), encoding="utf-8") as f:
            return keyed_background(f.read(), w, h)
    if kind == "icon":
        return icon(w, h)
    family, _, arg = kind.partition("-")
    if family == "button":
        return button(w, h, arg)
    if family == "tile":
        return tile(w, h, arg)
    if family == "print":
        return print_frame(w, h, int(arg))
    if family == "bar":
        return bar_frame(w, h, int(arg))
    raise ValueError(f"unknown drawing '{kind}' for {row['file']}")


# --- commands ----------------------------------------------------------------------------------

ICON_SIZES = (16, 32, 48, 256)


def cmd_plan(csv_path):
    """One line per picture for the build: kind (png or ico), SVG name, program, output file."""
    for row in read_inventory(csv_path):
        kind = "ico" if row["file"].endswith(".ico") else "png"
        print("\t".join((kind, svg_name(row), row["program"], row["file"])))


def cmd_svgs(csv_path, src_dir, svg_dir, win_dir):
    rows = read_inventory(csv_path)
    os.makedirs(svg_dir, exist_ok=True)
    for row in rows:
        with open(os.path.join(svg_dir, svg_name(row)), "w", encoding="utf-8") as f:
            f.write(drawing_svg(row, src_dir))
    lines = ["// Pictures of the Windows program, generated by the artwork build step.\n"]
    for row in rows:
        if row["program"] != "win":
            continue
        rtype = "ICON" if row["file"].endswith(".ico") else "PNG"
        path = os.path.join(win_dir, row["file"]).replace("\\", "/")
        lines.append(f'{row["resource"]} {rtype} "{path}"\n')
    os.makedirs(win_dir, exist_ok=True)
    with open(os.path.join(win_dir, "pictures.rc"), "w", encoding="utf-8") as f:
        f.writelines(lines)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def cmd_ico(out, pngs):
    """Packs PNG images into an .ico file (PNG-compressed entries, as Windows reads them)."""
    images = []
    for p in pngs:
        with open(p, "rb") as f:
            images.append(f.read())
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for data in images:
        w, h = png_size(data)
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


def main(argv):
    if len(argv) >= 2 and argv[1] == "plan" and len(argv) == 3:
        cmd_plan(argv[2])
    elif len(argv) == 6 and argv[1] == "svgs":
        cmd_svgs(*argv[2:])
    elif len(argv) >= 4 and argv[1] == "ico":
        cmd_ico(argv[2], argv[3:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
