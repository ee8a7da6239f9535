"""The Windows libraries' set-up: its deb-src entry names only the system's own Debian mirrors and keyrings, and a
library built once is taken from the cache until its version changes. apt-get, apt-cache, dpkg-query and sudo are
stand-ins on PATH; the library is one of the test's own, whose build notes each time it runs.

    python3 setup_windows_test.py SCRIPTS_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = sys.argv.pop(1)

SYSTEM_SOURCES = textwrap.dedent("""\
    Types: deb
    URIs: http://mirror.example/debian
    Suites: bookworm bookworm-updates
    Components: main contrib
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

    Types: deb
    URIs: http://mirror.example/debian-security
    Suites: bookworm-security
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

    Types: deb
    URIs: http://switched-off.example/debian
    Suites: bookworm
    Components: main
    Enabled: no
    """)
# A third party's repository, and a file apt does not read.
THIRD_PARTY = "deb [signed-by=/etc/apt/keyrings/vendor.gpg] https://vendor.example/apt stable main\n"
DISABLED = "Types: deb\nURIs: http://disabled.example/debian\nSuites: bookworm\nComponents: main\n"
EXPECTED_ENTRY = textwrap.dedent("""\
    Types: deb-src
    URIs: http://mirror.example/debian
    Suites: bookworm bookworm-updates
    Components: main contrib
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

    Types: deb-src
    URIs: http://mirror.example/debian-security
    Suites: bookworm-security
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
    """)

RECIPE = """\
source_package=demo
version_package=libdemo-dev
depends=()
build() {
  echo "$PWD" >>"$WORK/builds"
  mkdir -p "$stage/lib/pkgconfig" "$stage/include"
  : >"$stage/lib/libdemo.a"
  printf 'prefix=%s\\nlibdir=${prefix}/lib\\nName: demo\\nVersion: 1\\nLibs: -L${libdir} -ldemo\\nLibs.private: -lbcrypt\\n' \\
    "$stage" >"$stage/lib/pkgconfig/demo.pc"
}
"""
TOOLS = {
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "dpkg-query": '#!/bin/bash\n[[ " $* " == *" libdemo-dev "* ]] && printf %s "$DEMO_VERSION"\nexit 0\n',
    "apt-cache": '#!/bin/bash\necho "Package: demo"; echo "Version: $DEMO_VERSION"\n',
    "apt-get": textwrap.dedent("""\
        #!/bin/bash
        echo "apt-get $*" >>"$WORK/apt-calls"
        if [[ " $* " == *" source "* ]]; then
          version=${@: -1}; version=${version#*=}
          mkdir "demo-${version%-*}"
        fi
        """),
}


class SetupWindows(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name
        self.repo = os.path.join(self.work, "repo")
        os.makedirs(os.path.join(self.repo, "scripts", "windows-deps"))
        os.makedirs(os.path.join(self.repo, "cmake"))
        for name in ("setup-windows", "setup-apt", "deb_src_entry.py", "windows-deps/common"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.repo, "scripts", name))
        shutil.copy(os.path.join(SCRIPTS, "..", "cmake", "mingw-w64-x86_64.cmake"), os.path.join(self.repo, "cmake"))
        self.write(os.path.join(self.repo, "scripts", "windows-deps", "libraries"), "# the test's own\ndemo\n")
        self.write(os.path.join(self.repo, "scripts", "windows-deps", "demo"), RECIPE)
        self.etc = os.path.join(self.work, "etc-apt")
        os.makedirs(os.path.join(self.etc, "sources.list.d"))
        self.write(os.path.join(self.etc, "sources.list.d", "debian.sources"), SYSTEM_SOURCES)
        self.write(os.path.join(self.etc, "sources.list.d", "vendor.list"), THIRD_PARTY)
        self.write(os.path.join(self.etc, "sources.list.d", "old.sources.disabled"), DISABLED)
        self.write(os.path.join(self.work, "os-release"), "ID=debian\nVERSION_CODENAME=bookworm\n")
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin)
        for name, text in TOOLS.items():
            self.write(os.path.join(self.bin, name), text, 0o755)
        self.cache = os.path.join(self.work, "cache")
        self.deps = os.path.join(self.repo, "build", "windows", "deps")

    @staticmethod
    def write(path, text, mode=0o644):
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, mode)

    def lines(self, name):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return []
        with open(path) as kept:
            return kept.read().splitlines()

    def setup_windows(self, version):
        env = {**os.environ, "PATH": self.bin + ":" + os.environ["PATH"], "WORK": self.work, "DEMO_VERSION": version,
               "TOVIX_APT_ETC": self.etc, "TOVIX_OS_RELEASE": os.path.join(self.work, "os-release"),
               "TOVIX_WINDOWS_DEPS_CACHE": self.cache}
        done = subprocess.run(["bash", os.path.join(self.repo, "scripts", "setup-windows")], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def test_the_source_entry_names_only_the_systems_own_debian_mirrors(self):
        self.setup_windows("1.0-1")
        with open(os.path.join(self.etc, "sources.list.d", "tovix-deb-src.sources")) as entry:
            self.assertEqual(entry.read(), EXPECTED_ENTRY)
        updates = [c for c in self.lines("apt-calls") if c.startswith("apt-get update")]
        self.assertEqual(len(updates), 1, "the new entry's source lists are fetched once")

    def test_a_library_is_built_once_until_its_version_changes(self):
        console = self.setup_windows("1.0-1")
        self.assertIn("setup: windows demo 1.0-1 built in", console)
        self.assertEqual(len(self.lines("builds")), 1)
        with open(os.path.join(self.deps, "lib", "pkgconfig", "demo.pc")) as pc:
            text = pc.read()
        # The cached build serves any clone: it names neither its staging folder nor the cache.
        self.assertIn("prefix=${pcfiledir}/../..\n", text)
        self.assertNotIn(self.cache, text)
        self.assertIn("Libs: -L${libdir} -ldemo -lbcrypt\n", text)

        calls = len(self.lines("apt-calls"))
        self.assertEqual(self.setup_windows("1.0-1"), "")
        shutil.rmtree(os.path.join(self.repo, "build"))
        console = self.setup_windows("1.0-1")
        self.assertIn("setup: windows demo 1.0-1 (built before, from %s/demo-1.0-1)" % self.cache, console)
        self.assertTrue(os.path.exists(os.path.join(self.deps, "lib", "libdemo.a")))
        self.assertEqual(len(self.lines("builds")), 1, "a cache hit builds nothing")
        self.assertEqual(len(self.lines("apt-calls")), calls, "a cache hit fetches nothing")

        console = self.setup_windows("1.1-1")
        self.assertIn("setup: windows demo 1.1-1 built in", console)
        self.assertEqual(len(self.lines("builds")), 2)
        self.assertEqual(sorted(n for n in os.listdir(self.cache) if not n.startswith(".")), ["demo-1.1-1"])


if __name__ == "__main__":
    unittest.main()
