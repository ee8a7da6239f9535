#!/usr/bin/python3
"""A stand-in for udevadm in tests of the driver-store tool: appends each call's arguments as one JSON list to the
file named by TOVIX_FAKE_UDEVADM_LOG and exits 0, or with 1 (saying so on standard error) when its first argument is
named in TOVIX_FAKE_UDEVADM_FAIL (comma-separated: "control", "trigger", "settle")."""

import json
import os
import sys


def drop_inherited_sanitizer():
    """Started by a sanitized program, the stand-in inherits the ASan runtime through LD_PRELOAD; Python's memory
    kept at exit would then be reported as leaks. Run again without it."""
    preload = os.environ.get("LD_PRELOAD", "")
    kept = [lib for lib in preload.split(":") if lib and "libasan" not in lib]
    if kept != [lib for lib in preload.split(":") if lib]:
        env = dict(os.environ, LD_PRELOAD=":".join(kept))
        os.execve(sys.executable, [sys.executable] + sys.argv, env)


def main(args):
    log = os.environ.get("TOVIX_FAKE_UDEVADM_LOG", "")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(args) + "\n")
    failing = [name for name in os.environ.get("TOVIX_FAKE_UDEVADM_FAIL", "").split(",") if name]
    if args and args[0] in failing:
        sys.stderr.write(f"Failed to {args[0]}: Connection refused\n")
        return 1
    return 0


if __name__ == "__main__":
    drop_inherited_sanitizer()
    sys.exit(main(sys.argv[1:]))
