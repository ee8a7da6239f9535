"""scripts/check_fence.py over small trees: it passes a tree whose folders include only what they link and link only
what they include, and fails on each way around the compiler's fence, naming the file or folder.

    python3 check_fence_test.py CHECK_FENCE_SCRIPT
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1)

CMAKE = """\
tovix_desktop_folder(command PUBLIC tovix-shell tovix-base)
tovix_desktop_folder(device PUBLIC tovix-desktop-command tovix-pal
                            PRIVATE PkgConfig::LIBSERIALPORT)
tovix_desktop_folder(companion PUBLIC tovix-desktop-command  # the plumbing
                               PRIVATE OpenSSL::Crypto)
"""

SOURCES = {
    "desktop/src/command/state.hpp": '#include "tovix/shell/shell.hpp"\n#include "tovix/base/error.hpp"\n',
    "desktop/src/device/link.cpp": '#include "command/state.hpp"\n#include <tovix/pal/usb.hpp>\n',
    "desktop/src/companion/pairing.cpp": '#include "companion/pairing.hpp"\n#include "command/state.hpp"\n',
    "desktop/src/companion/pairing.hpp": "#pragma once\n",
}


class Fence(unittest.TestCase):
    def check(self, changes=None, cmake=CMAKE):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for path, text in {**SOURCES, **(changes or {})}.items():
                (root / path).parent.mkdir(parents=True, exist_ok=True)
                (root / path).write_text(text)
            (root / "desktop/src/CMakeLists.txt").write_text(cmake)
            done = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True, timeout=30)
            return done.returncode, done.stdout

    def test_a_tree_without_gaps_passes(self):
        status, out = self.check()
        self.assertEqual(status, 0, out)
        self.assertIn("0 gaps", out)

    def test_each_gap_fails_and_is_named(self):
        cases = [
            ("an include climbing into a sibling folder",
             {"desktop/src/companion/pairing.cpp": '#include "../device/input_rest.hpp"\n#include "command/state.hpp"\n'},
             CMAKE, 'desktop/src/companion/pairing.cpp: includes "../device/input_rest.hpp"'),
            ("an include climbing back into its own folder",
             {"desktop/src/device/link.cpp": '#include "command/state.hpp"\n#include <tovix/pal/usb.hpp>\n'
                                             '#include "../device/link.hpp"\n'},
             CMAKE, 'desktop/src/device/link.cpp: includes "../device/link.hpp"'),
            ("an include climbing out of a library's tree",
             {"libs/tovix-net/src/accept.cpp": '#include "../../tovix-base/src/fd.hpp"\n'},
             CMAKE, 'libs/tovix-net/src/accept.cpp: includes "../../tovix-base/src/fd.hpp"'),
            ("a library linked that nothing includes",
             {}, CMAKE.replace("tovix-shell tovix-base", "tovix-shell tovix-core tovix-base"),
             "desktop/src/command/: links tovix-core but includes none of its headers"),
            ("a folder linked that nothing includes",
             {}, CMAKE.replace("companion PUBLIC tovix-desktop-command", "companion PUBLIC tovix-desktop-device tovix-desktop-command"),
             "desktop/src/companion/: links tovix-desktop-device but includes none of its headers"),
            ("a link used only by the folder's tests",
             {"desktop/src/companion/pairing_test.cpp": '#include "device/link.hpp"\n',
              "desktop/src/companion/testing/phone.hpp": '#include "device/link.hpp"\n'},
             CMAKE.replace("companion PUBLIC tovix-desktop-command", "companion PUBLIC tovix-desktop-device tovix-desktop-command"),
             "desktop/src/companion/: links tovix-desktop-device"),
        ]
        for name, changes, cmake, finding in cases:
            with self.subTest(name):
                status, out = self.check(changes, cmake)
                self.assertEqual(status, 1, out)
                self.assertIn(finding, out)
                self.assertIn("1 gaps", out)

    def test_a_system_package_and_an_angled_include_are_left_alone(self):
        status, out = self.check({"desktop/src/device/link.cpp": '#include "command/state.hpp"\n'
                                                                 '#include <tovix/pal/usb.hpp>\n#include <../x.h>\n'})
        self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
