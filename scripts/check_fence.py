#!/usr/bin/env python3
"""Fails where the fence between the desktop's folders has a gap the compiler cannot see.

Each folder of desktop/src is a library that offers only its own folder as an include path, so the compiler refuses
a header of a folder the library does not link. Two ways around that stay open to it, and this check closes them:

- an include that climbs out of its folder ("../device/input_rest.hpp"), which the compiler finds beside the
  including file whatever the library links: no quoted include in the tree has a ".." part;
- a link that nothing of the folder uses, which hands its headers to the folder and to every folder above it: each
  component a folder's library links (in desktop/src/CMakeLists.txt) is included by one of the folder's own sources
  (its tests and test support aside, as they link on their own).

Usage: check_fence.py <source root>
"""

import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".ipp"}
TREES = ["desktop", "libs", "tools", "tests", "bench", "fuzz"]
SKIPPED = {"node_modules", "dist", ".git"}
FOLDER_CALL = re.compile(r"^\s*tovix_desktop_folder\(([^)]*)\)", re.MULTILINE)
# The include path each of our components offers; a link to anything else (a system package) is not checked here.
COMPONENT_PREFIX = {
    "tovix-base": "tovix/base/",
    "tovix-shell": "tovix/shell/",
    "tovix-core": "tovix/core/",
    "tovix-platform": "tovix/platform/",
    "tovix-pal": "tovix/pal/",
    "tovix-pal-hid": "tovix/pal/hid/",
    "tovix-net": "tovix/net/",
    "tovix-engine": "engine/",
}


def sources_under(folder: pathlib.Path):
    for directory, subfolders, names in os.walk(folder):
        subfolders[:] = [d for d in subfolders if d not in SKIPPED]
        for name in names:
            if pathlib.Path(name).suffix in SUFFIXES:
                yield pathlib.Path(directory) / name


def includes(source: pathlib.Path):
    return INCLUDE.findall(source.read_text(errors="replace"))


def climbing_includes(root: pathlib.Path):
    for tree in TREES:
        for source in sorted(sources_under(root / tree)):
            for quote, included in includes(source):
                if quote == '"' and ".." in pathlib.PurePosixPath(included).parts:
                    yield f'{source.relative_to(root)}: includes "{included}", which climbs out of its folder'


def folder_links(cmake_text: str):
    """Each tovix_desktop_folder(DIR PUBLIC ... PRIVATE ...) call as DIR and the targets it links."""
    for call in FOLDER_CALL.findall(cmake_text):
        words = [w for w in re.sub(r"#[^\n]*", "", call).split()]
        yield words[0], [w for w in words[1:] if w not in ("PUBLIC", "PRIVATE")]


def prefix_of(target: str):
    if target.startswith("tovix-desktop-"):
        return target.removeprefix("tovix-desktop-") + "/"
    return COMPONENT_PREFIX.get(target)


def unused_links(root: pathlib.Path):
    desktop = root / "desktop" / "src"
    for folder, targets in folder_links((desktop / "CMakeLists.txt").read_text()):
        own = [
            p
            for p in sources_under(desktop / folder)
            if not p.stem.endswith("_test") and "testing" not in p.relative_to(desktop).parts
        ]
        included = {path for source in own for _, path in includes(source)}
        for target in targets:
            prefix = prefix_of(target)
            if prefix is not None and not any(path.startswith(prefix) for path in included):
                yield f"desktop/src/{folder}/: links {target} but includes none of its headers ({prefix}…)"


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    findings = list(climbing_includes(root)) + list(unused_links(root))
    for finding in findings:
        print(finding)
    print(f"{len(findings)} gaps in the fence")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
