#pragma once
// The folders the files shipped beside the program (the bridge board's firmware and flasher, the CH340 installer,
// the companion app's APK) are looked for in, after the variable that may name each.

#include <filesystem>
#include <optional>

namespace tovix_lib {

// Only these two: a search up through parent folders would run whatever program another user could drop into one
// of them.
struct ResourceRoots {
  std::optional<std::filesystem::path> resource_dir;    // the application's resource folder
  std::optional<std::filesystem::path> executable_dir;  // the folder of the running program
};

// This program's: both are the folder of the running executable, where the installer lays out "resources/".
ResourceRoots program_resource_roots();

}  // namespace tovix_lib
