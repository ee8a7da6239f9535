#pragma once
// Test support for cases on the emulated USB bus: such a case only works under umockdev's preload library, so when
// the test program was started without it, the case starts the program again under the launcher with only itself
// selected and reports what that run found.

namespace tovix_lib::testing {

// Runs the current test case under the umockdev launcher; its output becomes the failure text when it fails.
void run_under_umockdev();

}  // namespace tovix_lib::testing
