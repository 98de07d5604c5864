#!/usr/bin/env python3
"""Checks the generated pictures against the inventory and the pages' rules.

  check.py CSV GTK_DIR WIN_DIR [CONVERT]

- the inventory names every picture the pages load, under the names and numbers they use;
- every picture exists with the inventory's size;
- pure red (255, 0, 0) appears only in pictures that carry the colour key: those are opaque, red
  where the page is meant to be see-through, and have no half-red edge pixels;
- the Windows resource fragment lists exactly the Windows pictures;
- the enrollment frames change monotonically with progress, in the order the pages pick them.

Pixels are decoded with ImageMagick (CONVERT, default "convert").
"""

import csv
import os
import struct
import subprocess
import sys

GTK_STEPS = (0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 96, 100)

# The names the pages load. Windows: PNG resources by number, plus the window icon.
REQUIRED_WIN = {159, 216, 165, 166, 167, 217, 225, 226, 227, 228, 234, 235, 128} | set(range(168, 204))
REQUIRED_GTK = {
    "TessaranBK.png",
    "res/Button_Temp/TEMP_NOR.PNG",
    "res/Button_Temp/Long_BtnTemp.png",
    "res/Button/WideBtn.png",
    "res/256-bit_AES_Icon.png",
    "res/FP1.png",
    "res/FP2.png",
    "res/FP3.png",
} | {f"res/FPList/Max - Red/{s}.png" for s in GTK_STEPS} | {f"res/FPList/Per/{s}.png" for s in GTK_STEPS}

# Sizes the layouts fix (the rest are ours to choose and only have to match the inventory).
FIXED_SIZES = {
    ("gtk", "TessaranBK.png"): (880, 540),
    ("gtk", "res/Button_Temp/TEMP_NOR.PNG"): (120, 40),
    ("gtk", "res/Button_Temp/Long_BtnTemp.png"): (140, 38),
    ("gtk", "res/Button/WideBtn.png"): (145, 62),
    ("gtk", "res/256-bit_AES_Icon.png"): (100, 50),
    ("win", "216"): (55, 40),
    ("win", "226"): (110, 30),
    ("win", "227"): (110, 30),
    ("win", "228"): (110, 30),
    ("win", "234"): (150, 70),
    ("win", "235"): (130, 30),
}

ICON_SIZES = {16, 32, 48, 256}


class Failures:
    def __init__(self):
        self.items = []

    def add(self, where, what):
        self.items.append(f"{where}: {what}")


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def ico_sizes(data):
    """Sizes of the PNG images in an .ico file, or None when it is not one."""
    if len(data) < 6 or struct.unpack("<HHH", data[:6])[:2] != (0, 1):
        return None
    count = struct.unpack("<H", data[4:6])[0]
    sizes = set()
    for i in range(count):
        entry = data[6 + 16 * i: 22 + 16 * i]
        if len(entry) < 16:
            return None
        w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", entry)
        size = png_size(data[offset:offset + length])
        if size is None or size != (w or 256, h or 256):
            return None
        sizes.add(size[0])
    return sizes


