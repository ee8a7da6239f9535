#!/usr/bin/python3
"""The three deliverables started as a user starts them, each through RUNNER (cmake/wine-run and the build's Wine
prefix for the Windows build):

  tovix-cli enumerate            prints its device report (JSON with --json) and exits 0
  tovix-driver-helper            answers one JSON line with "platform": "windows", exit 0 for an ok answer, 1 for
                                 an error answer, 2 (and no answer) for a usage error; its recovery points land in
                                 %LOCALAPPDATA%\\Tovix\\driver-helper
  tovix (when given)             with the window host off prints its main window's address, serves the page, and
                                 answers a page command over the page's socket once the token is sent; its logs land
                                 under %APPDATA%\\com.wexlo.tovix

usage: deliverables_test.py --runner 'WINE-RUN PREFIX' --cli EXE --helper EXE [--tovix EXE]
"""

import argparse
import base64
import json
import os
import re
import select
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

DEADLINE_SECONDS = 30


def run(runner, program, *args, env=None):
    merged = dict(os.environ, **(env or {}))
    done = subprocess.run(runner + [program, *args], capture_output=True, timeout=DEADLINE_SECONDS, env=merged,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check(condition, what, *context):
    if not condition:
        print("FAILED:", what, *context, sep="\n  ", file=sys.stderr)
        sys.exit(1)
    print("ok:", what)


def windows_folder(runner, variable):
    """The Unix path of a Windows folder variable as the programs see it (Wine's %LOCALAPPDATA%, %APPDATA%)."""
    if not runner:  # the programs run here directly: the variable is this environment's own
        return os.environ[variable]
    _, out, _ = run(runner, "cmd.exe", "/c", "echo", "%" + variable + "%")
    _, unix, _ = run(runner, "winepath.exe", "-u", out.strip())
    return unix.strip()


def check_cli(runner, cli):
    status, out, err = run(runner, cli, "enumerate", "--json")
    check(status == 0, "tovix-cli enumerate --json exits 0", status, err)
    lines = [line for line in out.splitlines() if line.strip()]
    check(lines and all(isinstance(json.loads(line), (list, dict)) for line in lines),
          "tovix-cli enumerate --json prints JSON lines", out)
    status, out, err = run(runner, cli, "enumerate")
    check(status == 0 and re.search(r"Found \d+ USB device\(s\)", out), "tovix-cli enumerate tells its count", out)
    status, out, err = run(runner, cli, "no-such-command")
    check(status != 0 and not out.strip().startswith("{"), "tovix-cli refuses an unknown command", status, out)


def answer_of(out):
    check(out.endswith("}\n") and out.count("\n") == 1, "the helper prints exactly one line, ended by a line feed",
          repr(out))
    answer = json.loads(out)
    check(answer.get("platform") == "windows" and answer.get("helper_version") == "0.10.1101",
          "the answer names its platform and version", out)
    return answer


def check_helper(runner, helper):
    local = windows_folder(runner, "LOCALAPPDATA")
    state_dir = os.path.join(local, "Tovix", "driver-helper")
    made_here = not os.path.exists(state_dir)
    try:
        status, out, err = run(runner, helper, "status", "--trace-id", "e2e-1")
        answer = answer_of(out)
        check(status == 0 and answer["ok"] is True and answer["trace_id"] == "e2e-1"
              and answer["data"]["kind"] == "status", "status answers ok and exits 0", status, out)

        status, out, err = run(runner, helper, "list-recovery-points")
        answer = answer_of(out)
        check(status == 0 and answer["data"] == {"kind": "recovery_points", "points": []},
              "list-recovery-points answers an empty list", out)
        check(os.path.isdir(state_dir), "the recovery points' folder is %LOCALAPPDATA%\\Tovix\\driver-helper",
              state_dir)

        status, out, err = run(runner, helper, "restore", "--state-file", "C:\\no\\such\\point.json", "--dry-run")
        answer = answer_of(out)
        check(status == 1 and answer["ok"] is False and answer["error"]["code"] == "state_missing",
              "a failing command answers ok false and exits 1", status, out)

        status, out, err = run(runner, helper, "bind")
        check(status == 2 and out == "" and err, "a usage error exits 2 with no answer", status, out, err)
        status, out, err = run(runner, helper)
        check(status == 2 and out == "", "no arguments at all exit 2 with no answer", status, out)
        status, out, err = run(runner, helper, "--version")
        check(status == 0 and "0.10.1101" in out, "--version exits 0", status, out)

        with tempfile.TemporaryDirectory() as scratch:
            response = os.path.join(scratch, "answer.json")
            target = response if not runner else run(runner, "winepath.exe", "-w", response)[1].strip()
            status, out, err = run(runner, helper, "status", "--response-file", target)
            with open(response, encoding="utf-8") as f:
                check(f.read() + "\n" == out, "the response file holds the answer printed", out)
    finally:
        if made_here:
            shutil.rmtree(os.path.join(local, "Tovix"), ignore_errors=True)


class PageSocket:
    """A WebSocket client of the page's kind, on one TCP connection: masked text frames out, frames in."""

    def __init__(self, port, label, origin):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_SECONDS)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /ipc?label={label} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                   f"Origin: {origin}\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        check(head.startswith(b"HTTP/1.1 101"), "the page's socket opens", head.decode(errors="replace"))

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the socket closed")
            data += chunk
        return data

    def receive(self):
        first, second = self._exactly(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._exactly(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._exactly(8))[0]
        payload = self._exactly(length)
        return first & 0x0F, payload.decode("utf-8", "replace")


def check_tovix(runner, tovix):
    roaming = windows_folder(runner, "APPDATA")
    data_dir = os.path.join(roaming, "com.wexlo.tovix")
    made_here = not os.path.exists(data_dir)
    env = {"TOVIX_WINDOW_HOST": "none", "TOVIX_LAN_PORT": "0", "TOVIX_CURSOR_PORT": "0",
           "TOVIX_API_BASE_URL": "http://127.0.0.1:9"}
    child = subprocess.Popen(runner + [tovix], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, env=dict(os.environ, **env))
    try:
        url, pending, deadline = None, b"", time.monotonic() + DEADLINE_SECONDS
        while url is None and time.monotonic() < deadline and child.poll() is None:
            ready, _, _ = select.select([child.stdout], [], [], 0.5)
            if ready:
                pending += os.read(child.stdout.fileno(), 4096)
                for line in pending.split(b"\n")[:-1]:
                    try:
                        record = json.loads(line)
                    except ValueError:
                        continue
                    if isinstance(record, dict) and record.get("window") == "main":
                        url = record["url"]
                pending = pending.split(b"\n")[-1]
        check(url is not None, "tovix prints its main window's address", child.poll())
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/index\.html\?label=main#token=(.+)", url)
        check(match is not None, "the address is the page on the loopback with its token", url)
        port, token = int(match.group(1)), match.group(2)
        with urllib.request.urlopen(url.split("#")[0], timeout=DEADLINE_SECONDS) as page:
            body = page.read().decode("utf-8", "replace")
            check(page.status == 200 and "<html" in body.lower(), "tovix serves the page", page.status)
        page_socket = PageSocket(port, "main", f"http://127.0.0.1:{port}")
        page_socket.send(token)
        page_socket.send(json.dumps({"id": 1, "cmd": "app_version", "args": {}}))
        reply = None
        while reply is None:
            kind, text = page_socket.receive()
            message = json.loads(text) if kind == 1 else {}
            if message.get("id") == 1:
                reply = message
        check(reply == {"id": 1, "ok": True, "result": "0.10.2104"}, "a page command answers behind the token", reply)
        check(os.path.isdir(os.path.join(data_dir, "logs")), "the logs land in %APPDATA%\\com.wexlo.tovix\\logs",
              data_dir)
    finally:
        child.terminate()
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
        if made_here:
            shutil.rmtree(data_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default="")
    parser.add_argument("--cli", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--tovix")
    args = parser.parse_args()
    runner = shlex.split(args.runner)
    check_cli(runner, args.cli)
    check_helper(runner, args.helper)
    if args.tovix:
        check_tovix(runner, args.tovix)
    return 0


if __name__ == "__main__":
    sys.exit(main())
