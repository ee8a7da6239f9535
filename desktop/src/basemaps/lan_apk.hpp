#pragma once
// Where the companion app's APK is: TOVIX_APK_PATH, then "resources/tovix.apk" in the application's resource
// folder, then beside the running program. Only a file that starts with the ZIP signature counts. No folder above
// the program's is searched: one another user can write to would let that user hand phones an app of their own.

#include <filesystem>
#include <optional>

#include "command/app_paths.hpp"
#include "command/resource_roots.hpp"

namespace tovix_lib::lan_upload {

std::optional<std::filesystem::path> resolve_apk_path(const EnvLookup& env, const ResourceRoots& roots);

// resolve_apk_path of the process environment and this program's folders.
std::optional<std::filesystem::path> program_apk_path();

}  // namespace tovix_lib::lan_upload
