#!/usr/bin/env python3
"""Generates the device library's exported forms from exports.in (see the comment there)."""
import sys

SUFFIX = {"N": "", "H": "ByHandle", "HA": "ByHandleA", "HW": "ByHandleW", "LA": "ByLetterA",
          "LW": "ByLetterW", "P": "ByPhysicalDrive"}


def parse(path):
    ops = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5:
                sys.exit(f"{path}:{number}: expected 5 fields")
            op, base, forms, result, params = fields
            plist = []
            for p in filter(None, (x.strip() for x in params.split(","))):
                ptype, name = p.rsplit(" ", 1)
                plist.append((ptype.strip(), name.strip()))
            ops.append((op, base, forms.split(), result, plist))
    return ops


def ctype(ptype, wide):
    if ptype == "text":
        return "const wchar_t*" if wide else "const char*"
    return ptype


def head(form):
    if form.startswith("H") or form == "N":
        return "ARDENO_HANDLE aHandle"
    if form.startswith("L"):
        return "wchar_t aDiskLetter" if form == "LW" else "char aDiskLetter"
    return "unsigned aPhyDevIndex"


def signature(name, form, result, plist):
    wide = form.endswith("W")
    args = [head(form)] + [f"{ctype(t, wide)} {n}" for t, n in plist]
    return f"{result} ARDENO_CALL {name}({', '.join(args)})"


def body(op, name, narrow, form, derived, plist):
    lines = []
    if form == "LW":
        lines.append(f'  if (!ardeno::IsWideLetter(aDiskLetter)) return ardeno::RefuseWideLetter("{name}");')
    if derived:
        args = []
        for t, n in plist:
            if t == "text":
                lines.append(f"  const ardeno::NarrowText {n}_({n});")
                args.append(f"{n}_.get()")
            else:
                args.append(n)
        target = "ardeno::LowByte(aDiskLetter)" if form == "LW" else "aHandle"
        lines.append(f"  return {narrow}({', '.join([target] + args)});")
    else:
        if form.startswith("H") or form == "N":
            target = f'ardeno::Target::Handle(aHandle, "{name}")'
        elif form == "LA":
            target = f'ardeno::Target::Letter(aDiskLetter, "{name}")'
        elif form == "LW":
            target = f'ardeno::Target::Letter(ardeno::LowByte(aDiskLetter), "{name}")'
        else:
            target = f'ardeno::Target::Physical(aPhyDevIndex, "{name}")'
        args = [target] + [n for _, n in plist]
        lines.append(f"  return ardeno::op::{op}({', '.join(args)});")
    return "\n".join(lines)


def main():
    source, header, impl = sys.argv[1:4]
    ops = parse(source)
    decls, defs = [], []
    seen = set()
    for op, base, forms, result, plist in ops:
        names = {}
        for f in forms:
            form, _, given = f.lstrip("~").partition("=")
            if form not in SUFFIX:
                sys.exit(f"unknown form {f} for {op}")
            names[form] = given or f"{base}{SUFFIX[form]}_ArdenoAPI"
        for f in forms:
            derived = f.startswith("~")
            form = f.lstrip("~").partition("=")[0]
            export = names[form]
            narrow = names.get(form[:-1] + "A", "") if derived else ""
            if derived and not narrow:
                sys.exit(f"{export} is derived from a narrow form that {op} does not have")
            sig = signature(export, form, result, plist)
            if export in seen:
                sys.exit(f"{export} is generated twice")
            seen.add(export)
            decls.append(f"ARDENO_API {sig};")
            defs.append(f"{sig} {{\n{body(op, export, narrow, form, derived, plist)}\n}}\n")
    banner = "/* Generated from exports.in by gen_exports.py: do not edit. */\n"
    with open(header, "w", encoding="utf-8") as h:
        h.write(banner + "#ifndef ARDENO_EXPORTS_GEN_H\n#define ARDENO_EXPORTS_GEN_H\n\n")
        h.write("\n".join(decls) + "\n\n#endif\n")
    with open(impl, "w", encoding="utf-8") as c:
        c.write(banner + '#include "ExportSupport.h"\n\nextern "C" {\n\n')
        c.write("\n".join(defs) + '\n}  // extern "C"\n')


if __name__ == "__main__":
    main()
