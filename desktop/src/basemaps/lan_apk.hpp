#pragma once
// Where the companion app's APK is: TOVIX_APK_PATH, then "resources/tovix.apk" beside the running program and in
// each folder above it. Only a file that starts with the ZIP signature counts.

#include <filesystem>
#include <optional>

#include "app/app_paths.hpp"

namespace tovix_lib::lan_upload {

// `executable` is the running program's path (none: only the variable is looked at).
std::optional<std::filesystem::path> resolve_apk_path(const EnvLookup& env,
                                                      const std::optional<std::filesystem::path>& executable);

// resolve_apk_path of the process environment and /proc/self/exe.
std::optional<std::filesystem::path> program_apk_path();

}  // namespace tovix_lib::lan_upload
