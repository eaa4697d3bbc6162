#!/usr/bin/env python3
"""The sound record as each face of it spells it agrees with chirpel.h's chirpel_sound: the fields
that `chirpel-cli show --json` prints (the field table's), Lua's ffi.cdef and Python's ctypes
Structure. The bindings also declare each function as the header does. A row that one of them
misses, adds, reorders or types differently fails here."""

import argparse
import ast
import json
import re
import subprocess
import sys

C_TYPES = {"c_int32": "int32_t", "c_uint32": "uint32_t", "c_float": "float", "c_double": "double"}


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def struct_members(text, name):
    """[(type, member)] of `typedef struct NAME { ... } NAME;` in C text."""
    match = re.search(r"typedef\s+struct\s+%s\s*\{(.*?)\}\s*%s\s*;" % (name, name),
                      without_comments(text), re.S)
    if not match:
        raise AssertionError(f"no struct {name} found")
    members = []
    for declaration in match.group(1).split(";"):
        declaration = " ".join(declaration.split())
        if not declaration:
            continue
        kind, first = declaration.rsplit(" ", 1) if "," not in declaration else (None, None)
        if kind is None:
            head, *rest = [part.strip() for part in declaration.split(",")]
            kind, first = head.rsplit(" ", 1)
            members += [(kind, first)] + [(kind, member) for member in rest]
        else:
            members.append((kind, first))
    return members


def prototypes(text):
    """{function: (result, (parameter types...))} of the C declarations in text; parameter names,
    CHIRPEL_API and the status enum's name (an int to a binding) left out."""
    text = without_comments(text).replace("\\\n", " ")
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    text = " ".join(text.replace("CHIRPEL_API", " ").split())
    found = {}
    for result, name, parameters in re.findall(
            r"(?:^|(?<=[;{}]))\s*((?:const\s+)?[A-Za-z_][\w]*\s*\**)\s*(chirpel_\w+)\s*\(([^()]*)\)\s*;",
            text):
        result = result.replace(" ", "").replace("chirpel_status", "int")
        types = []
        for parameter in parameters.split(","):
            parameter = parameter.strip()
            if parameter != "void":
                parameter = re.sub(r"\s*\b\w+$", "", parameter)
            types.append(" ".join(parameter.replace("*", " * ").split()))
        found[name] = (result, tuple(types))
    return found


def lua_cdefs(text):
    return "\n".join(re.findall(r"ffi\.cdef\(\[\[(.*?)\]\]\)", text, re.S))


def snake(name):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), name)


def python_fields(native):
    """SOUND_FIELDS of _native.py, read without importing it (which loads the library)."""
    for node in ast.parse(native).body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "SOUND_FIELDS":
            return [(C_TYPES[item.elts[1].id], item.elts[0].value) for item in node.value.elts]
    raise AssertionError("no SOUND_FIELDS in _native.py")


def python_functions(native):
    for node in ast.parse(native).body:
        if isinstance(node, ast.AnnAssign) or not isinstance(node, ast.Assign):
            continue
        if getattr(node.targets[0], "id", "") == "_FUNCTIONS":
            return {key.value: len(value.elts[1].elts)
                    for key, value in zip(node.value.keys, node.value.values)}
    raise AssertionError("no _FUNCTIONS in _native.py")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--header", required=True)
    parser.add_argument("--lua", required=True)
    parser.add_argument("--python-native", required=True)
    parser.add_argument("--cli", required=True)
    args = parser.parse_args()

    header = open(args.header, encoding="utf-8").read()
    record = struct_members(header, "chirpel_sound")
    failures = []

    def expect(what, got, wanted):
        if got != wanted:
            failures.append(f"{what}:\n  has    {got}\n  header {wanted}")

    if record[0] != ("uint32_t", "size"):
        failures.append(f"chirpel_sound starts with {record[0]}, not its size member")
    fields = record[1:]

    shown = json.loads(subprocess.run([args.cli, "show", "--json", "--code", "A" * 131 + "="],
                                      check=True, capture_output=True, text=True).stdout)
    expect("chirpel-cli show --json's fields, in snake case",
           [snake(name) for name in shown if name != "code"], [name for _, name in fields])

    lua = lua_cdefs(open(args.lua, encoding="utf-8").read())
    expect("lua/chirpel.lua's chirpel_sound", struct_members(lua, "chirpel_sound"), record)
    declared = prototypes(header)
    for name, prototype in prototypes(lua).items():
        expect(f"lua/chirpel.lua's {name}", prototype, declared.get(name))

    native = open(args.python_native, encoding="utf-8").read()
    expect("python's SOUND_FIELDS", python_fields(native), fields)
    for name, count in python_functions(native).items():
        wanted = declared.get(name)
        expect(f"python's argument count of {name}", count,
               None if wanted is None else len([t for t in wanted[1] if t != "void"]))

    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(fields)} fields and {len(declared)} functions agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
