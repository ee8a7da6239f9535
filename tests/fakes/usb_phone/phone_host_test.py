"""The phone host takes every line on its standard input at once, even while its reporter waits for requests.

Run as: phone_host_test.py LAUNCHER PHONE_HOST
"""

import json
import select
import subprocess
import sys
import time

ANSWER_WITHIN_S = 2.0
# A reporter that kept the device locked through its 100 ms waits held each line back for up to 100 ms: forty
# lines took seconds. Taken at once, they take a few milliseconds.
UNPLUGS = 40
UNPLUGS_WITHIN_S = 1.5


def read_line(host, deadline_s):
    end = time.monotonic() + deadline_s
    while True:
        left = end - time.monotonic()
        if left <= 0:
            raise SystemExit(f"no line from the phone host within {deadline_s} s")
        ready, _, _ = select.select([host.stdout], [], [], left)
        if ready:
            line = host.stdout.readline()
            if not line:
                raise SystemExit("the phone host ended early")
            return json.loads(line)


def expect(host, command, answer):
    started = time.monotonic()
    host.stdin.write(command + "\n")
    host.stdin.flush()
    seen = read_line(host, ANSWER_WITHIN_S)
    if seen != answer:
        raise SystemExit(f"{command!r}: expected {answer}, got {seen}")
    return time.monotonic() - started


def main():
    launcher, phone_host = sys.argv[1], sys.argv[2]
    host = subprocess.Popen([launcher, phone_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    try:
        if not read_line(host, 10).get("ready"):
            raise SystemExit("the phone host did not say it was ready")
        started = time.monotonic()
        slowest = max(expect(host, "unplug", {"unplugged": True}) for _ in range(UNPLUGS))
        unplugs_s = time.monotonic() - started
        print(f"{UNPLUGS} unplugs in {unplugs_s * 1000:.0f} ms")
        if unplugs_s > UNPLUGS_WITHIN_S:
            raise SystemExit(f"{UNPLUGS} unplugs took {unplugs_s:.2f} s, over {UNPLUGS_WITHIN_S} s")
        for _ in range(3):
            slowest = max(slowest, expect(host, "plug phone", {"plugged": "phone"}))
            slowest = max(slowest, expect(host, "unplug", {"unplugged": True}))
            slowest = max(slowest, expect(host, "remove", {"unplugged": True}))
        host.stdin.close()
        host.wait(timeout=5)
        if host.returncode != 0:
            raise SystemExit(f"the phone host exited with {host.returncode}")
        print(f"slowest answer {slowest * 1000:.0f} ms")
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


if __name__ == "__main__":
    main()
