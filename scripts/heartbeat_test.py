"""scripts/heartbeat: a command's lines pass through as they come, a silence is broken by a line saying the command is
still at work, and the command's exit status is kept.

    python3 heartbeat_test.py HEARTBEAT_SCRIPT
"""
import os
import subprocess
import sys
import unittest

HEARTBEAT = sys.argv.pop(1)


class Heartbeat(unittest.TestCase):
    def run_quietly(self, script):
        return subprocess.run(["bash", HEARTBEAT, "bash", "-c", script], env={**os.environ, "HEARTBEAT_SECONDS": "1"},
                              capture_output=True, text=True, timeout=30)

    def test_a_silence_is_broken_and_the_status_kept(self):
        done = self.run_quietly("echo first; sleep 2.5; echo second >&2; exit 3")
        self.assertEqual(done.returncode, 3)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], "first")
        self.assertEqual(lines[-1], "second")
        self.assertGreaterEqual(len([l for l in lines if l.startswith("(still at work on bash -c: ")]), 2, lines)

    def test_a_busy_command_gets_no_extra_lines(self):
        done = self.run_quietly("for i in 1 2 3; do echo $i; done; printf 'no newline'")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "1\n2\n3\nno newline\n")


if __name__ == "__main__":
    unittest.main()
