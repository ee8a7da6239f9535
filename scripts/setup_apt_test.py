"""The set-up's Debian step with stand-ins for dpkg, sudo and apt-get on PATH: what the packages' own scripts print
stays in setup's log, and a failing apt-get shows its errors and names the log.

    python3 setup_apt_test.py SETUP_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SETUP = sys.argv.pop(1)

# What installing a few packages prints on a bare Debian 12, besides dpkg's own lines.
NOISE = [
    "invoke-rc.d: could not determine current runlevel",
    "Created symlink /etc/systemd/system/multi-user.target.wants/dbus.service -> /lib/systemd/system/dbus.service.",
    "debconf: delaying package configuration, since apt-utils is not installed",
    "Setting up libusb-1.0-0:amd64 (2:1.0.26-1) ...",
]
APT_GET = """#!/bin/bash
echo "apt-get $*" >> "$WORK/apt-calls"
[[ $1 == install ]] || exit 0
[[ $DEBIAN_FRONTEND == noninteractive ]] || { echo "E: asked questions" >&2; exit 100; }
echo 'Setting up libusb-1.0-0:amd64 (2:1.0.26-1) ...'
echo 'invoke-rc.d: could not determine current runlevel' >&2
echo 'Created symlink /etc/systemd/system/multi-user.target.wants/dbus.service -> /lib/systemd/system/dbus.service.' >&2
echo 'debconf: delaying package configuration, since apt-utils is not installed' >&2
if [[ -n $APT_FAILS ]]; then echo "E: Unable to locate package $APT_FAILS" >&2; exit 100; fi
# What apt says of its progress where APT::Status-Fd points, as it does for a large install.
fd=$(sed -nE 's/.* APT::Status-Fd=([0-9]+) .*/\\1/p' <<<" $* ")
if [[ -n $fd ]]; then
  for i in $(seq 0 40); do echo "dlstatus:$i:$((i * 100 / 40)).0000:Retrieving file $i of 40" >&"$fd"; done
  for i in $(seq 0 400); do echo "pmstatus:pkg$i:$((i / 4)).$((i % 4 * 25)):Unpacking pkg$i (1.0)" >&"$fd"; done
fi
"""


class SetupAptStep(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name
        # The script's own tree: it runs from the folder above scripts/, which holds no npm projects here.
        os.makedirs(os.path.join(self.work, "repo", "scripts"))
        for name in ("setup", "setup-apt", "setup-node"):
            shutil.copy(os.path.join(os.path.dirname(SETUP), name), os.path.join(self.work, "repo", "scripts", name))
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin)
        self.tool("dpkg", '#!/bin/sh\n[ "$1" = --configure ]\n')  # nothing is installed, nothing is left to finish
        self.tool("sudo", '#!/bin/sh\nexec "$@"\n')
        self.tool("npm", "#!/bin/sh\nexit 0\n")
        self.tool("node", "#!/bin/sh\nexit 0\n")  # recent enough: the Node.js step has nothing to do
        self.tool("apt-get", APT_GET)
        self.tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.tmp)

    def tool(self, name, text):
        path = os.path.join(self.bin, name)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o755)

    def run_setup(self, **env):
        env = {**os.environ, "PATH": self.bin + ":" + os.environ["PATH"], "WORK": self.work, "TMPDIR": self.tmp, **env}
        return subprocess.run(["bash", os.path.join(self.work, "repo", "scripts", "setup")], env=env,
                              capture_output=True, text=True, timeout=60)

    def test_the_packages_own_lines_stay_in_the_log(self):
        done = self.run_setup()
        console = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, console)
        self.assertIn("setup: installing", console)
        self.assertIn("setup: installed", console)
        for line in NOISE:
            self.assertNotIn(line, console)
        with open(os.path.join(self.work, "apt-calls")) as calls:
            self.assertEqual([c.split()[1] for c in calls], ["update", "install"])
        self.assertEqual(os.listdir(self.tmp), [], "the log of a step that went well is removed")

    def test_a_long_install_says_how_far_it_is_now_and_then(self):
        done = self.run_setup()
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = [l for l in done.stdout.splitlines() if l.startswith("setup: apt-get install (")]
        downloading = [l for l in lines if l.startswith("setup: apt-get install (downloading): ")]
        installing = [l for l in lines if l.startswith("setup: apt-get install (installing): ")]
        self.assertEqual(len(downloading) + len(installing), len(lines), lines)
        percents = lambda found: [int(l.split("): ")[1].split("%")[0]) for l in found]
        # A line at the start of each phase and one for each tenth it passes, not one per status line.
        self.assertEqual(percents(downloading), [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100])
        self.assertEqual(percents(installing), [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100])
        self.assertIn("setup: apt-get install (installing): 50% (Unpacking pkg200 (1.0))", lines)
        self.assertIn("setup: apt-get update ...", done.stdout)
        self.assertNotIn("pmstatus:", done.stdout + done.stderr)

    def test_a_failing_install_shows_apts_errors_and_names_the_log(self):
        done = self.run_setup(APT_FAILS="libnothing-dev")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("E: Unable to locate package libnothing-dev", done.stderr)
        for line in NOISE:
            self.assertNotIn(line, done.stdout + done.stderr)
        logs = os.listdir(self.tmp)
        self.assertEqual(len(logs), 1)
        log = os.path.join(self.tmp, logs[0])
        self.assertIn("setup: apt-get install failed (its whole output: %s)" % log, done.stderr)
        with open(log) as kept:
            text = kept.read()
        for line in NOISE:
            self.assertIn(line, text)


if __name__ == "__main__":
    unittest.main()
