#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails, naming the files, when the source tree breaks its layering.

The rules are data, below:
1. ALLOWED: the folders each folder may include from (its own always). A folder that is not
   listed may include nothing outside itself.
2. ONLY: where a folder may take only some headers of a folder below it, the headers.
3. FORBIDDEN: headers that some files of a folder must not include, with the reason.
4. No two components (a header and its source file) of the given folders include each other,
   directly or through others, in a circle.

check_layers.py ROOT FOLDER...
"""
import fnmatch
import pathlib
import re
import sys

ALLOWED = {
    "hostapi": set(),
    "engine": {"hostapi"},
    "host": {"engine", "hostapi"},
    "resources": {"hostapi"},
    "refhost": {"hostapi"},
    "tools": {"refhost", "hostapi"},
    "tools/preview": {"tools", "refhost", "hostapi"},
    "frei0r": {"host", "refhost", "hostapi"},
}
# The reference host stands on the interface alone, never on the plug-in's holders.
ONLY = {
    ("refhost", "hostapi"): {"hostapi/host_interface.h", "hostapi/popup_choices.h"},
}
# (files, header, why): the files, as glob patterns of the root, must not include the header.
FORBIDDEN = [
    ("tools/*", "tools/command_line.h",
     "the command line is the front-end's: only vadozadi_render.cpp and the option table read it"),
]
FRONT_END = {"tools/vadozadi_render.cpp", "tools/command_line.h", "tools/command_line.cpp",
             "tools/option_table.h", "tools/option_table.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(root, folders):
    for folder in folders:
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".h", ".cpp"):
                yield folder, path, INCLUDE.findall(path.read_text(encoding="utf-8"))


def components(root, folders):
    """Component name ("engine/palette") -> the components it includes, within the folders."""
    graph = {}
    for folder, path, includes in sources(root, folders):
        name = f"{folder}/{path.stem}"
        edges = graph.setdefault(name, set())
        for included in includes:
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


def edge_faults(root, folders):
    known = set(ALLOWED)
    for folder, path, includes in sources(root, folders):
        rel = path.relative_to(root).as_posix()
        for included in includes:
            for pattern, header, why in FORBIDDEN:
                if (included == header and fnmatch.fnmatch(rel, pattern)
                        and rel not in FRONT_END):
                    yield f"{rel} includes {included}: {why}"
            target = included.split("/")[0]
            if "/" not in included or target == folder or target not in known:
                continue  # same folder, or a header that is not one of the tree's layers
            if target not in ALLOWED.get(folder, set()):
                allowed = ", ".join(sorted(ALLOWED.get(folder, set()))) or "nothing"
                yield f"{rel} includes {included}, but {folder}/ stands on {allowed}"
            elif (folder, target) in ONLY and included not in ONLY[(folder, target)]:
                yield (f"{rel} includes {included}, but {folder}/ takes only "
                       f"{', '.join(sorted(ONLY[(folder, target)]))} of {target}/")


def main():
    root = pathlib.Path(sys.argv[1])
    folders = sys.argv[2:]
    if not folders or not all((root / f).is_dir() for f in folders):
        sys.exit(f"check_layers: give the source root and existing folders, not {sys.argv[1:]}")
    faults = list(edge_faults(root, folders))
    for circle in cycles(components(root, folders)):
        faults.append("components include each other in a circle: " + " -> ".join(circle))
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(f"layers hold: {', '.join(folders)}")


if __name__ == "__main__":
    main()
