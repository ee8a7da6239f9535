"""The set-up's apt step with the real apt-get and dpkg, installing small packages built here into a scratch dpkg
root: the packages' install scripts write to an open standard output, a failing script's own words reach the
console, and a run after a failed or interrupted one finishes that earlier work.

    python3 setup_dpkg_test.py SETUP_APT_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SETUP_APT = sys.argv.pop(1)


@unittest.skipUnless(os.geteuid() == 0, "dpkg installs into its scratch root only as root")
class SetupAptWithRealDpkg(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name
        self.root = os.path.join(self.work, "root")
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/lib/apt/lists/partial",
                       "var/cache/apt/archives/partial", "var/log/apt", "etc/apt/sources.list.d", "etc/apt/preferences.d"):
            os.makedirs(os.path.join(self.root, folder))
        for name in ("status", "available"):
            open(os.path.join(self.root, "var/lib/dpkg", name), "w").close()
        open(os.path.join(self.root, "etc/apt/sources.list"), "w").close()
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin)
        # dpkg works on the scratch root and runs the packages' scripts in place (they touch nothing outside it).
        self.write(os.path.join(self.bin, "dpkg"),
                   '#!/bin/sh\nexec /usr/bin/dpkg --root="%s" --force-script-chrootless "$@"\n' % self.root, 0o755)
        r = self.root
        self.write(os.path.join(self.work, "apt.conf"), textwrap.dedent(f"""\
            Dir::State "{r}/var/lib/apt/";
            Dir::State::status "{r}/var/lib/dpkg/status";
            Dir::Cache "{r}/var/cache/apt/";
            Dir::Etc::SourceList "{r}/etc/apt/sources.list";
            Dir::Etc::SourceParts "{r}/etc/apt/sources.list.d";
            Dir::Etc::Preferences "{r}/etc/apt/preferences";
            Dir::Etc::PreferencesParts "{r}/etc/apt/preferences.d";
            Dir::Log "{r}/var/log/apt";
            Dir::Bin::dpkg "{self.bin}/dpkg";
            APT::Sandbox::User "root";
            """))
        self.tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.tmp)

    @staticmethod
    def write(path, text, mode=0o644):
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)

    def package(self, name, postinst, depends=None):
        """A package of nothing but its post-installation script."""
        tree = os.path.join(self.work, "pkg-" + name)
        os.makedirs(os.path.join(tree, "DEBIAN"))
        self.write(os.path.join(tree, "DEBIAN", "control"),
                   f"Package: {name}\nVersion: 1.0\nArchitecture: all\nMaintainer: Tovix <tests@example.invalid>\n"
                   + (f"Depends: {depends}\n" if depends else "") + "Description: a package of the set-up's tests\n")
        self.write(os.path.join(tree, "DEBIAN", "postinst"), "#!/bin/sh\nset -e\n" + postinst, 0o755)
        deb = os.path.join(self.work, name + ".deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb], check=True, capture_output=True)
        return deb

    def apt_install(self, *packages):
        return self.setup_apt("apt_install", *packages)

    def setup_apt(self, step, *packages):
        env = {**os.environ, "PATH": self.bin + ":" + os.environ["PATH"], "APT_CONFIG": os.path.join(self.work, "apt.conf"),
               "TMPDIR": self.tmp}
        return subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; ' + step + ' "$@"', SETUP_APT, *packages],
                              env=env, capture_output=True, text=True, timeout=120)

    def state(self, name):
        done = subprocess.run(["dpkg-query",
                               "--admindir=" + os.path.join(self.root, "var/lib/dpkg"), "-W", "-f=${Status}", name],
                              capture_output=True, text=True)
        return done.stdout

    def test_a_script_that_writes_its_standard_output_installs(self):
        deb = self.package("tovix-probe", 'printf "tovix-probe: configured\\n"\necho "tovix-probe: on stderr" >&2\n')
        done = self.apt_install(deb)
        console = done.stdout + done.stderr
        self.assertEqual(done.returncode, 0, console)
        self.assertEqual(self.state("tovix-probe"), "install ok installed")
        self.assertIn("setup: apt-get install (installing): ", done.stdout)
        self.assertNotIn("tovix-probe: configured", console, "the scripts' lines go to the log")
        self.assertNotIn("pmstatus:", console)
        self.assertEqual(os.listdir(self.tmp), [], "the log of a step that went well is removed")

    def test_a_failing_script_shows_its_own_words(self):
        deb = self.package("tovix-broken", 'echo "tovix-broken: the frobnicator is missing"\nexit 3\n')
        done = self.apt_install(deb)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("tovix-broken: the frobnicator is missing", done.stderr)
        self.assertIn("post-installation script subprocess returned error exit status 3", done.stderr)
        self.assertIn("setup: apt-get install failed (its whole output: ", done.stderr)

    # How an earlier run stops short: the package's script fails once, so it stays half configured and apt refuses
    # other work until it is done; or dpkg itself is killed while it configures the package, leaving its journal and
    # the package unfinished.
    STOPS = ("failed", "interrupted")

    def stopping_once(self, stop):
        """A post-installation script that stops short the first time it runs, as `stop` says."""
        flag = os.path.join(self.work, "first-time-" + stop)
        open(flag, "w").close()
        then = "exit 1" if stop == "failed" else "kill -9 $PPID; sleep 5"
        return 'if [ -e "%s" ]; then rm "%s"; %s; fi\n' % (flag, flag, then)

    def forget_logs(self):
        for log in os.listdir(self.tmp):
            os.remove(os.path.join(self.tmp, log))

    def test_the_next_run_finishes_what_a_failed_or_interrupted_run_left(self):
        for stop in self.STOPS:
            with self.subTest(stop):
                # As fontconfig and what needs it: the package whose script stops and one that depends on it.
                base = self.package("tovix-" + stop, self.stopping_once(stop))
                user = self.package("tovix-user-" + stop, "true\n", depends="tovix-" + stop)
                first = self.apt_install(base, user)
                self.assertNotEqual(first.returncode, 0, first.stdout + first.stderr)
                self.assertNotEqual(self.state("tovix-user-" + stop), "install ok installed")
                other = self.package("tovix-other-" + stop, "true\n")
                again = self.apt_install(other)
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                for name in ("tovix-", "tovix-user-", "tovix-other-"):
                    self.assertEqual(self.state(name + stop), "install ok installed", name + stop)
                self.forget_logs()

    def test_a_run_with_nothing_to_install_still_finishes_what_an_earlier_run_left(self):
        for stop in self.STOPS:
            with self.subTest(stop):
                name = "tovix-left-" + stop
                first = self.apt_install(self.package(name, self.stopping_once(stop)))
                self.assertNotEqual(first.returncode, 0, first.stdout + first.stderr)
                self.assertNotEqual(self.state(name), "install ok installed")
                again = self.setup_apt("apt_finish_unfinished")
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn("setup: finishing what an earlier install left undone: " + name, again.stdout)
                self.assertEqual(self.state(name), "install ok installed")
                self.forget_logs()
        quiet = self.setup_apt("apt_finish_unfinished")
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""), "nothing left: nothing said or done")


if __name__ == "__main__":
    unittest.main()
