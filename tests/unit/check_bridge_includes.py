#!/usr/bin/env python3
"""Checks the directions in which the folders of bridge/ include each other.

Every #include in the C++ files of bridge/ and acl/ that names a file of this
project names it by its path from the project's top (bridge/<folder>/<file>)
and lies in a folder that the including folder may use, by the table below.
A file of bridge/ outside the table's folders fails the check too, so a new
folder gets its row before it gets its first file. The compiler cannot tell
these apart: every library of the tree has the project's top as its include
path.

usage: check_bridge_includes.py SOURCE_DIR
"""

import os
import re
import sys

from check_report import report

# What each folder may include besides itself. support and windows sit at the
# bottom, protocol on them, resources and events on protocol (side by side:
# neither includes the other), menus on resources. acl/ depends on nothing of
# the project.
BASE = {"bridge/support", "bridge/windows"}
PROTOCOL = BASE | {"bridge/protocol", "acl"}
MAY_INCLUDE = {
    "acl": set(),
    "bridge/support": set(),
    "bridge/windows": set(),
    "bridge/protocol": BASE | {"acl"},
    "bridge/resources": PROTOCOL,
    "bridge/events": PROTOCOL,
    "bridge/menus": PROTOCOL | {"bridge/resources"},
}

# Headers the build generates for every target (CMakeLists.txt).
GENERATED = {"project_version.hpp"}

CHECKED_TOPS = ("acl", "bridge")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]*)[">]')


def folder_of(path):
    """The table's folder that a project path lies in: acl, or bridge/<folder>."""
    parts = path.split("/")
    if parts[0] == "bridge" and len(parts) > 2:
        return "bridge/" + parts[1]
    if parts[0] == "bridge":
        return "bridge"
    return parts[0]


def project_tops(source_dir):
    """The project's top-level folders, which a project include starts with."""
    return {name for name in os.listdir(source_dir)
            if os.path.isdir(os.path.join(source_dir, name)) and not name.startswith(".")}


def checked_files(source_dir):
    """The C++ files of bridge/ and acl/, as paths from the project's top."""
    for top in CHECKED_TOPS:
        for directory, subdirectories, files in os.walk(os.path.join(source_dir, top)):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(directory, name)
                    yield os.path.relpath(full, source_dir).replace(os.sep, "/")


def problems_of(source_dir, path, tops):
    """The include problems of one file, one message each, and how many of its
    includes name a file of the project."""
    problems, count = [], 0
    folder = folder_of(path)
    allowed = MAY_INCLUDE.get(folder)
    if allowed is None:
        return [f"{path}: {folder}/ is not a folder of the table in check_bridge_includes.py"], 0
    with open(os.path.join(source_dir, path), encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, target = match.groups()
            first = target.split("/")[0]
            if target in GENERATED:
                continue
            if first not in tops:
                if quote == '"':
                    problems.append(f"{path}:{number}: \"{target}\" does not name its folder "
                                    "from the project's top")
                continue  # a system or library header
            count += 1
            if ".." in target.split("/"):
                problems.append(f"{path}:{number}: \"{target}\" climbs with ..")
                continue
            to = folder_of(target)
            if to != folder and to not in allowed:
                problems.append(f"{path}:{number}: {folder}/ may not include {to}/ "
                                f"(\"{target}\")")
    return problems, count


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir = argv[1]
    tops = project_tops(source_dir)
    files = list(checked_files(source_dir))
    problems, includes = [], 0
    for path in files:
        found, count = problems_of(source_dir, path, tops)
        problems += found
        includes += count
    if not files or not includes:
        problems.append(f"{source_dir}: no includes of project files found in bridge/ and acl/")
    return report(problems, f"{includes} includes of project files in {len(files)} files of "
                            "bridge/ and acl/ go the allowed ways")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
