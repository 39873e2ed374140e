#!/usr/bin/env python3
"""Checks every #include of src/ against the layer map in docs/ARCHITECTURE.md.

An area may include its own files and those of the areas the map lets it reach, directly or
through other areas; the map itself must be free of cycles. A source file in an area the map
does not name fails too, so a new area gets its line in the map in the commit that adds it. Qt
headers are for the desktop program's areas only.
Exit code 0 when all includes keep to the map, 1 otherwise (each offending line is printed).
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Qt's headers (<QWidget>, <QtCore/qobject.h>, ...) belong to the desktop program's areas alone.
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]+/[^>]+)>')
QT_AREAS = {"app/desktop", "app/gui"}


def read_map():
    text = open(os.path.join(ROOT, "docs", "ARCHITECTURE.md"), encoding="utf-8").read()
    block = re.search(r"```layer-map\n(.*?)```", text, re.S)
    if not block:
        sys.exit("docs/ARCHITECTURE.md has no ```layer-map block")
    layers, groups = {}, {}
    for line in block.group(1).splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if "=" in line:  # "area = folder folder ...": folders that form one area
            area, _, folders = line.partition("=")
            for folder in folders.split():
                groups[folder] = area.strip()
            continue
        area, _, allowed = line.partition(":")
        layers[area.strip()] = allowed.split()
    return layers, groups


def reach(layers):
    """Every area's transitive reach; exits on a cycle or an unknown name."""
    done, result = set(), {}

    def visit(area, path):
        if area in path:
            sys.exit("the layer map has a cycle: " + " -> ".join(path + [area]))
        if area not in layers:
            sys.exit(f"the layer map names '{area}' (from {path[-1]}) without a line of its own")
        if area in done:
            return result[area]
        found = set()
        for below in layers[area]:
            found.add(below)
            found |= visit(below, path + [area])
        done.add(area)
        result[area] = found
        return found

    for area in layers:
        visit(area, [])
    return result


# Top folders of src/ that are one component each, with areas per Lumapak/<Core|PackageEngine>/<Area>
# like the engine's components.
COMPONENT_FOLDERS = {"managers", "agentbroker"}


def area_of(rel):
    """The layer-map area of a file given relative to src/, or None for files outside any."""
    parts = rel.split("/")
    if parts[0] == "platform":
        return "platform"
    component, rest = None, None
    if parts[0] == "engine" and len(parts) > 2:
        component, rest = parts[1], parts[2:]
    elif parts[0] in COMPONENT_FOLDERS and len(parts) > 1:
        component, rest = parts[0], parts[1:]
    if component is not None:
        if rest[0] == "include":
            rest = rest[3:]  # include/Lumapak/<Core|PackageEngine>/
        elif rest[0] == "src":
            rest = rest[1:]
            # A Windows twin (src/win32/<Area>/...) belongs to its area as the file it stands for.
            if rest and rest[0] == "win32":
                rest = rest[1:]
        else:
            return None
        if not rest:
            return None
        name = rest[0] if len(rest) > 1 else os.path.splitext(rest[0])[0]
        return f"{component}/{name}"
    return parts[0] + ("/" + parts[1] if len(parts) > 2 else "")


def include_dirs():
    dirs = []
    for folder, subfolders, _ in os.walk(os.path.join(ROOT, "src")):
        if os.path.basename(folder) == "include":
            dirs.append(folder)
            subfolders[:] = []
    return dirs


def top_folder_cycles(edges):
    """Pairs of top folders of src/ that reach each other through their includes."""
    reach_of = {}
    for start in edges:
        seen, todo = set(), [start]
        while todo:
            for nxt in edges.get(todo.pop(), ()):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        reach_of[start] = seen
    return sorted({tuple(sorted((a, b))) for a in reach_of for b in reach_of[a] if a != b and a in reach_of.get(b, ())})


def main():
    layers, groups = read_map()
    reachable = reach(layers)
    dirs = include_dirs()
    src = os.path.join(ROOT, "src")
    failures = []
    # The folders show the layers: no top folder includes one that includes it back.
    top_edges = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            area = area_of(rel)
            area = groups.get(area, area)
            if area not in layers:
                failures.append(f"src/{rel}: its area '{area}' is not in the layer map")
                continue
            for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                qt = QT_INCLUDE.match(line)
                if qt and area not in QT_AREAS:
                    failures.append(f"src/{rel}:{number}: {area} may not include Qt ({qt.group(1)})")
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = None
                for base in [folder] + dirs:
                    candidate = os.path.normpath(os.path.join(base, match.group(1)))
                    if os.path.isfile(candidate):
                        target = candidate
                        break
                if target is None or not target.startswith(src + os.sep):
                    continue  # a system or third-party header
                target_rel = os.path.relpath(target, src)
                if target_rel.split("/")[0] != rel.split("/")[0]:
                    top_edges.setdefault(rel.split("/")[0], set()).add(target_rel.split("/")[0])
                other = area_of(target_rel)
                other = groups.get(other, other)
                if other != area and other not in reachable[area]:
                    failures.append(f"src/{rel}:{number}: {area} may not include {other} ({match.group(1)})")
    for a, b in top_folder_cycles(top_edges):
        failures.append(f"src/{a} and src/{b} include each other (directly or through other top folders)")
    for failure in failures:
        print(failure)
    print(f"layer map: {len(failures)} violation(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
