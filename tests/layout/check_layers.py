#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails, naming the files, when the source tree breaks its layering.

1. host/ is the shell on both sides of the engine: only its top layer (the entry point,
   registration and the module's exports) may include engine/ headers.
2. No two components (a header and its source file) of the given folders include each other,
   directly or through others, in a circle.

check_layers.py ROOT FOLDER...
"""
import pathlib
import re
import sys

TOP_OF_HOST = {"host/entry_point", "host/registration", "host/module_exports"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def components(root, folders):
    """Component name ("engine/palette") -> the components it includes, within the folders."""
    graph = {}
    for folder in folders:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            name = f"{folder}/{path.stem}"
            edges = graph.setdefault(name, set())
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                target = included.rsplit(".", 1)[0]
                if target != name and target.split("/")[0] in folders:
                    edges.add(target)
    return graph


def cycles(graph):
    """Every circle found by a depth-first walk, each as the list of its components."""
    found, state, stack = [], {}, []

    def walk(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                walk(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            walk(node)
    return found


def main():
    root = pathlib.Path(sys.argv[1])
    folders = sys.argv[2:]
    if not folders or not all((root / f).is_dir() for f in folders):
        sys.exit(f"check_layers: give the source root and existing folders, not {sys.argv[1:]}")
    faults = []
    for path in sorted((root / "host").glob("*")):
        name = f"host/{path.stem}"
        if path.suffix in (".h", ".cpp") and name not in TOP_OF_HOST:
            for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if included.startswith("engine/"):
                    faults.append(f"{path.relative_to(root)} includes {included}, but only the "
                                  "entry point, registration and module exports stand on engine/")
    for circle in cycles(components(root, folders)):
        faults.append("components include each other in a circle: " + " -> ".join(circle))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"layers hold: {', '.join(folders)}")


if __name__ == "__main__":
    main()