def rgba_pixels(convert, path, w, h):
    raw = subprocess.run([convert, path, "-depth", "8", "rgba:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    if len(raw) != w * h * 4:
        raise ValueError(f"decoded {len(raw)} bytes, expected {w * h * 4}")
    return raw


def red_report(raw):
    """Counts of opaque-or-partly-opaque pure red pixels, near-red fringe pixels and non-opaque
    pixels, and whether the first pixel is pure opaque red."""
    red = fringe = translucent = 0
    r, g, b, a = raw[0::4], raw[1::4], raw[2::4], raw[3::4]
    for pr, pg, pb, pa in zip(r, g, b, a):
        if pa != 255:
            translucent += 1
        if pa == 0:
            continue
        if pr == 255 and pg == 0 and pb == 0:
            red += 1
        elif pr >= 192 and pg <= 64 and pb <= 64:
            fringe += 1
    corner_red = raw[:4] == b"\xff\x00\x00\xff"
    return red, fringe, translucent, corner_red


def check_inventory(rows, fail):
    win = {}
    gtk = set()
    for row in rows:
        where = f"{row['program']} {row['resource'] or row['file']}"
        if row["program"] == "win":
            try:
                number = int(row["resource"])
            except ValueError:
                fail.add(where, "Windows picture without a resource number")
                continue
            if number in win:
                fail.add(where, "resource number listed twice")
            win[number] = row
        elif row["program"] == "gtk":
            if row["file"] in gtk:
                fail.add(where, "file listed twice")
            gtk.add(row["file"])
        else:
            fail.add(where, f"unknown program '{row['program']}'")
        if row["key"] not in ("", "red"):
            fail.add(where, f"unknown key '{row['key']}'")
        fixed = FIXED_SIZES.get((row["program"], row["resource"] or row["file"]))
        if fixed and (int(row["width"]), int(row["height"])) != fixed:
            fail.add(where, f"inventory size {row['width']}x{row['height']}, the layout needs {fixed[0]}x{fixed[1]}")
    for number in sorted(REQUIRED_WIN - set(win)):
        fail.add(f"win {number}", "missing from the inventory")
    for name in sorted(REQUIRED_GTK - gtk):
        fail.add(f"gtk {name}", "missing from the inventory")
    return win


def check_picture(row, folder, convert, fail):
    where = f"{row['program']} {row['resource'] or row['file']}"
    path = os.path.join(folder, row["file"])
    if not os.path.isfile(path):
        fail.add(where, f"not generated ({path})")
        return None
    with open(path, "rb") as f:
        data = f.read()
    w, h = int(row["width"]), int(row["height"])
    if row["file"].endswith(".ico"):
        sizes = ico_sizes(data)
        if sizes != ICON_SIZES:
            fail.add(where, f"icon images {sorted(sizes) if sizes else 'unreadable'}, expected {sorted(ICON_SIZES)}")
        return None
    if png_size(data) != (w, h):
        fail.add(where, f"size {png_size(data)}, expected {(w, h)}")
        return None
    raw = rgba_pixels(convert, path, w, h)
    red, fringe, translucent, corner_red = red_report(raw)
    if row["key"] == "red":
        if not corner_red:
            fail.add(where, "keyed picture without pure red in its corner")
        if translucent:
            fail.add(where, f"keyed picture has {translucent} pixels that are not opaque")
        if fringe:
            fail.add(where, f"{fringe} half-red edge pixels next to the colour key")
    elif red:
        fail.add(where, f"{red} pure red pixels in a picture without colour key")
    return raw


def step_of(row):
    family, _, step = row["drawing"].partition("-")
    return family, int(step)


def check_frames(rows, pictures, fail):
    """Frames must change monotonically with progress: each differs from the first frame in no
    fewer pixels than the one before it, and the last differs from the first."""
    sequences = {}
    for row in rows:
        family = row["drawing"].partition("-")[0]
        if family in ("print", "bar"):
            sequences.setdefault((row["program"], family), []).append(row)
    for (program, family), seq in sorted(sequences.items()):
        if program == "win":
            # The page paints frame 168 + 1 + p // 6 for 0 <= p <= 95, the first for 96-99 and
            # the last for 100: frame 169 + k must show step 6k.
            seq.sort(key=lambda r: int(r["resource"]))
            expected = [0] + [6 * k for k in range(16)] + [100]
            numbers = [int(r["resource"]) for r in seq]
            base = 168 if family == "print" else 186
            if numbers != list(range(base, base + 18)) or [step_of(r)[1] for r in seq] != expected:
                fail.add(f"win {family}", "frames do not show the steps the page picks by number")
        else:
            seq.sort(key=lambda r: step_of(r)[1])
            names = [os.path.splitext(os.path.basename(r["file"]))[0] for r in seq]
            if names != [str(s) for s in GTK_STEPS] or [step_of(r)[1] for r in seq] != list(GTK_STEPS):
                fail.add(f"gtk {family}", "frame files do not match the progress steps")
        if not all(id(r) in pictures for r in seq):
            continue  # already reported as missing or of the wrong size
        first = pictures[id(seq[0])]
        previous = -1
        for row in seq:
            raw = pictures[id(row)]
            changed = sum(1 for i in range(0, len(raw), 4) if raw[i:i + 4] != first[i:i + 4])
            if changed < previous:
                fail.add(f"{program} {row['resource'] or row['file']}", "shows less progress than the frame before it")
            previous = changed
        if previous <= 0:
            fail.add(f"{program} {family}", "the last frame looks like the first")


def check_rc(win_rows, win_dir, fail):
    path = os.path.join(win_dir, "pictures.rc")
    if not os.path.isfile(path):
        fail.add("pictures.rc", "not generated")
        return
    listed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0].isdigit():
                listed[int(parts[0])] = (parts[1], parts[2].strip().strip('"'))
    for number, row in win_rows.items():
        rtype = "ICON" if row["file"].endswith(".ico") else "PNG"
        want = (rtype, os.path.join(win_dir, row["file"]))
        if listed.get(number) != want:
            fail.add(f"pictures.rc {number}", f"lists {listed.get(number)}, expected {want}")
    for number in sorted(set(listed) - set(win_rows)):
        fail.add(f"pictures.rc {number}", "not in the inventory")


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    csv_path, gtk_dir, win_dir = argv[1:4]
    convert = argv[4] if len(argv) == 5 else "convert"
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    fail = Failures()
    win_rows = check_inventory(rows, fail)
    pictures = {}
    for row in rows:
        raw = check_picture(row, gtk_dir if row["program"] == "gtk" else win_dir, convert, fail)
        if raw is not None:
            pictures[id(row)] = raw
    check_frames(rows, pictures, fail)
    check_rc(win_rows, win_dir, fail)
    for item in fail.items:
        print("FAIL", item)
    print(f"{len(rows)} pictures in the inventory, {len(pictures)} decoded, {len(fail.items)} failures")
    return 1 if fail.items else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
