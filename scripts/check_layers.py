#!/usr/bin/env python3
"""Checks that no source folder includes a header of a folder above it.

Every `#include "..."` under src/ and python/src is resolved to the folder of
the header it names; the include is an offence when that folder comes later in
LAYERS than the including file's folder. Each offence is printed as
"file:line: includes header (folder -> later folder)" and the exit status is 1.
A folder missing from LAYERS is an offence as well, so a new folder has to be
given its place. Headers that resolve outside the two trees (generated files,
system headers written with quotes) are not checked.

Usage: scripts/check_layers.py [repository root]
"""

import os
import re
import sys

# From the bottom up: a folder may include its own headers and those of every
# folder before it. "." is the root of src (the compile pipeline). Files
# directly in src/runtime are "runtime"; its inner folders are listed apart.
LAYERS = [
    "support",
    "json",
    "types",             # the type model
    "model",             # values, the in-memory graph, graph access
    "syntax",
    "parser",
    "typing",            # the type checker, inference, validation, printer
    "elaborate",
    "optimizer",
    ".",                 # compile
    "pager",
    "store",             # the database file, LazyGraphStore, the catalog
    "runtime",           # rows, bindings, budget, comparisons
    "runtime/engine",    # expression evaluation, the matcher, joins, row operators
    "runtime/columns",   # property columns and the column scan
    "runtime/plan",      # the physical plan of a statement
    "runtime/exec",      # the executor built from a plan
    "runtime/driver",    # the statement driver (`Runtime`) over plan and executor
    "runtime/ltj",       # the join engine
    "vector",
    "runtime/vsearch",   # vector search over the runtime
    "runtime/dm",        # data manipulation statements
    "python/src",        # the Python extension module
]

# Upward includes let through, as (including file, included header); none
# are, and none may be added.
ALLOWED = set()

TREES = ("src", "python/src")
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(root, path):
    """The LAYERS name of the folder holding `path` (absolute), or None when
    the path lies outside both trees."""
    rel = os.path.relpath(path, root).replace(os.sep, "/")
    if rel.startswith("python/src/"):
        return "python/src"
    if rel.startswith("src/"):
        return os.path.dirname(rel[len("src/"):]) or "."
    return None


def resolve(root, including_dir, name):
    """The file that a quoted include names: beside the including file first,
    then on the include path (src, python/src); None when it is in neither."""
    for base in (including_dir, os.path.join(root, "src"), os.path.join(root, "python/src")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def check(root):
    rank = {name: i for i, name in enumerate(LAYERS)}
    offences = []
    seen_allowed = set()
    for tree in TREES:
        for directory, dirs, files in os.walk(os.path.join(root, tree)):
            dirs.sort()
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file_name)
                rel_path = os.path.relpath(path, root).replace(os.sep, "/")
                source = folder_of(root, path)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for line_no, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header = match.group(1)
                        target_path = resolve(root, directory, header)
                        if target_path is None:
                            continue
                        target = folder_of(root, target_path)
                        if target is None or target == source:
                            continue
                        where = f"{rel_path}:{line_no}: includes {header}"
                        if source not in rank or target not in rank:
                            unknown = source if source not in rank else target
                            offences.append(f"{where} (folder {unknown} has no place in the order)")
                        elif rank[target] > rank[source]:
                            if (rel_path, header) in ALLOWED:
                                seen_allowed.add((rel_path, header))
                            else:
                                offences.append(f"{where} ({source} -> later folder {target})")
    for rel_path, header in sorted(ALLOWED - seen_allowed):
        print(f"note: the allowed include {rel_path} -> {header} is gone; drop it from ALLOWED")
    return offences


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    offences = check(root)
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} include(s) reach a folder above their own")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
