#pragma once
// What the feedback uploads take from the companion link: the connected phone's identity and the latest
// calibration session's log, each copied briefly under its lock.

#include <filesystem>
#include <optional>

#include "companion/link_state.hpp"
#include "tovix/core/api/feedback.hpp"

namespace tovix_lib::cursor_link {

// The fingerprint's brand, model and API level with the trusted phone's app version (empty when there is none or
// the store cannot be read); none while no phone has described itself.
std::optional<tovix::api::LogUploadPhone> connected_device_snapshot(CursorLinkState& state);

// The log file of the most recently begun calibration session; none before the first session of this run.
std::optional<std::filesystem::path> latest_calibration_log(CursorLinkState& state);

}  // namespace tovix_lib::cursor_link
