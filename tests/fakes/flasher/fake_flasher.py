#!/usr/bin/env python3
"""Stands in for the ESP32 flasher: takes its command line, talks on both output streams and exits.

Behaviour comes from a JSON file beside the script, named like it plus ".json" (all members optional):
  "exit"     exit status (default 0)
  "sleep_ms" pause before the last lines (default 0)
  "gate"     a path; the script waits (at most 20 s) until it exists before the last lines
Output, every line ended by CR LF unless said otherwise; standard output lines begin "out: ", standard error
lines "err: ":
  out: args ["write-bin", ...]        the arguments as a JSON array
  out: progress 10%\r50%              a carriage return inside the line
  err: warning: slow serial link
  out: writing                        after the pause
  out: bad \xff\xfe bytes             not UTF-8
  out: after the bad line
  err: tail without line end          no line end at all
"""
import json
import os
import sys
import time


def main():
    control = {}
    control_path = sys.argv[0] + ".json"
    if os.path.exists(control_path):
        with open(control_path, encoding="utf-8") as f:
            control = json.load(f)
    out = sys.stdout.buffer
    err = sys.stderr.buffer

    out.write(b"out: args " + json.dumps(sys.argv[1:], separators=(",", ":")).encode() + b"\r\n")
    out.write(b"out: progress 10%\r50%\r\n")
    out.flush()
    err.write(b"err: warning: slow serial link\r\n")
    err.flush()

    gate = control.get("gate")
    if gate:
        deadline = time.monotonic() + 20
        while not os.path.exists(gate) and time.monotonic() < deadline:
            time.sleep(0.01)
    time.sleep(control.get("sleep_ms", 0) / 1000)

    out.write(b"out: writing\r\n")
    out.write(b"out: bad \xff\xfe bytes\r\n")
    out.write(b"out: after the bad line\r\n")
    out.flush()
    err.write(b"err: tail without line end")
    err.flush()
    return int(control.get("exit", 0))


if __name__ == "__main__":
    sys.exit(main())
