#!/usr/bin/env python3
"""Fails when production code calls a std::filesystem function in the form that throws.

The programs answer faults as values: a folder behind a symbolic-link loop, one the user may not enter, a full disk
must become an error the program tells, never a std::filesystem::filesystem_error that ends the process. Every
std::filesystem operation that touches the file system has a form taking a std::error_code; production code uses
that one. Production code is every source and header under desktop/src, libs/*/src, libs/*/include and
tools/*/{src,app} that is neither a test (*_test.cpp) nor in a testing/ or tests/ folder.

A call is told by its name after `std::filesystem::`, `filesystem::` or `fs::` and its number of arguments: the
forms that throw are those without the trailing error_code.

Usage: check_filesystem_calls.py <source root>
"""

import pathlib
import re
import sys

PRODUCTION_ROOTS = ["desktop/src", "libs/*/src", "libs/*/include", "tools/*/src", "tools/*/app"]
SUFFIXES = {".cpp", ".hpp"}

# Each operation with the argument counts of its throwing forms; where a form with as many arguments takes an
# error_code as its last one (copy_file(from, to, ec) beside copy_file(from, to, options)), the last argument tells.
THROWING = {
    "absolute": {1}, "canonical": {1}, "copy": {2, 3}, "copy_file": {2, 3}, "copy_symlink": {2},
    "create_directories": {1}, "create_directory": {1, 2}, "create_directory_symlink": {2}, "create_hard_link": {2},
    "create_symlink": {2}, "current_path": {0, 1}, "directory_iterator": {1, 2}, "equivalent": {2}, "exists": {1},
    "file_size": {1}, "hard_link_count": {1}, "is_block_file": {1}, "is_character_file": {1}, "is_directory": {1},
    "is_empty": {1}, "is_fifo": {1}, "is_other": {1}, "is_regular_file": {1}, "is_socket": {1}, "is_symlink": {1},
    "last_write_time": {1, 2}, "permissions": {2, 3}, "proximate": {1, 2}, "read_symlink": {1},
    "recursive_directory_iterator": {1, 2}, "relative": {1, 2}, "remove": {1}, "remove_all": {1}, "rename": {2},
    "resize_file": {2}, "space": {1}, "status": {1}, "symlink_status": {1}, "temp_directory_path": {0},
    "weakly_canonical": {1},
}
# The file type tests also take a file_status, which they read without a system call and never throw for: a status
# held in a variable (`status`, `st`) or made by a status call with its error_code form.
STATUS_TESTS = {"exists", "is_block_file", "is_character_file", "is_directory", "is_fifo", "is_other", "is_regular_file",
                "is_socket", "is_symlink"}
FILE_STATUS = re.compile(r"^(?:\w*status|st)$|^(?:(?:std::)?(?:filesystem|fs)::)?(?:symlink_)?status\(.*,.*\)$", re.DOTALL)
CALL = re.compile(r"\b(?:std::)?(?:filesystem|fs)::(" + "|".join(sorted(THROWING)) + r")\s*\(")
ERROR_CODE_NAME = re.compile(r"\b(?:ec|error|errors|ignored|err|code|failed|why)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)


def arguments(text: str, start: int) -> list:
    """The top-level arguments of the call whose "(" ends just before `start`."""
    depth, parts, current = 1, [], ""
    for c in text[start:]:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                break
        if c == "," and depth == 1:
            parts.append(current)
            current = ""
        else:
            current += c
    if current.strip() or parts:
        parts.append(current)
    return [p.strip() for p in parts]


def throwing_calls(text: str):
    # Comments blanked with their line breaks kept, so that line numbers stay right.
    text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    for match in CALL.finditer(text):
        name, args = match.group(1), arguments(text, match.end())
        if len(args) not in THROWING[name]:
            continue
        if args and len(args) >= 2 and ERROR_CODE_NAME.search(args[-1]):
            continue
        if name in STATUS_TESTS and len(args) == 1 and FILE_STATUS.match(args[0]):
            continue
        yield text.count("\n", 0, match.start()) + 1, f"{name}({', '.join(args)})"


def production_sources(root: pathlib.Path):
    for pattern in PRODUCTION_ROOTS:
        for folder in sorted(root.glob(pattern)):
            for path in sorted(folder.rglob("*")):
                relative = path.relative_to(root)
                if path.suffix not in SUFFIXES or path.name.endswith("_test.cpp"):
                    continue
                if "testing" in relative.parts or "tests" in relative.parts or "node_modules" in relative.parts:
                    continue
                yield path


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    found = [
        f"{path.relative_to(root)}:{line}: std::filesystem::{call} throws; use its std::error_code form"
        for path in production_sources(root)
        for line, call in throwing_calls(path.read_text(encoding="utf-8", errors="replace"))
    ]
    print("\n".join(found) if found else "no throwing std::filesystem call in production code")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
