#!/usr/bin/env python3
"""Puts every generated picture on one sheet with its name, for review.

  contact_sheet.py CSV GTK_DIR WIN_DIR OUT.png [RSVG_CONVERT]

Pictures stand on a chequered ground so that transparent parts show; the page backgrounds and the
icon are shown at half size, everything else at full size.
"""

import base64
import csv
import os
import struct
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

SHEET_WIDTH = 1880
MARGIN = 24
GAP = 22
LABEL_FONT = 12
CHAR_WIDTH = 6.8  # rough width of one label character at LABEL_FONT
CORNER = 20  # pixels of a keyed picture's corner shown magnified
CORNER_SHOWN = 240
GROUPS = (
    ("background", "Page backgrounds (shown at 1:2)"),
    ("button", "Button faces (captions are drawn by the programs)"),
    ("tile", "Fingerprint slot tiles"),
    ("other", "Logo, AES badge, swipe illustration, window icon (icon at 1:2)"),
    ("print", "Enrollment: upper picture by progress step"),
    ("bar", "Enrollment: lower picture by progress step"),
)
PROGRAMS = (("win", "Windows program: PNG resources by number"),
            ("gtk", "GTK program: files under its resource folder"))


def group_of(row):
    family = row["drawing"].partition("-")[0]
    return family if family in ("background", "button", "tile", "print", "bar") else "other"


def png_from(path):
    """The PNG bytes to show: the file itself, or the largest image of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    if not path.endswith(".ico"):
        return data
    count = struct.unpack("<H", data[4:6])[0]
    best = max((struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i]) for i in range(count)),
               key=lambda e: e[0] or 256)
    return data[best[7]:best[7] + best[6]]


def label_lines(row):
    name = row["resource"] if row["program"] == "win" else row["file"]
    if row["program"] == "win" and row["file"].endswith(".ico"):
        name += " (ICON)"
    return [name, f"{row['drawing']}  {row['width']}x{row['height']}"]


def cell(row, folder):
    path = os.path.join(folder, row["file"])
    w, h = int(row["width"]), int(row["height"])
    scale = 0.5 if group_of(row) == "background" or row["file"].endswith(".ico") else 1.0
    lines = label_lines(row)
    width = max(w * scale, max(len(t) for t in lines) * CHAR_WIDTH)
    return {"row": row, "path": path, "w": w * scale, "h": h * scale, "lines": lines,
            "width": width, "height": h * scale + 8 + len(lines) * (LABEL_FONT + 3)}


def layout(rows, gtk_dir, win_dir):
    parts = []
    y = MARGIN + 34
    parts.append(f'<text x="{MARGIN}" y="{MARGIN + 14}" font-size="22" font-weight="bold" '
                 f'fill="#2F3B46">Pictures of the two programs ({len(rows)} in the inventory)</text>\n')
    for program, heading in PROGRAMS:
        y += 14
        parts.append(f'<text x="{MARGIN}" y="{y + 18}" font-size="19" font-weight="bold" '
                     f'fill="#285A7A">{escape(heading)}</text>\n')
        y += 32
        folder = win_dir if program == "win" else gtk_dir
        for group, title in GROUPS:
            members = [r for r in rows if r["program"] == program and group_of(r) == group]
            if not members:
                continue
            parts.append(f'<text x="{MARGIN}" y="{y + 14}" font-size="14" fill="#60707E">'
                         f'{escape(title)}</text>\n')
            y += 24
            x = MARGIN
            line_h = 0
            for row in members:
                c = cell(row, folder)
                if x + c["width"] > SHEET_WIDTH - MARGIN and x > MARGIN:
                    x = MARGIN
                    y += line_h + GAP
                    line_h = 0
                parts.append(draw_cell(c, x, y))
                x += c["width"] + GAP
                line_h = max(line_h, c["height"])
                if row["key"] and os.path.isfile(c["path"]):
                    parts.append(draw_corner(c, x, y))
                    x += CORNER_SHOWN + GAP
                    line_h = max(line_h, CORNER_SHOWN + 8 + 2 * (LABEL_FONT + 3))
            y += line_h + GAP + 6
    return parts, y + MARGIN


def draw_corner(c, x, y):
    """The top-left corner of a keyed picture, magnified, so that the colour key can be seen."""
    data = base64.b64encode(png_from(c["path"])).decode("ascii")
    w, h = int(c["row"]["width"]), int(c["row"]["height"])
    ty = y + CORNER_SHOWN + 8 + LABEL_FONT + 3
    return (f'<svg x="{x}" y="{y}" width="{CORNER_SHOWN}" height="{CORNER_SHOWN}" '
            f'viewBox="0 0 {CORNER} {CORNER}"><image width="{w}" height="{h}" '
            f'image-rendering="optimizeSpeed" href="data:image/png;base64,{data}"/></svg>\n'
            f'<text x="{x}" y="{ty}" font-size="{LABEL_FONT}" fill="#2F3B46">'
            f'{escape(label_lines(c["row"])[0])}: top-left corner x{CORNER_SHOWN // CORNER}</text>\n'
            f'<text x="{x}" y="{ty + LABEL_FONT + 3}" font-size="{LABEL_FONT}" fill="#7A8793">'
            f'pure red = colour key (see-through)</text>\n')


def draw_cell(c, x, y):
    if os.path.isfile(c["path"]):
        data = base64.b64encode(png_from(c["path"])).decode("ascii")
        picture = (f'<rect x="{x}" y="{y}" width="{c["w"]}" height="{c["h"]}" fill="url(#chequer)"/>\n'
                   f'<image x="{x}" y="{y}" width="{c["w"]}" height="{c["h"]}" '
                   f'preserveAspectRatio="none" href="data:image/png;base64,{data}"/>\n')
    else:
        picture = (f'<rect x="{x}" y="{y}" width="{c["w"]}" height="{c["h"]}" fill="none" '
                   f'stroke="#C0392B" stroke-width="2" stroke-dasharray="4 3"/>\n')
        c["lines"] = c["lines"] + ["MISSING"]
    text = ""
    ty = y + c["h"] + 8
    for i, line in enumerate(c["lines"]):
        ty += LABEL_FONT + 3
        colour = "#2F3B46" if i == 0 else "#7A8793"
        text += (f'<text x="{x}" y="{ty}" font-size="{LABEL_FONT}" fill="{colour}">'
                 f'{escape(line)}</text>\n')
    return picture + text


def main(argv):
    if len(argv) not in (5, 6):
        sys.stderr.write(__doc__)
        return 2
    csv_path, gtk_dir, win_dir, out = argv[1:5]
    rsvg = argv[5] if len(argv) == 6 else "rsvg-convert"
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    parts, height = layout(rows, gtk_dir, win_dir)
    svg = (f'<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<svg xmlns="http://www.w3.org/2000/svg" width="{SHEET_WIDTH}" height="{height:.0f}" '
           f'font-family="DejaVu Sans">\n<defs><pattern id="chequer" width="16" height="16" '
           f'patternUnits="userSpaceOnUse"><rect width="16" height="16" fill="#FFFFFF"/>'
           f'<rect width="8" height="8" fill="#E4E4E4"/><rect x="8" y="8" width="8" height="8" '
           f'fill="#E4E4E4"/></pattern></defs>\n'
           f'<rect width="100%" height="100%" fill="#FAFAFA"/>\n' + "".join(parts) + "</svg>\n")
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False, encoding="utf-8") as f:
        f.write(svg)
        sheet_svg = f.name
    try:
        subprocess.run([rsvg, "-o", out, sheet_svg], check=True)
    finally:
        os.unlink(sheet_svg)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
