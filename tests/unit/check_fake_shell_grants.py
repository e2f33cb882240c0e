#!/usr/bin/env python3
"""Checks that the page client's fake shell grants what the program grants.

client/test/fake-shell.ts refuses, as the program does, every command that
is not in its GRANTED set. That set must hold exactly the command identifiers
of the reviewed list acl/granted_commands.txt (one a line; lines starting
with '#' are comments). The set's entries are read in the two forms the fake
shell writes them in: a string literal 'plugin:<family>|<command>', and
...['<command>', ...].map((c) => `plugin:<family>|${c}`); any other entry is
an error, so nothing in the set goes unread.

usage: check_fake_shell_grants.py FAKE_SHELL_TS GRANTED_LIST
"""

import re
import sys

from check_report import report

GRANTED_SET = re.compile(r"^export const GRANTED = new Set<string>\(\[(.*?)^\]\);",
                         re.MULTILINE | re.DOTALL)
STRING = r"""'([^'\\\n]*)'|"([^"\\\n]*)\""""
LITERAL = re.compile(r"\s*(?:" + STRING + r")\s*(?:,|$)")
FAMILY_MAP = re.compile(
    r"\s*\.\.\.\[([^\]]*)\]\s*\.map\(\s*\(?\s*(\w+)\s*\)?\s*=>\s*"
    r"`plugin:([A-Za-z0-9_-]+)\|\$\{\2\}`\s*\)\s*(?:,|$)")
NAME = re.compile(r"\s*(?:" + STRING + r")\s*")
LINE_COMMENT = re.compile(r"//[^\n]*")


def fake_shell_grants(path):
    """The identifiers the GRANTED set holds, in its order; and the problems."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    found = GRANTED_SET.search(text)
    if not found:
        return [], [f"{path}: no `export const GRANTED = new Set<string>([ ... ]);` found"]
    body = LINE_COMMENT.sub("", found.group(1))
    identifiers, problems, at = [], [], 0
    while at < len(body):
        if body[at:].strip() == "":
            break
        literal = LITERAL.match(body, at)
        if literal:
            identifiers.append(literal.group(1) if literal.group(1) is not None
                               else literal.group(2))
            at = literal.end()
            continue
        family_map = FAMILY_MAP.match(body, at)
        if family_map:
            names = family_map.group(1).split(",")
            if names and names[-1].strip() == "":
                names.pop()  # a trailing comma
            family = family_map.group(3)
            for name in names:
                read = NAME.fullmatch(name)
                if not read:
                    problems.append(f"{path}: cannot read {name.strip()!r} in the {family} "
                                    "entries of GRANTED as a string")
                    continue
                command = read.group(1) if read.group(1) is not None else read.group(2)
                identifiers.append(f"plugin:{family}|{command}")
            at = family_map.end()
            continue
        rest = body[at:].strip().splitlines()[0]
        problems.append(f"{path}: cannot read this entry of GRANTED: {rest}")
        break
    return identifiers, problems


def listed_grants(path):
    """The reviewed list's identifiers, in its order."""
    with open(path, encoding="utf-8") as file:
        return [line for line in file.read().splitlines() if line and not line.startswith("#")]


def compare(fake, listed, fake_path, list_path):
    """The differences between the two, one message each."""
    differences = []
    seen = set()
    for identifier in fake:
        if identifier in seen:
            differences.append(f"{identifier} is in GRANTED of {fake_path} more than once")
        seen.add(identifier)
    for identifier in sorted(seen - set(listed)):
        differences.append(f"{identifier} is granted by {fake_path} but not listed in {list_path}")
    for identifier in sorted(set(listed) - seen):
        differences.append(f"{identifier} is listed in {list_path} but not granted by {fake_path}")
    return differences


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    fake, problems = fake_shell_grants(argv[1])
    listed = listed_grants(argv[2])
    if not listed:
        problems.append(f"{argv[2]}: no command identifiers found")
    if not fake and not problems:
        problems.append(f"{argv[1]}: GRANTED holds no command identifiers")
    if not problems:
        problems = compare(fake, listed, argv[1], argv[2])
    return report(problems, f"the fake shell grants the {len(listed)} listed commands")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
