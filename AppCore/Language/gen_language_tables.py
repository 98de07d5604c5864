#!/usr/bin/env python3
"""Turns the language data files (texts/<Language>.lang) into the constant tables of the programs.

  gen_language_tables.py --flavour windows|other --out FILE.cpp DATA_DIR
  gen_language_tables.py --check DATA_DIR          (checks only, writes nothing)

Windows tables hold 144 UI texts in slots of 350 UTF-16 code units; the other build's tables hold
144 UI texts in slots of 350 UTF-8 bytes. Button tables hold 11 captions in slots of 64 units or
bytes. The run fails, naming file and line, when a language misses a row, a text does not fit its
slot, or a row's printf conversions differ from the English row's. The file format is described
in docs/languages.md.
"""

import argparse
import re
import sys
import unicodedata
from pathlib import Path

TEXT_ROWS = {"windows": 144, "other": 144}
BUTTON_ROWS = 11
TEXT_SLOT = 350
BUTTON_SLOT = 64

# Data file name -> (UI-text table, button table or None). English comes first: it is the reference.
LANGUAGES = [
    ("English", "eng_language", "eng_Btnlanguage"),
    ("French", "French_language", "French_Btnlanguage"),
    ("German", "German_language", "German_Btnlanguage"),
    ("Italian", "Italian_language", "Italian_Btnlanguage"),
    ("Spanish", "Spanish_language", "Spanish_Btnlanguage"),
    ("SimplifiedChinese", "chs_language", "chs_Btnlanguage"),
    ("TraditionalChinese", "cht_language", "TraditionalChinese_Btnlanguage"),
    ("Japanese", "jpn_language", None),  # uses the English captions
]

LINE_RE = re.compile(r'^(text|button)\s+(\d+)(?:\s+(win|mac))?\s+"(.*)"\s*$')
# A printf conversion: flags, width, precision, length, conversion letter.
CONVERSION_RE = re.compile(r"%([-+ #0]*)(\d*)(?:\.(\d*))?(hh|h|ll|l|L|z|j|t)?([diouxXeEfgGcsp%])")


class DataError(Exception):
    pass


def unescape(raw, where):
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            if i + 1 >= len(raw):
                raise DataError(f"{where}: lone backslash at the end of the text")
            n = raw[i + 1]
            if n == "n":
                out.append("\n")
            elif n in "\"\\":
                out.append(n)
            else:
                raise DataError(f"{where}: unknown escape \\{n}")
            i += 2
            continue
        if c == '"':
            raise DataError(f'{where}: a quote inside the text must be written \\"')
        if unicodedata.category(c) == "Cc":
            raise DataError(f"{where}: control character U+{ord(c):04X} in the text")
        out.append(c)
        i += 1
    return "".join(out)


def parse_file(path):
    """Returns {(kind, index, variant): (text, line)}; variant is None, 'win' or 'mac'."""
    rows = {}
    try:
        content = path.read_text(encoding="utf-8")
    except UnicodeDecodeError as e:
        raise DataError(f"{path}: not UTF-8 ({e})")
    for number, line in enumerate(content.splitlines(), 1):
        where = f"{path}:{number}"
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        m = LINE_RE.match(line)
        if not m:
            raise DataError(f'{where}: expected  text|button INDEX [win|mac] "TEXT"')
        kind, index, variant, raw = m.group(1), int(m.group(2)), m.group(3), m.group(4)
        key = (kind, index, variant)
        if key in rows:
            raise DataError(f"{where}: {kind} {index} {variant or ''} given twice (first on line {rows[key][1]})")
        limit = TEXT_ROWS["windows"] if kind == "text" else BUTTON_ROWS
        if index >= limit:
            raise DataError(f"{where}: {kind} index {index} is outside 0-{limit - 1}")
        text = unescape(raw, where)
        if not text:
            raise DataError(f"{where}: empty text")
        rows[key] = (text, number)
    return rows


def resolve(rows, kind, index, flavour):
    """The text of one row for one program, with its line number, or None."""
    own = "win" if flavour == "windows" else "mac"
    for variant in (own, None):
        if (kind, index, variant) in rows:
            return rows[(kind, index, variant)]
    return None


def conversions(text):
    """The conversion letters of a printf format, or raises on a stray '%'."""
    found = []
    i = 0
    while True:
        i = text.find("%", i)
        if i < 0:
            return found
        m = CONVERSION_RE.match(text, i)
        if not m:
            raise ValueError(f"stray '%' at position {i}")
        if m.group(5) != "%":
            found.append(m.group(5))
        i = m.end()


