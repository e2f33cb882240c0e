#!/usr/bin/env python3
"""Checks that the page client's reserved names match the native side's.

client/src/names.ts spells again, for the page, names that the C++ code
spells in acl/reserved_names.hpp (and a few bridge headers). Every string
constant exported by names.ts must equal the C++ string constant of the same
name: NAME_IN_CAPS becomes name_in_caps, unless the table below names the
C++ constant otherwise.

usage: check_page_names.py NAMES_TS CPP_HEADER...
"""

import re
import sys

from check_report import report

# names.ts constants whose C++ counterpart has another name.
CPP_NAME_OF = {
    "TO_IPC": "to_ipc_method",
}

TS_EXPORT = re.compile(r"^export\s+const\s+(\w+)\b(.*)$", re.MULTILINE)
TS_STRING = re.compile(r"""^\s*(?::\s*string\s*)?=\s*(?:'([^'\\\n]*)'|"([^"\\\n]*)")\s*;\s*(?://.*)?$""")
CPP_CONSTANT = re.compile(
    r"constexpr\s+std::string_view\s+(\w+)\s*=\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+);")
CPP_PIECE = re.compile(r"\"((?:[^\"\\\n]|\\.)*)\"")


def page_names(path):
    """The string constants names.ts exports; an export it cannot read is an error."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    names, problems = {}, []
    for match in TS_EXPORT.finditer(text):
        name, rest = match.group(1), match.group(2)
        value = TS_STRING.match(rest)
        if not value:
            problems.append(f"{path}: cannot read {name} as a plain string constant: {rest.strip()}")
            continue
        names[name] = value.group(1) if value.group(1) is not None else value.group(2)
    return names, problems


def native_names(paths):
    """The string_view constants of the headers: name -> [(value, path)]."""
    constants, problems = {}, []
    for path in paths:
        with open(path, encoding="utf-8") as file:
            text = file.read()
        for match in CPP_CONSTANT.finditer(text):
            pieces = CPP_PIECE.findall(match.group(2))
            if any("\\" in piece for piece in pieces):
                problems.append(f"{path}: {match.group(1)} has an escape sequence this check "
                                "does not decode")
                continue
            constants.setdefault(match.group(1), []).append(("".join(pieces), path))
    return constants, problems


def compare(page, native):
    """The differences between the two sides, one message each."""
    differences = []
    for name, value in page.items():
        cpp_name = CPP_NAME_OF.get(name, name.lower())
        found = native.get(cpp_name, [])
        if not found:
            differences.append(f"{name} = {value!r} in names.ts has no C++ string constant "
                               f"{cpp_name}")
        elif len(found) > 1:
            places = ", ".join(f"{path} ({text!r})" for text, path in found)
            differences.append(f"{name}: C++ constant {cpp_name} is defined more than once: "
                               f"{places}")
        elif found[0][0] != value:
            differences.append(f"{name} = {value!r} in names.ts, but {cpp_name} = "
                               f"{found[0][0]!r} in {found[0][1]}")
    return differences


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    page, page_problems = page_names(argv[1])
    native, native_problems = native_names(argv[2:])
    problems = page_problems + native_problems
    if not page:
        problems.append(f"{argv[1]}: no exported string constants found")
    problems += compare(page, native)
    return report(problems,
                  f"{len(page)} page names match the C++ constants: {', '.join(sorted(page))}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
