#pragma once
// One copy of the program per user and data folder: a start that finds a copy running asks it to bring its main
// window forward and ends, before it has touched the cloud session the running copy holds.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "tovix/platform/single_instance.hpp"

namespace tovix_lib {

// Claims the running copy's place in the application-data folder. A value: the start ends with that exit status
// (0 when the running copy took the request). None: the start goes on as the running copy, `place` holding it;
// `place` stays empty, and the start goes on as before, where there is no data folder or the place cannot be made
// (said on standard error).
std::optional<int> claim_or_hand_over(const std::optional<std::filesystem::path>& app_data,
                                      std::unique_ptr<tovix::platform::InstancePlace>& place);

// The request claim_or_hand_over hands to the running copy: bring the main window forward.
inline constexpr std::string_view kShowMainWindowRequest = "show";

}  // namespace tovix_lib
