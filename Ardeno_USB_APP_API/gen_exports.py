#!/usr/bin/env python3
"""Generates the device library's exported forms from exports.in (see the comment there)."""
import re
import sys

SUFFIX = {"N": "", "H": "ByHandle", "HA": "ByHandleA", "HW": "ByHandleW", "LA": "ByLetterA",
          "LW": "ByLetterW", "P": "ByPhysicalDrive", "A": "A", "W": "W"}
HEAD = {"N": ("ARDENO_HANDLE", "aHandle"), "H": ("ARDENO_HANDLE", "aHandle"), "HA": ("ARDENO_HANDLE", "aHandle"),
        "HW": ("ARDENO_HANDLE", "aHandle"), "LA": ("letter", "aDiskLetter"), "LW": ("letter", "aDiskLetter"),
        "P": ("unsigned", "aPhyDevIndex")}
LETTERS = re.compile(r"^letters\[(\w+)\]$")
# At most this many letters pass through a twin's letter array: one for each drive letter.
LETTER_ROOM = 26


class Param:
    def __init__(self, kind, name, required):
        self.kind, self.name, self.required = kind, name, required
        match = LETTERS.match(kind)
        self.count = match.group(1) if match else None

    def ctype(self, wide):
        char = "wchar_t" if wide else "char"
        if self.kind == "text":
            return f"const {char}*"
        if self.kind == "letter":
            return char
        if self.kind == "letter*" or self.count:
            return f"{char}*"
        return self.kind

    def converted(self):
        """True for the kinds whose C type depends on the width."""
        return self.kind in ("text", "letter", "letter*") or self.count is not None

    def pointer(self):
        return self.kind.endswith("*") or self.kind == "text" or self.count is not None


class Form:
    def __init__(self, code, name, written, twin, params):
        self.code, self.name, self.written, self.twin, self.params = code, name, written, twin, params

    @property
    def wide(self):
        return self.code.endswith("W")

    def signature(self, result):
        args = ", ".join(f"{p.ctype(self.wide)} {p.name}" for p in self.params) or "void"
        return f"{result} ARDENO_CALL {self.name}({args})"


def fail(where, text):
    sys.exit(f"{where}: {text}")


def parse_params(where, text):
    params = []
    for item in filter(None, (x.strip() for x in text.split(","))):
        if " " not in item:
            fail(where, f"parameter '{item}' has no name")
        kind, name = (x.strip() for x in item.rsplit(" ", 1))
        required = name.endswith("!")
        params.append(Param(kind, name.rstrip("!"), required))
    names = {p.name for p in params}
    for p in params:
        if p.count and p.count not in names:
            fail(where, f"{p.name} counts its letters in {p.count}, which is no parameter")
    return params


def parse(path):
    ops = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{number}"
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5:
                fail(where, "expected 5 fields")
            op, base, forms, result, params = fields
            result, _, refusal = result.partition(":")
            ops.append((where, op, base, forms.split(), result.strip(), refusal.strip(), parse_params(where, params)))
    return ops


def make_forms(where, op, base, codes, params):
    forms = {}
    for f in codes:
        written, twin = f.startswith("*"), f.startswith("~")
        code, _, given = f.lstrip("*~").partition("=")
        if code not in SUFFIX:
            fail(where, f"unknown form {f}")
        if code in forms:
            fail(where, f"form {code} is listed twice")
        if written and op != "-":
            fail(where, f"{f}: only an operation written by hand ('-') has forms written by hand")
        head = [Param(*HEAD[code], False)] if code in HEAD else []
        forms[code] = Form(code, given or f"{base}{SUFFIX[code]}_ArdenoAPI", written, twin, head + params)
    for form in forms.values():
        if op == "-" and not form.written and not form.twin:
            fail(where, f"{form.name}: an operation written by hand has only forms written by hand and twins")
        if form.twin and (form.code[-1] not in "AW" or other_width(form) not in forms):
            fail(where, f"{form.name} is a twin of a form of the other width that {base} does not have")
        if op == "-" and form.twin and not forms[other_width(form)].written:
            fail(where, f"{form.name} is a twin of a form that is not written by hand")
    if op != "-" and any(p.required or p.kind != "text" and p.converted() for p in params):
        fail(where, "letter parameters and '!' belong to twins of forms written by hand")
    return forms


def other_width(form):
    return form.code[:-1] + ("A" if form.wide else "W")


def refuse(form, refusal):
    extra = f", {refusal}" if refusal else ""
    return f'return ardeno::RefuseArgument("{form.name}"{extra});'


