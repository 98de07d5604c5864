#!/usr/bin/env python3
"""Writes the agreement texts in the encoding a program reads them in.

  encode_agreements.py --encoding cp1252 --crlf --out-dir DIR English.txt French.txt ...

The texts are kept in UTF-8. The Windows program reads them in the system's ANSI code page, so
its copies are converted (Western European, cp1252, with CRLF line ends); the GTK program reads
UTF-8 and gets them unchanged. A character the target encoding cannot hold fails the build.
"""

import argparse
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--encoding", default="utf-8")
    parser.add_argument("--crlf", action="store_true", help="end lines with CR LF")
    parser.add_argument("--out-dir", type=Path, required=True)
    parser.add_argument("sources", type=Path, nargs="+")
    args = parser.parse_args()
    args.out_dir.mkdir(parents=True, exist_ok=True)
    for source in args.sources:
        try:
            text = source.read_text(encoding="utf-8")
            lines = text.splitlines()
            body = ("\r\n" if args.crlf else "\n").join(lines) + ("\r\n" if args.crlf else "\n")
            data = body.encode(args.encoding)
        except (UnicodeDecodeError, UnicodeEncodeError) as e:
            print(f"agreement texts: {source}: {e}", file=sys.stderr)
            return 1
        (args.out_dir / source.name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
