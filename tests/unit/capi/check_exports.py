#!/usr/bin/env python3
"""Compares what the device library exports with the committed list of its exported names.

  check_exports.py --list FILE --so LIB.so --nm NM --map exports.map
      the dynamic symbols the shared library defines (nm -D --defined-only); each must carry the
      version node of the export map.
  check_exports.py --list FILE [--list FILE ...] --dll LIB.dll
      the names of the DLL's export table, read from the file itself.

Several lists are taken together; a name may stand in one of them only.

Prints every name that vanished from the library and every name that appeared in it; exit 1 when
anything differs.
"""
import argparse
import re
import struct
import subprocess
import sys


def listed(path):
    with open(path, encoding="utf-8") as f:
        names = [line.strip() for line in f if line.strip()]
    if names != sorted(set(names)):
        sys.exit(f"{path}: keep the names sorted, each once")
    return set(names)


def version_node(map_path):
    with open(map_path, encoding="utf-8") as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    nodes = re.findall(r"^\s*([A-Za-z_][\w.]*)\s*\{", text, flags=re.M)
    if len(nodes) != 1:
        sys.exit(f"{map_path}: expected one version node, found {nodes or 'none'}")
    return nodes[0]


def shared_object_exports(nm, library, node):
    """The defined dynamic symbols; a problem for each one outside the version node."""
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    names, problems, node_seen = set(), [], False
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, symbol = fields[-2], fields[-1]
        if kind == "A" and symbol == node:
            node_seen = True
            continue
        name, at, version = symbol.partition("@")
        if version.lstrip("@") != node:
            problems.append(f"{name} is exported {'as version ' + version.lstrip('@') if at else 'without a version'}"
                            f", not in {node}")
        names.add(name)
    if not node_seen:
        problems.append(f"the library defines no version node {node}")
    return names, problems


def dll_exports(path):
    """The names of a PE file's export directory."""
    with open(path, "rb") as f:
        image = f.read()

    def u16(at):
        return struct.unpack_from("<H", image, at)[0]

    def u32(at):
        return struct.unpack_from("<I", image, at)[0]

    pe = u32(0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    magic = u16(optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        sys.exit(f"{path}: unknown optional header 0x{magic:x}")
    export_rva = u32(directories)
    table = optional + optional_size
    spans = [(u32(s + 12), max(u32(s + 8), u32(s + 16)), u32(s + 20)) for s in (table + 40 * i for i in range(sections))]

    def offset(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        sys.exit(f"{path}: address 0x{rva:x} lies in no section")

    if export_rva == 0:
        return set()
    directory = offset(export_rva)
    count, names_rva = u32(directory + 24), u32(directory + 32)
    names = set()
    for i in range(count):
        start = offset(u32(offset(names_rva) + 4 * i))
        names.add(image[start:image.index(b"\0", start)].decode("ascii"))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", required=True, action="append")
    parser.add_argument("--so")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--map")
    parser.add_argument("--dll")
    args = parser.parse_args()
    expected = set()
    for path in args.list:
        names = listed(path)
        if expected & names:
            sys.exit(f"{path} repeats names of another list: {', '.join(sorted(expected & names))}")
        expected |= names
    if args.so:
        if not args.map:
            parser.error("--so needs --map")
        actual, problems = shared_object_exports(args.nm, args.so, version_node(args.map))
        library = args.so
    elif args.dll:
        actual, problems = dll_exports(args.dll), []
        library = args.dll
    else:
        parser.error("name a library with --so or --dll")
    for name in sorted(expected - actual):
        print(f"vanished: {name}")
    for name in sorted(actual - expected):
        print(f"appeared: {name}")
    for problem in problems:
        print(f"version: {problem}")
    if expected != actual or problems:
        print(f"{library} does not export what {' and '.join(args.list)} list: change the library back, or "
              "change the list in the same commit when the interface is meant to change.")
        return 1
    print(f"{len(actual)} exported names as listed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