def operation_body(op, form, refusal):
    """A form of an operation: the operation on the form's target, named by the form's export."""
    lines = []
    if form.code == "LW":
        lines.append(f"  if (!ardeno::IsLetter(aDiskLetter)) {refuse(form, refusal)}")
    args = []
    for p in form.params[1:]:
        if p.kind == "text" and form.wide:
            if not form.twin:
                sys.exit(f"{form.name}: a wide text reaches the operation only through a twin (~)")
            lines.append(f"  const ardeno::NarrowText {p.name}_({p.name});")
            args.append(f"{p.name}_.get()")
        else:
            args.append(p.name)
    if form.code.startswith("H") or form.code == "N":
        target = f'ardeno::Target::Handle(aHandle, "{form.name}")'
    elif form.code.startswith("L"):
        letter = "ardeno::OtherWidth(aDiskLetter)" if form.wide else "aDiskLetter"
        target = f'ardeno::Target::Letter({letter}, "{form.name}")'
    else:
        target = f'ardeno::Target::Physical(aPhyDevIndex, "{form.name}")'
    lines.append(f"  return ardeno::op::{op}({', '.join([target] + args)});")
    return lines


def twin_body(form, written, result, refusal):
    """The twin of a form written by hand: checks, converts, calls it, converts the letters back."""
    checks, lines, args, after = [], [], [], []
    text_class = "ardeno::NarrowText" if form.wide else "ardeno::WideText"
    char = "wchar_t" if written.wide else "char"
    counts = {p.count: p for p in form.params if p.count}
    for p in form.params:
        if p.kind == "letter":
            checks.append(f"!ardeno::IsLetter({p.name})")
        elif p.pointer() and (p.required or p.kind == "letter*" or p.count or p.name in counts):
            checks.append(f"{p.name} == nullptr")
        if p.kind == "text":
            lines.append(f"  const {text_class} {p.name}_({p.name});")
            args.append(f"{p.name}_.get()")
        elif p.kind == "letter":
            args.append(f"ardeno::OtherWidth({p.name})")
        elif p.kind == "letter*":
            lines.append(f"  {char} {p.name}_ = 0;")
            args.append(f"&{p.name}_")
            after.append(f"    *{p.name} = ardeno::OtherWidth({p.name}_);")
        elif p.count:
            lines.append(f"  {char} {p.name}_[{LETTER_ROOM}] = {{}};")
            args.append(f"{p.name}_")
            after.append(f"    ardeno::CopyLetters({p.name}_, {p.count}_, {p.name});")
        elif p.name in counts:
            lines.append(f"  unsigned {p.name}_ = *{p.name} < {LETTER_ROOM}u ? *{p.name} : {LETTER_ROOM}u;")
            args.append(f"&{p.name}_")
            after.append(f"    *{p.name} = {p.name}_;")
        else:
            args.append(p.name)
    head = [f"  if ({' || '.join(checks)}) {refuse(form, refusal)}"] if checks else []
    call = f"{written.name}({', '.join(args)})"
    if not after:
        return head + lines + [f"  return {call};"]
    # Outputs are converted back only when the form written by hand succeeded.
    return head + lines + [f"  const {result} result = {call};", "  if (result == kErrSuccess) {"] + after + \
        ["  }", "  return result;"]


def main():
    source, header, impl = sys.argv[1:4]
    decls, defs = [], []
    seen = set()
    for where, op, base, codes, result, refusal, params in parse(source):
        forms = make_forms(where, op, base, codes, params)
        for form in forms.values():
            if form.name in seen:
                fail(where, f"{form.name} is generated twice")
            seen.add(form.name)
            if form.written:
                continue  # declared in Ardeno_USB_APP_API.h with the code written by hand
            sig = form.signature(result)
            if op == "-":
                body = twin_body(form, forms[other_width(form)], result, refusal)
            else:
                decls.append(f"ARDENO_API {sig};")
                body = operation_body(op, form, refusal)
            defs.append(f"{sig} {{\n" + "\n".join(body) + "\n}\n")
    banner = "/* Generated from exports.in by gen_exports.py: do not edit. */\n"
    with open(header, "w", encoding="utf-8") as h:
        h.write(banner + "#ifndef ARDENO_EXPORTS_GEN_H\n#define ARDENO_EXPORTS_GEN_H\n\n")
        h.write("\n".join(decls) + "\n\n#endif\n")
    with open(impl, "w", encoding="utf-8") as c:
        c.write(banner + '#include "ExportSupport.h"\n\nextern "C" {\n\n')
        c.write("\n".join(defs) + '\n}  // extern "C"\n')


if __name__ == "__main__":
    main()
