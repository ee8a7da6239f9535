#!/usr/bin/env python3
"""Fails when production code includes test support.

Test support lives in testing/ folders (desktop/src/testing/, desktop/src/engine/testing/, libs/tovix-shell/testing/,
...) and in tests/ folders (the fakes, tests/support/). Only tests (*_test.cpp), benches, fuzz targets and other test
support include it. Production code is every source and header under desktop/src, libs/*/src, libs/*/include and
tools/*/{src,app} that is neither a test nor in such a folder. An include names test support when a header in such a
folder ends with the included path.

Usage: check_test_support.py <source root>
"""

import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
SUFFIXES = {".c", ".cpp", ".h", ".hpp"}
PRODUCTION_ROOTS = ["desktop/src", "libs/*/src", "libs/*/include", "tools/*/src", "tools/*/app"]


def in_testing(path: pathlib.Path) -> bool:
    return "testing" in path.parts or "tests" in path.parts


def sources_under(folder: pathlib.Path):
    for directory, subfolders, names in os.walk(folder):
        subfolders[:] = [d for d in subfolders if d != "node_modules"]
        for name in names:
            if pathlib.Path(name).suffix in SUFFIXES:
                yield pathlib.Path(directory) / name


def main() -> int:
    root = pathlib.Path(sys.argv[1]).resolve()
    support = [
        p.relative_to(root).as_posix()
        for folder in ("desktop/src", "libs", "tools", "tests")
        for p in sources_under(root / folder)
        if in_testing(p.relative_to(root))
    ]
    production = sorted(
        {
            p
            for pattern in PRODUCTION_ROOTS
            for p in root.glob(pattern + "/**/*")
            if p.suffix in SUFFIXES and not p.stem.endswith("_test") and not in_testing(p.relative_to(root))
        }
    )
    findings = []
    for source in production:
        for included in INCLUDE.findall(source.read_text(errors="replace")):
            for header in support:
                if header == included or header.endswith("/" + included):
                    findings.append(f"{source.relative_to(root)}: includes test support {header}")
    for finding in findings:
        print(finding)
    print(f"{len(production)} production files read, {len(findings)} include test support")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
