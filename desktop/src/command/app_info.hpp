#pragma once
// What the page learns about the program it runs in: the platform's capabilities, the core and driver helper
// versions, and the application's version. Fixed for a build.

#include <string>
#include <string_view>

#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

inline constexpr std::string_view kAppVersion = "0.10.2104";

}  // namespace tovix_lib

namespace tovix_lib::app_info {

inline constexpr std::string_view kCoreVersion = "0.10.2104";
inline constexpr std::string_view kHelperVersionHint = "0.10.2104";
inline constexpr std::string_view kPlatform = "windows";
inline constexpr std::string_view kArch = "x86_64";

std::string platform_capabilities_json();
std::string core_info_json();
// The package version as a JSON string.
std::string app_version_json(std::string_view package_version);

// Command handlers.
void core_info(tovix::shell::Invocation call);
void platform_capabilities(tovix::shell::Invocation call);
void app_version(tovix::shell::Invocation call);

}  // namespace tovix_lib::app_info