def display_width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def slot_units(text, flavour):
    if flavour == "windows":
        return len(text.encode("utf-16-le")) // 2
    return len(text.encode("utf-8"))


def build(data_dir, flavour):
    """Returns [(name, text_table, texts, button_table, buttons)] with every check passed."""
    parsed = {}
    for name, _, _ in LANGUAGES:
        path = data_dir / f"{name}.lang"
        if not path.is_file():
            raise DataError(f"{path}: missing")
        parsed[name] = (path, parse_file(path))

    text_rows = TEXT_ROWS[flavour]
    english_path, english = parsed["English"]
    result = []
    errors = []
    for name, text_table, button_table in LANGUAGES:
        path, rows = parsed[name]
        texts, buttons = [], []
        for kind, count, slot, table in (("text", text_rows, TEXT_SLOT, texts),
                                        ("button", BUTTON_ROWS, BUTTON_SLOT, buttons)):
            if kind == "button" and button_table is None:
                stray = sorted(k[1] for k in rows if k[0] == "button")
                if stray:
                    errors.append(f"{path}: this language has no button table, but buttons {stray} are given")
                continue
            for index in range(count):
                found = resolve(rows, kind, index, flavour)
                if found is None:
                    errors.append(f"{path}: {kind} {index} is missing for the {flavour} build")
                    continue
                text, line = found
                if kind == "button" and flavour == "other" and (kind, index, "mac") not in rows:
                    # Captions of the GTK program are padded to the English caption's width.
                    english_caption = resolve(english, "button", index, "other")
                    if english_caption is not None:
                        pad = display_width(english_caption[0]) - display_width(text)
                        text = text + " " * max(pad, 0)
                units = slot_units(text, flavour)
                if units > slot - 1:
                    errors.append(f"{path}:{line}: {kind} {index} takes {units} units, the slot holds {slot - 1}")
                try:
                    mine = conversions(text)
                except ValueError as e:
                    errors.append(f"{path}:{line}: {kind} {index}: {e}")
                    mine = None
                reference = resolve(english, kind, index, flavour)
                if mine is not None and reference is not None and mine != conversions(reference[0]):
                    errors.append(f"{path}:{line}: {kind} {index} has conversions {mine}, "
                                  f"the English row has {conversions(reference[0])}")
                table.append(text)
        result.append((name, text_table, texts, button_table, buttons))
    if errors:
        raise DataError("\n".join(errors))
    return result


def c_literal(text, flavour):
    out = []
    for c in text:
        if c == "\n":
            out.append("\\n")
        elif c in "\"\\":
            out.append("\\" + c)
        elif " " <= c <= "~":
            out.append(c)
        elif flavour == "windows":
            code = ord(c)
            out.append(f"\\u{code:04x}" if code <= 0xFFFF else f"\\U{code:08x}")
        else:
            out.extend(f"\\{b:03o}" for b in c.encode("utf-8"))
    prefix = "L" if flavour == "windows" else ""
    return f'{prefix}"{"".join(out)}"'


def emit(tables, flavour):
    lines = [
        "// Generated from AppCore/Language/texts by gen_language_tables.py. Do not edit.",
        '#include "Language/LanguageTables.h"',
        "",
        f"static_assert(kLangTextRows == {TEXT_ROWS[flavour]}, \"tables generated for another build\");",
        "",
    ]
    for name, text_table, texts, button_table, buttons in tables:
        lines.append(f"// {name}")
        lines.append(f"const LangChar {text_table}[kLangTextRows][kLangTextSlot] = {{")
        lines.extend(f"    {c_literal(t, flavour)},  // {i}" for i, t in enumerate(texts))
        lines.append("};")
        if button_table is not None:
            lines.append(f"const LangChar {button_table}[kLangButtonRows][kLangButtonSlot] = {{")
            lines.extend(f"    {c_literal(t, flavour)},  // {i}" for i, t in enumerate(buttons))
            lines.append("};")
        lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data_dir", type=Path)
    parser.add_argument("--flavour", choices=sorted(TEXT_ROWS))
    parser.add_argument("--out", type=Path)
    parser.add_argument("--check", action="store_true", help="check both flavours, write nothing")
    args = parser.parse_args()
    try:
        if args.check:
            for flavour in sorted(TEXT_ROWS):
                build(args.data_dir, flavour)
            return 0
        if not args.flavour or not args.out:
            parser.error("--flavour and --out are needed unless --check is given")
        text = emit(build(args.data_dir, args.flavour), args.flavour)
    except DataError as e:
        print(f"language tables: {e}", file=sys.stderr)
        return 1
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(text, encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
